// Process end, apart from the operations (ops.h), so that the lowest
// layers (streams, allocation) need nothing above them.
#pragma once

// Every condition under which the system cannot go on comes here; standard
// output is flushed first.
[[noreturn]] void die(int status);
// Test hook: die calls it first, with the status. A hook that throws keeps
// the process alive (a harness that runs many inputs in one process); one
// that returns lets the process end as usual. Null (the default) is off.
void setDieHook(void (*hook)(int));
// One line on standard error after a message about a damaged file: what to
// run to see the damage and to mend it.
void damagedFilesHint();
// Prints "cannot alloc. <what>" and ends the process.
[[noreturn]] void cannotAlloc(const char* what);
