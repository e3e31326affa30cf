// One program at a time on a database: a second one in the same directory
// is refused while the first waits at its prompt, and the lock goes with
// the first process, also when it is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kCreated =
    "Creating postings file...\nInitializing Postings File...\nCreating B-tree file...\nCreating text file...\n";
const std::string kExit = "\n*** Exiting .........\n";

std::string inUse(const TempDir& d) {
  return "the database in " + fs::canonical(d.path()).string() + " is in use by another process\n";
}

std::map<std::string, std::string> snapshot(const TempDir& d) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::directory_iterator(d.path())) s[e.path().filename().string()] = d.read(e.path().filename());
  return s;
}

// The program running in a directory with standard input and output on
// pipes held by the test, so that it stays at its prompt between commands.
class Running {
 public:
  explicit Running(const TempDir& d) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) abort();
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      if (chdir(d.path().c_str()) != 0) _exit(120);
      char* const argv[] = {const_cast<char*>(WORDINDEX_BIN), nullptr};
      char* const env[] = {nullptr};
      execve(WORDINDEX_BIN, argv, env);
      _exit(121);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }

  ~Running() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) kill9();
    close(out_);
  }

  // Everything printed until the program waits at its next menu (the menu
  // included), or until it ends; empty after 30 seconds of silence.
  std::string untilMenu() {
    const std::string m = menu();
    std::string got;
    char buf[4096];
    while (got.size() < m.size() || got.compare(got.size() - m.size(), m.size(), m) != 0) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return got;
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  void send(const std::string& input) { ASSERT_EQ(write(in_, input.data(), input.size()), ssize_t(input.size())); }

  // Sends the last input, closes standard input and waits for the end.
  RunResult finish(const std::string& input) {
    send(input);
    close(in_);
    in_ = -1;
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return {got, reap()};
  }

  int kill9() {
    kill(pid_, SIGKILL);
    return reap();
  }

 private:
  int reap() {
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

TEST(Lock, SecondProgramInTheDirectoryIsRefusedAndChangesNothing) {
  TempDir d;
  d.write("parms", "64 2\n");
  d.write("doc", "the cat\n");
  Running first(d);
  ASSERT_EQ(first.untilMenu(), kCreated + menu());

  const auto before = snapshot(d);
  RunResult second = runIn(d.path(), "i doc\nx\n");
  EXPECT_EQ(second.out, inUse(d));
  EXPECT_NE(second.status, 0);
  EXPECT_EQ(snapshot(d), before);

  // The first goes on undisturbed, and once it has ended the next one runs.
  RunResult r = first.finish("i doc\nx\n");
  EXPECT_EQ(r.out, "\tgive input file name: \n*** Inserting doc\n" + menu() + kExit);
  EXPECT_EQ(r.status, 0);
  r = runIn(d.path(), "C\nx\n");
  EXPECT_EQ(r.out, menu() + "\n*** Scanning... \ncat:1\n" + menu() + kExit);
  EXPECT_EQ(r.status, 0);
}

TEST(Lock, RefusedBeforeAnyFileIsCreated) {
  TempDir d;
  d.write("parms", "64 2\n");
  Running first(d);
  ASSERT_EQ(first.untilMenu(), kCreated + menu());
  // The running program keeps its open files; a missing name must not be
  // created by the refused one.
  fs::remove(d.file("TEXTFILE"));
  fs::remove(d.file("B-TREE_FILE"));
  RunResult second = runIn(d.path(), "x\n");
  EXPECT_EQ(second.out, inUse(d));
  EXPECT_NE(second.status, 0);
  EXPECT_FALSE(d.exists("TEXTFILE"));
  EXPECT_FALSE(d.exists("B-TREE_FILE"));
}

TEST(Lock, OtherDirectoriesAreNotLocked) {
  TempDir a, b;
  a.write("parms", "64 2\n");
  b.write("parms", "64 2\n");
  Running first(a);
  ASSERT_EQ(first.untilMenu(), kCreated + menu());
  RunResult r = runIn(b.path(), "x\n");
  EXPECT_EQ(r.out, kCreated + menu() + kExit);
  EXPECT_EQ(r.status, 0);
}

TEST(Lock, KilledProgramLeavesTheDirectoryFree) {
  TempDir d;
  d.write("parms", "64 2\n");
  d.write("doc", "the cat\n");
  Running first(d);
  ASSERT_EQ(first.untilMenu(), kCreated + menu());
  first.send("i doc\n");
  ASSERT_EQ(first.untilMenu(), "\tgive input file name: \n*** Inserting doc\n" + menu());
  EXPECT_EQ(first.kill9(), 128 + SIGKILL);

  RunResult r = runIn(d.path(), "S cat\nx\n");
  EXPECT_EQ(r.out, menu() + "enter search-word: \n*** Searching for word cat \n-------document #1-----\nthe cat\n\n" +
                       menu() + kExit);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
