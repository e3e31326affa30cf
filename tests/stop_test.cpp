// Real stop signals sent to the real programs: an insertion in progress
// completes before the program ends with the signal's status; at the prompt
// the signal ends it at once; a rebuild stopped by one names it and leaves
// the old files. And programs started with their standard descriptors
// closed do not write into a database file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "check/check.h"
#include "harness.h"
#include "ops.h"

namespace {

const std::string kCheck = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-check";
const std::string kRebuild = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild";
const std::string kCreated =
    "Creating postings file...\nInitializing Postings File...\nCreating B-tree file...\nCreating text file...\n";

// About `words` mostly distinct words of 4 to 11 letters: a document whose
// indexing takes long enough for a signal to arrive in the middle of it.
std::string manyWords(int words, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (int i = 0; i < words; i++) {
    int n = 4 + static_cast<int>(rng() % 8);
    for (int j = 0; j < n; j++) text += static_cast<char>('a' + rng() % 26);
    text += i % 12 == 11 ? '\n' : ' ';
  }
  return text;
}

int64_t sizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Waits until `path` has bytes (the insertion has begun its copy); false
// after a minute.
bool waitForBytes(const std::string& path) {
  for (int i = 0; i < 60000; i++) {
    if (sizeOf(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(Stop, SignalDuringAnInsertionLetsItFinishThenEndsWithTheSignal) {
  const std::string doc = manyWords(15000, 7);
  // What the insertion gives when nothing stops it.
  TempDir ref;
  ref.write("parms", "1024 2\n");
  ref.write("doc", doc);
  ASSERT_EQ(runIn(ref.path(), "i doc\nx\n").status, 0);

  const struct {
    int sig;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGPIPE, 141}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    TempDir d;
    d.write("parms", "1024 2\n");
    d.write("doc", doc);
    Running p(d.path());
    ASSERT_EQ(p.untilMenu(), kCreated + menu());
    p.send("i doc\n");
    ASSERT_TRUE(waitForBytes(d.file("TEXTFILE")));
    kill(p.pid(), c.sig);
    RunResult r = p.end();
    // The insertion's own lines and nothing after them (no menu, no exit line).
    EXPECT_EQ(r.out, "\tgive input file name: \n*** Inserting doc\n");
    EXPECT_EQ(r.status, c.status);
    for (const char* f : {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE"})
      EXPECT_TRUE(d.read(f) == ref.read(f)) << f << " differs from an insertion that nothing stopped";
  }
}

TEST(Stop, SignalAtThePromptEndsAtOnce) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir d;
    d.write("parms", "1024 2\n");
    d.write("doc", "the cat\n");
    Running p(d.path());
    ASSERT_EQ(p.untilMenu(), kCreated + menu());
    p.send("i doc\n");
    ASSERT_EQ(p.untilMenu(), "\tgive input file name: \n*** Inserting doc\n" + menu());
    p.send("i");  // a command waiting for its argument is waiting for input too
    kill(p.pid(), sig);
    RunResult r = p.end();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(runIn(d.path(), "C\nx\n").out, menu() + "\n*** Scanning... \ncat:1\n" + menu() + "\n*** Exiting .........\n");
  }
}

// A command that writes no file (here S, whose output the test does not
// read, so that the program waits in a write to standard output) ends at
// once by the signal, without printing the rest.
TEST(Stop, SignalDuringACommandThatOnlyReadsEndsAtOnce) {
  if (access("/proc/self/syscall", R_OK) != 0) GTEST_SKIP() << "no /proc/self/syscall here";
  TempDir d;
  std::string doc = "apple\n";
  while (doc.size() < 1000000) doc += doc;
  insertDocs(d, {doc, doc, doc});
  Running p(d.path());
  ASSERT_NE(p.untilMenu(), "");
  p.send("S apple\n");
  const std::string inWrite = std::to_string(SYS_write) + " 0x1 ";
  bool blocked = false;
  for (int i = 0; i < 60000 && !blocked; i++) {
    std::ifstream f("/proc/" + std::to_string(p.pid()) + "/syscall");
    std::string line;
    std::getline(f, line);
    blocked = line.compare(0, inWrite.size(), inWrite) == 0;
    if (!blocked) usleep(1000);
  }
  ASSERT_TRUE(blocked);
  kill(p.pid(), SIGTERM);
  RunResult r = p.end();
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_LT(r.out.size(), doc.size()) << "the listing went on after the signal";
}

// A rebuild stopped by a signal says which, removes its half-built files
// and leaves the old ones as they were, at once: a Ctrl-C reaches its
// process group, a kill only its process, and either ends the build where
// it is. A rebuild that is to finish one stopped between its renames keeps
// that state's mark (B-TREE_FILE.rebuild alone), so the state stays
// refused until a rebuild finishes.
TEST(Stop, RebuildStoppedByASignalNamesItAndKeepsTheOldFiles) {
  TempDir d;
  d.write("parms", "1024 2\n");
  std::string in;
  for (int i = 0; i < 3; i++) {
    d.write("d" + std::to_string(i), manyWords(15000, 100 + static_cast<unsigned>(i)));
    in += "i d" + std::to_string(i) + "\n";
  }
  ASSERT_EQ(runIn(d.path(), in + "x\n").status, 0);
  const std::string btree = d.read("B-TREE_FILE"), post = d.read("POSTINGSFILE");

  const struct {
    int sig;
    bool group;
    bool half;  // started on the state of a rebuild stopped between its renames
    const char* name;
  } cases[] = {{SIGINT, true, false, "signal 2 (SIGINT, Interrupt)"},
               {SIGTERM, false, false, "signal 15 (SIGTERM, Terminated)"},
               {SIGINT, true, true, "signal 2 (SIGINT, Interrupt)"},
               {SIGTERM, false, true, "signal 15 (SIGTERM, Terminated)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.half ? ", half" : ""));
    if (c.half) d.write("B-TREE_FILE.rebuild", "the mark of a rebuild stopped between its renames");
    // In its own process group, as a shell runs a job.
    TempDir io;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = open("/dev/null", O_RDONLY);
      if (out < 0 || null < 0 || chdir(d.path().c_str()) != 0) _exit(120);
      dup2(null, 0);
      dup2(out, 1);
      dup2(out, 2);
      char* const argv[] = {const_cast<char*>(kRebuild.c_str()), nullptr};
      char* const env[] = {nullptr};
      execve(kRebuild.c_str(), argv, env);
      _exit(121);
    }
    setpgid(pid, pid);
    ASSERT_TRUE(waitForBytes(d.file(c.half ? "POSTINGSFILE.rebuild" : "B-TREE_FILE.rebuild")));
    kill(c.group ? -pid : pid, c.sig);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << st;
    EXPECT_EQ(io.read("out"),
              "wordindex-rebuild: the rebuild was stopped by " + std::string(c.name) + "; the old files are unchanged\n");
    EXPECT_TRUE(d.read("B-TREE_FILE") == btree);
    EXPECT_TRUE(d.read("POSTINGSFILE") == post);
    EXPECT_EQ(d.exists("B-TREE_FILE.rebuild"), c.half);
    EXPECT_FALSE(d.exists("POSTINGSFILE.rebuild"));
    if (c.half) {  // still refused, as before the rebuild
      EXPECT_EQ(runIn(d.path(), "x\n").status, 255);
      EXPECT_EQ(runIn(d.path(), "", kCheck).status, 1);
      unlink(d.file("B-TREE_FILE.rebuild").c_str());
    }
  }
}

// Started with descriptors 0, 1 and 2 closed, no program may take a
// database file for its standard output: the files stay sound and hold
// nothing but what the run wrote into them.
TEST(Stop, ClosedStandardDescriptorsAreNotDatabaseFiles) {
  auto closeAll = [] {
    close(0);
    close(1);
    close(2);
  };
  TempDir d;
  d.write("parms", "64 2\n");
  d.write("doc", "the cat\n");
  RunResult r = runIn(d.path(), "", WORDINDEX_BIN, "", closeAll);
  EXPECT_EQ(r.status, 0);  // standard input is /dev/null: the end of input
  EXPECT_EQ(d.read("POSTINGSFILE"), std::string(800, '\xff'));
  EXPECT_EQ(d.read("B-TREE_FILE").size(), 64u);
  EXPECT_EQ(d.read("TEXTFILE"), "");
  for (const std::string& tool : {kRebuild, kCheck}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(runIn(d.path(), "", tool, "", closeAll).status, 0);
    EXPECT_EQ(d.read("POSTINGSFILE"), std::string(800, '\xff'));
    EXPECT_EQ(d.read("TEXTFILE"), "");
  }
  RunResult check = runIn(d.path(), "", kCheck);
  EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
