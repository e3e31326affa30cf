// The database files as the programs find them at start-up: reached
// through links from another directory, symbolic links planted in the
// directory, a directory that may be entered but not read, a rebuild
// stopped between its renames or run by another user, an index file
// emptied beside documents, a parms that refuses every word, a damaged page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kCheck = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-check";
const std::string kRebuild = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild";
const char* const kFiles[] = {"POSTINGSFILE", "B-TREE_FILE", "TEXTFILE"};
const std::string kExit = "\n*** Exiting .........\n";

std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    s[name] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : contents(e.path().string());
  }
  return s;
}

std::string searched(const std::string& word, const std::string& docs) {
  return menu() + "enter search-word: \n*** Searching for word " + word + " \n" + docs + "\n" + menu() + kExit;
}

// wordindex (status 255) and the tools (status 2, after their name) refuse
// the database in dir with the one line `why`.
void refusedByEveryProgram(const std::string& dir, const std::string& why) {
  RunResult r = runIn(dir, "i doc\nx\n");
  EXPECT_EQ(r.out, why);
  EXPECT_EQ(r.status, 255);
  for (const std::string& tool : {kCheck, kRebuild}) {
    r = runIn(dir, "", tool, tool == kCheck ? "--wait=0" : "");
    EXPECT_EQ(r.out, tool.substr(tool.rfind('/') + 1) + ": " + why);
    EXPECT_EQ(r.status, 2);
  }
}

// Two directories whose names lead to the same three files (hard links):
// the lock is on the files, so the second program is refused while the
// first runs, and changes nothing.
TEST(Links, HardLinkedFilesInAnotherDirectoryAreLockedToo) {
  TempDir a, b;
  insertDocs(a, {"the cat\n"});
  b.write("parms", a.read("parms"));
  b.write("doc", "a new dog\n");
  for (const char* f : kFiles) ASSERT_EQ(link(a.file(f).c_str(), b.file(f).c_str()), 0);
  Running first(a.path());
  ASSERT_NE(first.untilMenu(), "");

  const auto before = snapshot(a.path());
  const std::string inUse = "the database in " + fs::canonical(b.path()).string() +
                            " is in use by another process (POSTINGSFILE is locked)\n";
  refusedByEveryProgram(b.path(), inUse);
  EXPECT_EQ(snapshot(a.path()), before);

  EXPECT_EQ(first.finish("x\n").status, 0);
  RunResult r = runIn(b.path(), "i doc S dog x\n");
  EXPECT_EQ(replies(r.out).at(2), "enter search-word: \n*** Searching for word dog \n-------document #1-----\na new dog\n\n");
}

// A database file that is a symbolic link (to a file elsewhere, or to
// nothing) is refused before anything is created or written, by every
// program.
TEST(Links, SymbolicLinksAreRefusedBeforeAnythingIsCreated) {
  for (const char* f : kFiles) {
    for (bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(f) + (dangling ? " dangling" : " to a file elsewhere"));
      TempDir d, elsewhere;
      d.write("parms", "1024 2\n");
      d.write("doc", "the cat\n");
      if (!dangling) elsewhere.write("target", "");
      ASSERT_EQ(symlink(elsewhere.file("target").c_str(), d.file(f).c_str()), 0);
      const auto before = snapshot(d.path()), beforeElsewhere = snapshot(elsewhere.path());
      const std::string refused = std::string(f) + " is a symbolic link: database files must be regular files\n";

      refusedByEveryProgram(d.path(), refused);
      EXPECT_EQ(snapshot(d.path()), before);
      EXPECT_EQ(snapshot(elsewhere.path()), beforeElsewhere);
    }
  }
}

// A directory that its user may enter (and write) but not read: the
// program works there, and the locks on the files still keep a second one
// out (the first runs as the test's own user, who may read it as root).
TEST(Links, DirectoryThatCannotBeReadStillWorksAndLocks) {
  const bool root = geteuid() == 0;
  const struct {
    mode_t forOthers, forOwner;  // runUnprivileged: others' bits as root, else the owner's
    bool made;                   // the files exist before (the directory cannot be written)
  } cases[] = {{0711, 0100, true}, {0733, 0300, false}};
  for (const auto& c : cases) {
    const mode_t mode = root ? c.forOthers : c.forOwner;
    SCOPED_TRACE(mode);
    TempDir d;
    d.write("doc", "the cat\n");
    if (c.made)
      insertDocs(d, {"a dog\n"});
    else
      d.write("parms", "1024 2\n");
    if (root) {
      for (const auto& e : fs::directory_iterator(d.path())) ASSERT_EQ(chown(e.path().c_str(), 65534, 65534), 0);
    }
    MaybeRun r = runUnprivileged(d.path(), "i doc S cat x\n", mode);
    if (!r) GTEST_SKIP() << r.whyNot;
    EXPECT_EQ(r->status, 0) << r->out;
    EXPECT_NE(r->out.find("-------document #1-----\nthe cat\n"), std::string::npos) << r->out;

    Running first(d.path());
    ASSERT_NE(first.untilMenu(), "");
    r = runUnprivileged(d.path(), "i doc\nx\n", mode);
    ASSERT_TRUE(r) << r.whyNot;
    EXPECT_EQ(r->status, 255);
    EXPECT_NE(r->out.find("is in use by another process (POSTINGSFILE is locked)"), std::string::npos) << r->out;
  }
}

