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

TEST(Lock, SecondProgramInTheDirectoryIsRefusedAndChangesNothing) {
  TempDir d;
  d.write("parms", "64 2\n");
  d.write("doc", "the cat\n");
  Running first(d.path());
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
  Running first(d.path());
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
  Running first(a.path());
  ASSERT_EQ(first.untilMenu(), kCreated + menu());
  RunResult r = runIn(b.path(), "x\n");
  EXPECT_EQ(r.out, kCreated + menu() + kExit);
  EXPECT_EQ(r.status, 0);
}

TEST(Lock, KilledProgramLeavesTheDirectoryFree) {
  TempDir d;
  d.write("parms", "64 2\n");
  d.write("doc", "the cat\n");
  Running first(d.path());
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
