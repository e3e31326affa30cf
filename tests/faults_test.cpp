// Faults of the file system under the program: a write that fails (a full
// file system, a file size limit), an input that cannot be read or that
// reads differently the second time, a mapped database file shortened by
// another program. None may leave a fragment of a document, a posting list
// destroyed, an index that does not match the stored text, or a signal
// death.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "harness.h"

namespace {

const std::string kCheck = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-check";
const std::string kRebuild = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild";

// A database directory where writes past some 64 KB fail: a small tmpfs
// mounted on it (only root can mount one) or, for anyone, a file size limit
// set in the program's process (SIGXFSZ is ignored, so the write fails).
class SmallDisk {
 public:
  explicit SmallDisk(bool tmpfs) : tmpfs_(tmpfs) {
    if (tmpfs_) mounted_ = geteuid() == 0 && mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir.path().c_str(), MNT_DETACH);
  }
  // False when this kind of small disk cannot be made here.
  bool usable() const { return !tmpfs_ || mounted_; }
  const char* name() const { return tmpfs_ ? "a full tmpfs" : "a file size limit"; }
  // What a failed write says after "write error on FILE: ".
  std::string reason() const { return tmpfs_ ? "No space left on device" : "File too large"; }
  std::function<void()> limit() const {
    if (tmpfs_) return {};
    return [] {
      rlimit r{64 * 1024, 64 * 1024};
      setrlimit(RLIMIT_FSIZE, &r);
    };
  }
  RunResult run(const std::string& input) const { return runIn(dir.path(), input, WORDINDEX_BIN, "", limit()); }

  TempDir dir;

 private:
  bool tmpfs_;
  bool mounted_ = false;
};

std::string words(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (int i = 0; i < n; i++) {
    for (int j = 0, len = 3 + static_cast<int>(rng() % 8); j < len; j++) text += static_cast<char>('a' + rng() % 26);
    text += ' ';
  }
  return text + "\n";
}

// Each kind of small disk that can be made here; the file size limit always can.
std::vector<std::unique_ptr<SmallDisk>> smallDisks() {
  std::vector<std::unique_ptr<SmallDisk>> v;
  for (bool tmpfs : {false, true}) {
    auto d = std::make_unique<SmallDisk>(tmpfs);
    if (d->usable())
      v.push_back(std::move(d));
    else
      printf("note: %s cannot be made here (root may mount one); that case is left out\n", d->name());
  }
  return v;
}

