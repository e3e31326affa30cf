// Shared helpers of the tests: temporary database directories, running the
// real program on scripted input, and in-process access to the library.
#pragma once

#include <functional>
#include <string>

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
// its standard input, no arguments and an empty environment.
RunResult runIn(const std::string& dir, const std::string& input, const std::string& program = WORDINDEX_BIN,
                const std::string& arg = "");

// The menu as printed before every command.
std::string menu();

// Runs fn in the current process with standard output captured.
std::string captureStdout(const std::function<void()>& fn);

// The bytes of n pages or records written as text for readable failures.
std::string hex(const std::string& bytes);

// Little-endian field builders for expected file images.
std::string le64(int64_t v);
std::string le32(int32_t v);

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
