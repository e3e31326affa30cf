// Shared helpers of the tests: temporary database directories, running the
// real program on scripted input, and in-process access to the library.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "die.h"

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;  // "" when missing
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

struct RunResult {
  std::string out;  // everything written to standard output
  int status;       // exit status, or 128 + signal number
};

// Runs `program` (the wordindex binary by default) in `dir` with `input` as
// its standard input, no arguments and an empty environment. `setUp`, when
// given, runs in the child just before the program starts (a resource limit,
// a closed descriptor).
RunResult runIn(const std::string& dir, const std::string& input, const std::string& program = WORDINDEX_BIN,
                const std::string& arg = "", const std::function<void()>& setUp = {});

// The program running in a directory with standard input and output on
// pipes held by the test, so that it stays at its prompt between commands.
class Running {
 public:
  explicit Running(const std::string& dir, const std::string& program = WORDINDEX_BIN, const std::string& arg = "",
                   const std::function<void()>& setUp = {});
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  // Everything printed until the program waits at its next menu (the menu
  // included), or until it ends; empty after 30 seconds of silence.
  std::string untilMenu();
  void send(const std::string& input);
  // Sends the last input, closes standard input and waits for the end.
  RunResult finish(const std::string& input);
  // Everything printed from now until the program ends, and its status.
  RunResult end();
  int kill9();

 private:
  int reap();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

// What a run printed on standard output and on standard error, apart.
struct SplitRunResult {
  std::string out;
  std::string err;
  int status;  // exit status, or 128 + signal number
};

// Runs `program` in `dir` with `input` as its standard input, the arguments
// `args` and an empty environment, keeping its two outputs apart.
SplitRunResult runWithArgs(const std::string& dir, const std::string& input, const std::vector<std::string>& args,
                           const std::string& program = WORDINDEX_BIN);

// A run that may be impossible here: the result, or why there is none
// (for GTEST_SKIP). Used like a std::optional<RunResult>.
struct MaybeRun {
  std::optional<RunResult> run;
  std::string whyNot;
  std::string err;  // standard error, when asked to be kept apart
  explicit operator bool() const { return run.has_value(); }
  const RunResult* operator->() const { return &*run; }
};

// Runs `program` as runIn does, but never with root's power over file
// permissions, so that the modes a test sets hold; `dir` has the mode
// dirMode for the run and 0700 again afterwards.
// - As root: a copy of the program, in a directory of its own that any user
//   may enter, runs as user and group 65534 (nobody), which then enters dir
//   by its path. So it runs wherever the checkout lies (also below a 0700
//   directory), and the permission bits of "others" are the ones that hold.
// - As any other user: the program runs as that user, the owner of what
//   the test made, so the owner's bits hold. A test whose modes give the
//   owner and the others different rights must allow for both.
// No result (whyNot says why) when root may not become that user, or the
// copy cannot be run (e.g. /tmp mounted noexec), or nobody cannot enter dir.
// With splitErr, standard error is kept apart in err (else it goes to out).
MaybeRun runUnprivileged(const std::string& dir, const std::string& input, mode_t dirMode = 0777,
                         const std::vector<std::string>& args = {}, const std::string& program = WORDINDEX_BIN,
                         bool splitErr = false);

// The directory's path with every link resolved ("" when it has none).
std::string realDir(const std::string& dir);

// The catalogue NAMESFILE of d, read (a failed read is a test failure).
struct Catalogue;
Catalogue catalogueOf(const TempDir& d);

// The menu as printed before every command.
std::string menu();

// Runs fn in the current process with standard output captured.
std::string captureStdout(const std::function<void()>& fn);

// The bytes of n pages or records written as text for readable failures.
std::string hex(const std::string& bytes);

// Little-endian field builders for expected file images.
std::string le64(int64_t v);
std::string le32(int32_t v);

// What a call printed and its exit status, run in a forked child with
// standard output sent to a file; 121 when the call came back.
RunResult inChild(const std::function<void()>& fn);

// While one exists, a call that ends the process is a failure (a status of
// 0 would otherwise pass unseen): it throws Stopped (die.h), which the test
// reports as an exception it did not expect; only inChild lets a call end
// its process.
struct NoEnd {
  NoEnd();
  ~NoEnd();

 private:
  CatchStops stops_;
};

// What one run printed, cut at every menu: the start-up text, then the
// reply to each command in turn. Joined with the menu it is the whole output.
std::vector<std::string> replies(const std::string& out);

// A database made by the program in d: parms written, each document
// inserted from its own file (d0, d1, ...), then "x"; asserts status 0.
void insertDocs(const TempDir& d, const std::vector<std::string>& docs, const std::string& parms = "1024 2\n");

// A database open in-process in a fresh directory (chdir'ed into for the
// test's duration): parms written, setparms and dbopen run.
class OpenDb {
 public:
  explicit OpenDb(const std::string& parms);
  ~OpenDb();
  TempDir dir;

 private:
  std::string oldCwd_;
};
