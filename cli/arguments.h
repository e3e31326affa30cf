// The command lines of wordindex-add, wordindex-check and wordindex-rebuild,
// read one way (getopt_long). A tool's own options are a table of
// ToolOption; what each sets is the tool's (tools/*/...Arguments.cpp). The
// reader returns what it found and prints nothing: the tools answer it
// alike (tools/common/answerArguments.h).
#pragma once

#include <functional>
#include <span>
#include <string>

// What reading a command line came to: run with the options read, answer
// --help or --version, or a usage error (its message in *error).
enum class ArgumentsRead { Run, Help, Version, UsageError };

// One option: --NAME, -LETTER or both, with a value or without.
struct ToolOption {
  const char* name;     // the long form without --; null: a letter only
  char letter;          // 0: the long form only
  bool takesValue;      // -C DIR, -CDIR; --NAME VALUE, --NAME=VALUE
  const char* missing;  // the usage error when the value is missing
};

// Called for each option in the order given (`option` one of the table's,
// `value` its value or null) and for each operand (`option` null): an
// empty string to go on, or the usage error's message.
using TakeArgument = std::function<std::string(const ToolOption* option, const char* value)>;

// Reads argv[1..argc-1] with getopt_long over `options` and the two every
// tool has: -h/--help and --version, answered where they stand (nothing
// after them is read). Options and operands may come in any order and are
// taken in the order written, whatever POSIXLY_CORRECT says; -- ends the
// options; letters bundle (-rq), and a letter with a value takes the rest
// of its argument or the next one; a long name may be shortened to a
// prefix of it that begins no other.
ArgumentsRead readToolArguments(int argc, char** argv, std::span<const ToolOption> options,
                                const TakeArgument& take, std::string* error);

// The options the tools share, for their tables: -C DIR, and --wait
// SECONDS (how long to wait for a database in use), read by takeWait.
inline constexpr char kWaitMissing[] = "--wait needs a number of seconds (0: do not wait)";
inline constexpr ToolOption kDirectoryOption{nullptr, 'C', true, "-C needs a directory"};
inline constexpr ToolOption kWaitOption{"wait", 0, true, kWaitMissing};

// --wait SECONDS into *seconds: an empty string, or the usage error.
std::string takeWait(const char* value, double* seconds);

// The database directory of a tool that takes one, as -C DIR or DIR, into
// *dir: an empty string, or the usage error when one was given before.
std::string takeDirectory(const char* value, bool* given, std::string* dir);
