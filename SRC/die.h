// Process end, apart from the operations (ops.h), so that the lowest
// layers (streams, allocation) need nothing above them.
#pragma once

#include <cstdio>

// Every condition under which the system cannot go on comes here; standard
// output and the message stream are flushed first. The interactive program
// ends with `status`. While a CatchStops is alive, die throws Stopped{status}
// instead: a program that runs the operations for its own ends (the tools,
// the test harness, the fuzz targets) catches it at one place, its
// boundary, and says what it must and chooses its own status there.
[[noreturn]] void die(int status);

// What die throws while a CatchStops is alive. The operation's message is
// already written to the message stream.
struct Stopped {
  int status;
};

// A scope in which die throws Stopped. Scopes nest: the end of one puts
// back what was before it.
class CatchStops {
 public:
  CatchStops();
  ~CatchStops();
  CatchStops(const CatchStops&) = delete;
  CatchStops& operator=(const CatchStops&) = delete;

 private:
  bool was_;
};

// The opposite scope: inside it die ends the process again (a forked child
// of a test that is to end as the interactive program does).
class EndOnStops {
 public:
  EndOnStops();
  ~EndOnStops();
  EndOnStops(const EndOnStops&) = delete;
  EndOnStops& operator=(const EndOnStops&) = delete;

 private:
  bool was_;
};

// Where the operations write what they say about an end or a refusal
// (a page too big, a corrupted page, a key too long, a failed write): the
// interactive program's standard output by default. A tool whose standard
// output holds its results points it at standard error.
FILE* messageStream();
void setMessageStream(FILE* stream);
// printf to the message stream; kept out of the operations' hot paths.
[[gnu::cold, gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// One line on standard error after a message about a damaged file: what to
// run to see the damage and to mend it.
void damagedFilesHint();
// Prints "cannot alloc. <what>" and ends the process (die).
[[noreturn]] void cannotAlloc(const char* what);
