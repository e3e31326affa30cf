/*
 * The handler only stores the first signal's number; stopSignal reports it, and endWithSignal ends
 * the process by it.
 */
#include "stopSignals.h"

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <unistd.h>

namespace {

volatile sig_atomic_t recorded = 0;

void record(int sig) {
  if (recorded == 0) recorded = sig;
}

}  // namespace

void catchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = record;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

int stopSignal() { return recorded; }

void endWithSignal(int sig) {
  fflush(stdout);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // While blocked, the signal would stay pending and raise would return.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Reached only if raise returns: SIGINT (2) gives 130.
  _exit(128 + sig);
}
