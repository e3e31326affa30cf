// The stop-signal family of stopSignals.h: handlers that record, and the
// ways to end with a recorded signal.
#include "stopSignals.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile sig_atomic_t recorded = 0;
volatile sig_atomic_t atOnce = 0;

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

void record(int sig) {
  if (recorded == 0) recorded = sig;
  if (atOnce) dieBy(sig);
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
  if (now && recorded != 0) dieBy(recorded);
  return was;
}
