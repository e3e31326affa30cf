// The stop-signal family of stopSignals.h: handlers that record, and the
// ways to end with a recorded signal.
#include "stopSignals.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile sig_atomic_t recorded = 0;
volatile sig_atomic_t atOnce = 0;
// Set while a build's files are to go with a stop (stopAtOnceRemoving):
// what the handler removes and says. Filled before atOnce is set and left
// alone while it is.
volatile sig_atomic_t removing = 0;
std::vector<std::string> toRemove;
std::string lineFor[std::size(kStopSignals)];

// Async-signal-safe: the default action again, the signal unblocked, raised.
[[noreturn]] void dieBy(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal whose default is to go on (never one of ours)
}

// Async-signal-safe: unlink and write only, over strings made beforehand.
void removeAndSay(int sig) {
  if (!removing) return;
  for (const std::string& f : toRemove) unlink(f.c_str());
  for (size_t i = 0; i < std::size(kStopSignals); i++)
    if (kStopSignals[i] == sig && write(2, lineFor[i].data(), lineFor[i].size()) < 0) break;
}

void record(int sig) {
  if (recorded == 0) recorded = sig;
  if (atOnce) {
    removeAndSay(sig);
    dieBy(sig);
  }
}

void setAll(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace

void catchStopSignals() { setAll(record); }

void defaultStopSignals() { setAll(SIG_DFL); }

int stopSignal() { return recorded; }

void endWithSignal(int sig) {
  fflush(stdout);
  dieBy(sig);
}

bool stopAtOnce(bool now) {
  bool was = atOnce;
  atOnce = now;
  if (!now) removing = 0;
  if (now && recorded != 0) {
    removeAndSay(recorded);
    dieBy(recorded);
  }
  return was;
}

void stopAtOnceRemoving(const std::vector<std::string>& files, const std::function<std::string(int)>& line) {
  atOnce = 0;
  removing = 0;
  toRemove = files;
  for (size_t i = 0; i < std::size(kStopSignals); i++) lineFor[i] = line(kStopSignals[i]);
  removing = 1;
  stopAtOnce(true);
}
