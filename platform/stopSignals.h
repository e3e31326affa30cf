// Stop signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE) deferred to a point where
// the database files are complete: a program records them while it writes
// and ends with the first one only between two operations. SIGXFSZ (a file
// size limit) is ignored, so that a write past the limit fails and is
// reported like any other failed write. endWithSignal and a stop that acts
// at once end the process by the signal itself: that is the only way the
// shell that started the program learns it was stopped by it (status 128 +
// the signal, a job stopped by Ctrl-C).
#pragma once

#include <functional>
#include <string>
#include <vector>

// Installs the handlers: from now on a stop signal is recorded, not acted
// on, and SIGXFSZ is ignored.
void catchStopSignals();
// The first recorded stop signal, or 0.
int stopSignal();
// Ends the process as the default action of `sig` would (a shell then sees
// status 128 + sig), after flushing standard output. Nothing is printed.
[[noreturn]] void endWithSignal(int sig);
// While nothing is half written (waiting for input, a command that only
// reads), a stop signal may end the process at once, as if it were not
// caught: stopAtOnce(true) first ends the process with a signal already
// recorded, and from then on with the next one; stopAtOnce(false) goes back
// to recording. Returns the setting before the call, to be put back.
bool stopAtOnce(bool atOnce);
// stopAtOnce(true) for work whose files are thrown away by a stop (a
// rebuild's new files): the stop, already recorded or to come, removes
// `files` and writes `line(sig)` on standard error before it ends the
// process, at once, from the handler. stopAtOnce(false) goes back to
// recording.
void stopAtOnceRemoving(const std::vector<std::string>& files, const std::function<std::string(int)>& line);
// Lets a stop signal act as if it were not caught (a child process that is
// to die with its parent's Ctrl-C); SIGXFSZ stays ignored.
void defaultStopSignals();
