/*
 * Ends an operation by exit or by exception, as one flag shared by the scope classes decides, and
 * routes its messages to a stream that can be changed.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "die.h"

namespace {
bool catching = false;
FILE* messages = nullptr;  // null: standard output
}  // namespace

// was_ takes the old flag before the body sets it, so scopes must end in reverse order of their
// start.
CatchStops::CatchStops() : was_(catching) { catching = true; }
CatchStops::~CatchStops() { catching = was_; }
EndOnStops::EndOnStops() : was_(catching) { catching = false; }
EndOnStops::~EndOnStops() { catching = was_; }

FILE* messageStream() { return messages ? messages : stdout; }
void setMessageStream(FILE* stream) { messages = stream; }

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(messageStream(), format, args);
  va_end(args);
}

void die(int status) {
  // The throw below does not flush as exit would.
  fflush(stdout);
  if (messages) fflush(messages);
  if (catching) throw Stopped{status};
  exit(status);
}

void cannotAlloc(const char* what) {
  say("cannot alloc. %s\n", what);
  die(-1);
}

void damagedFilesHint() {
  // Keeps earlier output ahead of the hint when both streams share a terminal.
  fflush(stdout);
  fputs("The database files are damaged: wordindex-check tells what is wrong, and wordindex-rebuild makes the "
        "index anew from TEXTFILE.\n",
        stderr);
}
