// Stop signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE) deferred to a point where
// the database files are complete: a program records them while it writes
// and ends with the first one only between two operations. SIGXFSZ is
// ignored, so that a write past a file size limit fails like any other.
#pragma once

void catchStopSignals();            // SIGINT, SIGTERM, SIGHUP, SIGPIPE are recorded, not acted on
                                    // (until told otherwise); SIGXFSZ is ignored
int stopSignal();                   // the first recorded stop signal, or 0
[[noreturn]] void endWithSignal(int sig);  // ends as that signal's default action would (128+sig)
