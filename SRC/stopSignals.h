// Stop signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE) deferred to a point where
// the database files are complete: a program records them while it writes
// and ends with the first one only between two operations. SIGXFSZ (a file
// size limit) is ignored, so that a write past the limit fails and is
// reported like any other failed write.
#pragma once

// Installs the handlers: from now on a stop signal is recorded, not acted
// on, and SIGXFSZ is ignored.
void catchStopSignals();
// The first recorded stop signal, or 0.
int stopSignal();
// Ends the process as the default action of `sig` would (a shell then sees
// status 128 + sig), after flushing standard output. Nothing is printed.
[[noreturn]] void endWithSignal(int sig);
// While waiting for input nothing is half written, so a stop signal ends the
// process at once, as if it were not caught. waitingForInput(true) first
// ends the process with a signal already recorded; waitingForInput(false)
// goes back to recording.
void waitingForInput(bool waiting);
// Lets a stop signal act as if it were not caught (a child process that is
// to die with its parent's Ctrl-C); SIGXFSZ stays ignored.
void defaultStopSignals();