// A write that fails while the document is copied into TEXTFILE leaves
// TEXTFILE as it was before the command: no fragment that a rebuild would
// later take for a document.
TEST(Faults, FailedWriteDuringTheCopyPutsTextfileBack) {
  TempDir docs;
  docs.write("small", "apple banana\n");
  docs.write("big", words(40000, 1));  // far more than 64 KB
  for (auto& disk : smallDisks()) {
    SCOPED_TRACE(disk->name());
    disk->dir.write("parms", "1024 2\n");
    ASSERT_EQ(disk->run("i " + docs.file("small") + "\nx\n").status, 0);
    const std::string text = disk->dir.read("TEXTFILE"), post = disk->dir.read("POSTINGSFILE"),
                      btree = disk->dir.read("B-TREE_FILE");
    RunResult r = disk->run("i " + docs.file("big") + "\nx\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("write error on TEXTFILE: " + disk->reason() + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(disk->dir.read("TEXTFILE") == text) << disk->dir.read("TEXTFILE").size() << " bytes";
    EXPECT_EQ(disk->dir.read("POSTINGSFILE"), post);
    EXPECT_EQ(disk->dir.read("B-TREE_FILE"), btree);
    EXPECT_EQ(runIn(disk->dir.path(), "", kCheck).status, 0);
  }
}

// A growth factor whose record of the second class is larger than the
// disk: the second document of a key cannot get its record. The key's list
// must still be there, and POSTINGSFILE must be put back to its size (a
// disk left full would fail the next program too).
TEST(Faults, FailedMoveOfAPostingListKeepsTheListAndTheFileSize) {
  TempDir docs;
  docs.write("one", "apple\n");
  docs.write("two", "apple\n");
  for (auto& disk : smallDisks()) {
    SCOPED_TRACE(disk->name());
    disk->dir.write("parms", "1024 10000\n");  // a record of the second class is 80 KB
    ASSERT_EQ(disk->run("i " + docs.file("one") + "\nx\n").status, 0);
    const std::string post = disk->dir.read("POSTINGSFILE");
    RunResult r = disk->run("i " + docs.file("two") + "\nx\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("write error on POSTINGSFILE: " + disk->reason() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(disk->dir.read("POSTINGSFILE").size(), post.size());
    r = runIn(disk->dir.path(), "S apple\nx\n");
    EXPECT_EQ(replies(r.out).at(1), "enter search-word: \n*** Searching for word apple \n-------document #1-----\napple\n\n");
  }
}

// An index file that is missing or empty beside documents has lost their
// index: wordindex refuses before it creates anything, and the checker
// reports an index without postings beside documents (also when the last
// document, the one it rescans, has no word). Beside no TEXTFILE or an
// empty one the files are made as in a new directory.
TEST(Faults, LostIndexBesideDocumentsIsRefusedAndReported) {
  TempDir fresh;  // the files of a new database: an index without postings
  fresh.write("parms", "1024 2\n");
  ASSERT_EQ(runIn(fresh.path(), "x\n").status, 0);
  const std::string refused = " but TEXTFILE holds documents; run wordindex-rebuild to make the index anew from TEXTFILE\n";
  const std::string lost =
      "TEXTFILE holds 2 documents, but the index holds no posting of any (the index was lost); run "
      "wordindex-rebuild to make it anew from TEXTFILE\n";
  const struct {
    const char* what;
    std::function<void(const TempDir&)> damage;
    std::string out;  // wordindex's, or the checker's first line
    bool checker;
  } cases[] = {
      {"B-TREE_FILE removed", [](const TempDir& d) { unlink(d.file("B-TREE_FILE").c_str()); },
       "B-TREE_FILE is missing" + refused, false},
      {"POSTINGSFILE removed", [](const TempDir& d) { unlink(d.file("POSTINGSFILE").c_str()); },
       "POSTINGSFILE is missing" + refused, false},
      {"both removed", [](const TempDir& d) { unlink(d.file("B-TREE_FILE").c_str()); unlink(d.file("POSTINGSFILE").c_str()); },
       "POSTINGSFILE is missing" + refused, false},
      {"index files of a new database", [&](const TempDir& d) {
         d.write("B-TREE_FILE", fresh.read("B-TREE_FILE"));
         d.write("POSTINGSFILE", fresh.read("POSTINGSFILE"));
       }, lost, true},
  };
  for (bool names : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (names ? ", with NAMESFILE" : ", without NAMESFILE"));
      TempDir d;
      d.write("parms", "1024 2\n");
      d.write("doc", "the cat sat on the mat\n");
      d.write("empty", "");
      ASSERT_EQ(runIn(d.path(), "i doc\ni empty\nx\n").status, 0);
      if (!names) unlink(d.file("NAMESFILE").c_str());
      c.damage(d);
      const bool btree = d.exists("B-TREE_FILE"), post = d.exists("POSTINGSFILE");
      RunResult r = runIn(d.path(), c.checker ? "" : "x\n", c.checker ? kCheck : WORDINDEX_BIN);
      if (c.checker) {
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out) << r.out;
        EXPECT_EQ(r.status, 1);
      } else {
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(d.exists("B-TREE_FILE"), btree);
        EXPECT_EQ(d.exists("POSTINGSFILE"), post);
      }
    }
  }
  for (bool emptyText : {true, false}) {
    TempDir d;
    d.write("parms", "1024 2\n");
    if (emptyText) d.write("TEXTFILE", "");
    RunResult r = runIn(d.path(), "x\n");
    EXPECT_EQ(r.out.rfind("Creating postings file...\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Creating B-tree file...\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(runIn(d.path(), "", kCheck).status, 0);
  }
}

// A write that fails during a rebuild is an I/O error (status 2), said in
// words; the old files stay.
TEST(Faults, FailedWriteDuringARebuildIsAnIOError) {
  TempDir d;
  d.write("parms", "1024 2\n");
  d.write("doc", words(2000, 2));
  ASSERT_EQ(runIn(d.path(), "i doc\nx\n").status, 0);
  const std::string post = d.read("POSTINGSFILE"), btree = d.read("B-TREE_FILE");
  ASSERT_GT(post.size(), 8192u);
  SplitRunResult r = runWithArgs(d.path(), "", {"-C", d.path()}, kRebuild);  // (-C: the tools' convention)
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult f = runIn(d.path(), "", kRebuild, "", [] {
    rlimit l{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &l);
  });
  EXPECT_EQ(f.out,
            "write error on B-TREE_FILE.rebuild: File too large\n"
            "wordindex-rebuild: the rebuild stopped at a write error before it was complete; the old files are "
            "unchanged\n");
  EXPECT_EQ(f.status, 2);
  EXPECT_EQ(d.read("POSTINGSFILE"), post);
  EXPECT_EQ(d.read("B-TREE_FILE"), btree);
  EXPECT_FALSE(d.exists("POSTINGSFILE.rebuild"));
  EXPECT_FALSE(d.exists("B-TREE_FILE.rebuild"));
}

// A read error on the input is not its end: nothing of the document is
// stored, the reason is said, and the program goes on.
TEST(Faults, ReadErrorOnTheInputInsertsNothing) {
  TempDir d;
  d.write("parms", "1024 2\n");
  d.write("doc", "apple\n");
  // Reading /proc/self/mem from offset 0 fails (nothing is mapped there).
  RunResult r = runIn(d.path(), "i doc i /proc/self/mem s apple x\n");
  EXPECT_EQ(replies(r.out).at(2),
            "\tgive input file name: \n*** Inserting /proc/self/mem\n"
            "Error: cannot read /proc/self/mem: Input/output error; nothing inserted\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(d.read("TEXTFILE"), "\x16" "apple\n");
}

// The words indexed are those of the stored copy, even for an input that
// reads differently each time: /proc/self/syscall shows the system call in
// progress, whose arguments (buffer addresses, in hexadecimal with letters)
// differ from one read to the next. A rebuild from TEXTFILE then gives the
// same files.
TEST(Faults, WordsAreTakenFromTheStoredCopy) {
  if (access("/proc/self/syscall", R_OK) != 0) GTEST_SKIP() << "no /proc/self/syscall here";
  TempDir d;
  d.write("parms", "1024 2\n");
  d.write("doc", "apple banana\n");
  RunResult r = runIn(d.path(), "i doc i /proc/self/syscall x\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string btree = d.read("B-TREE_FILE"), post = d.read("POSTINGSFILE");
  r = runIn(d.path(), "", kRebuild);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(hex(d.read("B-TREE_FILE")), hex(btree)) << "stored: " << d.read("TEXTFILE");
  EXPECT_EQ(d.read("POSTINGSFILE"), post);
}

// A database file shortened by another program while it is mapped is a
// damaged file, never a death by SIGBUS.
TEST(Faults, FileShortenedWhileMappedIsReportedAsDamage) {
  for (const char* file : {"B-TREE_FILE", "POSTINGSFILE", "TEXTFILE"}) {
    SCOPED_TRACE(file);
    TempDir d;
    insertDocs(d, {"the cat sat\n", "a cat and a dog\n"});
    Running p(d.path());
    ASSERT_NE(p.untilMenu(), "");
    ASSERT_EQ(truncate(d.file(file).c_str(), 0), 0);
    RunResult r = p.finish("S cat\nx\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(std::string(file) + " was shortened by another program while in use"), std::string::npos)
        << r.out;
  }
}

// The checker too: a file shortened while it reads is an I/O error of the
// check (status 2), not a finding and not a signal death. TEXTFILE is a FIFO,
// so that the check waits in its open until the test has cut B-TREE_FILE,
// which is mapped by then (the checker opens B-TREE_FILE first).
TEST(Faults, FileShortenedUnderTheCheckerIsAnIOError) {
  TempDir d, io;
  insertDocs(d, {"the cat sat\n"});
  ASSERT_EQ(unlink(d.file("TEXTFILE").c_str()), 0);
  ASSERT_EQ(mkfifo(d.file("TEXTFILE").c_str(), 0600), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) _exit(120);
    dup2(out, 1);
    dup2(out, 2);
    char* const argv[] = {const_cast<char*>(kCheck.c_str()), const_cast<char*>(d.path().c_str()), nullptr};
    char* const env[] = {nullptr};
    execve(kCheck.c_str(), argv, env);
    _exit(121);
  }
  const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
  bool mappedYet = false;
  for (int i = 0; i < 60000 && !mappedYet; i++) {
    std::ifstream f(maps);
    std::stringstream s;
    s << f.rdbuf();
    mappedYet = s.str().find(d.file("B-TREE_FILE")) != std::string::npos;
    if (!mappedYet) usleep(1000);
  }
  ASSERT_TRUE(mappedYet);
  ASSERT_EQ(truncate(d.file("B-TREE_FILE").c_str(), 0), 0);
  int fifo = open(d.file("TEXTFILE").c_str(), O_WRONLY);  // lets the check go on
  ASSERT_GE(fifo, 0);
  close(fifo);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << st << "\n" << io.read("out");
  EXPECT_NE(io.read("out").find("B-TREE_FILE was shortened by another program while in use"), std::string::npos)
      << io.read("out");
}

}  // namespace