// A rebuild stopped between its two renames leaves the new POSTINGSFILE
// beside the old B-TREE_FILE: no program may use that pair until a rebuild
// has run again.
TEST(Refused, HalfFinishedRebuildUntilItIsRunAgain) {
  TempDir d;
  insertDocs(d, {"apple pie\n", "banana split\n"});
  d.write("B-TREE_FILE.rebuild", d.read("B-TREE_FILE"));
  const auto before = snapshot(d.path());
  const std::string half =
      "B-TREE_FILE.rebuild: a rebuild stopped after it replaced POSTINGSFILE and before it replaced B-TREE_FILE; "
      "run wordindex-rebuild again\n";
  RunResult r = runIn(d.path(), "S apple\nx\n");
  EXPECT_EQ(r.out, half);
  EXPECT_EQ(r.status, 255);
  r = runIn(d.path(), "", kCheck);
  EXPECT_EQ(r.out.substr(0, half.size()), half);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(snapshot(d.path()), before);

  EXPECT_EQ(runIn(d.path(), "", kRebuild).status, 0);
  EXPECT_FALSE(d.exists("B-TREE_FILE.rebuild"));
  EXPECT_EQ(runIn(d.path(), "S apple\nx\n").out, searched("apple", "-------document #1-----\napple pie\n"));
}

// The files a rebuild replaces keep their owner, group and mode, whoever
// runs it (as an ordinary user only the mode can be another's).
TEST(Refused, RebuildKeepsOwnerGroupAndMode) {
  TempDir d;
  insertDocs(d, {"apple pie\n"});
  const bool root = geteuid() == 0;
  for (const char* f : {"POSTINGSFILE", "B-TREE_FILE"}) {
    ASSERT_EQ(chmod(d.file(f).c_str(), 0604), 0);
    if (root) {
      ASSERT_EQ(chown(d.file(f).c_str(), 65534, 65534), 0);
    }
  }
  if (!root) printf("note: not root, so only the mode is shown to be kept\n");
  struct stat st;
  ASSERT_EQ(stat(d.file("TEXTFILE").c_str(), &st), 0);
  RunResult r = runIn(d.path(), "", kRebuild);
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* f : {"POSTINGSFILE", "B-TREE_FILE"}) {
    SCOPED_TRACE(f);
    struct stat now;
    ASSERT_EQ(stat(d.file(f).c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0604u);
    EXPECT_EQ(now.st_uid, root ? 65534u : st.st_uid);
    EXPECT_EQ(now.st_gid, root ? 65534u : st.st_gid);
  }
  if (!root) return;
  // Another user may write the directory but not give root's files to root:
  // the rebuild is refused and changes nothing.
  for (const char* f : {"POSTINGSFILE", "B-TREE_FILE"}) ASSERT_EQ(chown(d.file(f).c_str(), 0, 0), 0);
  const auto before = snapshot(d.path());
  MaybeRun other = runUnprivileged(d.path(), "", 0777, {}, kRebuild);
  if (!other) GTEST_SKIP() << other.whyNot;
  EXPECT_EQ(other->out, "wordindex-rebuild: cannot make POSTINGSFILE.rebuild: Operation not permitted\n");
  EXPECT_EQ(other->status, 2);
  EXPECT_EQ(snapshot(d.path()), before);
}

// An index that would be empty beside documents is refused: an emptied
// B-TREE_FILE or POSTINGSFILE at start-up, and a rebuild whose page size
// refuses every word.
TEST(Refused, EmptyIndexBesideDocuments) {
  for (const char* f : {"B-TREE_FILE", "POSTINGSFILE"}) {
    SCOPED_TRACE(f);
    TempDir d;
    insertDocs(d, {"apple pie\n"});
    d.write(f, "");
    const auto before = snapshot(d.path());
    RunResult r = runIn(d.path(), "S apple\nx\n");
    EXPECT_EQ(r.out, std::string(f) +
                         " is empty but TEXTFILE holds documents; run wordindex-rebuild to make the index anew from "
                         "TEXTFILE\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(snapshot(d.path()), before);
    EXPECT_EQ(runIn(d.path(), "", kRebuild).status, 0);
    EXPECT_EQ(runIn(d.path(), "S apple\nx\n").out, searched("apple", "-------document #1-----\napple pie\n"));
  }

  TempDir d;
  insertDocs(d, {"apple pie\n", "pie crust\n"});
  d.write("parms", "59 2\n");
  const auto before = snapshot(d.path());
  RunResult r = runIn(d.path(), "", kRebuild);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("wordindex-rebuild: the page size 59 of parms refuses every word as too long (4 words "
                       "refused; a page must be at least 60 bytes longer than a word); the old files are unchanged\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(snapshot(d.path()), before);
}

// A damaged page keeps its message and adds, on standard error, the way out.
TEST(Refused, CorruptedPageNamesTheTools) {
  TempDir d;
  insertDocs(d, {"apple pie\n"});
  std::string btree = d.read("B-TREE_FILE");
  btree[0] = 'X';
  d.write("B-TREE_FILE", btree);
  RunResult r = runIn(d.path(), "s apple\nx\n");
  EXPECT_EQ(r.out, menu() + "enter search-word: \n*** Searching for word apple \nFetchPage: corrupted Page 1\n"
                            "The database files are damaged: wordindex-check tells what is wrong, and "
                            "wordindex-rebuild makes the index anew from TEXTFILE.\n");
  EXPECT_EQ(r.status, 255);
}

}  // namespace
