// What wordindex-add reads: only the files it found, opened where it found
// them without following a link swapped in since; judged by the copy it
// stores, whatever the source turns into meanwhile, and no more of a file
// than it held when opened. Beside it the small inputs every program
// reads: parms that is no regular file, a path list holding a NUL; and the
// faults of writing: a read-only TEXTFILE, a roll-back that cannot cut
// TEXTFILE back, a sync that fails.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "harness.h"

namespace {

const std::string kTools = WORDINDEX_TOOLS_DIR;
const std::string kAdd = kTools + "/wordindex-add";
const std::string kCheck = kTools + "/wordindex-check";
const std::vector<std::string> kAllFiles = {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE", NAMESFILE};

struct Ran {
  std::string err;
  int status;
};

// Runs wordindex-add in `cwd` with `args`. With `atPause`, the run stops at
// each point of its test hook (a line "open NAME" or "copied N") until
// atPause(line) has returned. `setUp` runs in the child before the program.
Ran add(const std::string& cwd, std::vector<std::string> args,
        const std::function<void(const std::string&)>& atPause = {}, const std::function<void()>& setUp = {}) {
  TempDir io;
  int sv[2] = {-1, -1};
  if (atPause && socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) ADD_FAILURE() << "socketpair";
  args.insert(args.begin(), kAdd);
  std::string hook = "WORDINDEX_ADD_TEST_FD=" + std::to_string(sv[1]);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int e = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), n = open("/dev/null", O_RDWR);
    if (e < 0 || n < 0 || chdir(cwd.c_str()) != 0) _exit(120);
    dup2(n, 0);
    dup2(n, 1);
    dup2(e, 2);
    if (sv[0] >= 0) close(sv[0]);
    if (setUp) setUp();
    std::vector<char*> a;
    for (std::string& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    char* env[] = {atPause ? hook.data() : nullptr, nullptr};
    execve(kAdd.c_str(), a.data(), env);
    _exit(121);
  }
  if (atPause) {
    close(sv[1]);
    std::string line;
    for (char c; read(sv[0], &c, 1) == 1;) {
      if (c != '\n') {
        line += c;
        continue;
      }
      atPause(line);
      line.clear();
      if (write(sv[0], "", 1) != 1) break;
    }
    close(sv[0]);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {io.read("err"), WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)};
}

std::vector<std::string> names(const TempDir& d) {
  std::vector<std::string> v;
  for (const CatalogueRecord& r : catalogueOf(d).records) v.push_back(r.path);
  return v;
}

std::string snapshot(const TempDir& d) {
  std::string s;
  for (const std::string& f : kAllFiles) s += f + ":" + hex(d.read(f)) + "\n";
  return s;
}

// The database stays whole: a TAG for each record, the deep check passes.
void expectWhole(const TempDir& db) {
  const std::string text = db.read("TEXTFILE");
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\x16')), catalogueOf(db).records.size());
  SplitRunResult r = runWithArgs(db.path(), "", {"--deep"}, kCheck);
  EXPECT_EQ(r.status, 0) << r.out;
}

// A file or a directory on the way to it swapped, after the walk or the
// resolution of a path and before the file is opened, for a link to files
// of the same names that the index must not read, or for another file or
// directory: what was swapped is refused unread, the rest inserted.
TEST(Inputs, NothingSwappedInAfterTheWalkIsRead) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string at;  // the file before whose opening the swap comes, below t/
    std::function<void(const TempDir&)> swap;
    std::string refused;   // the file refused, below t/
    std::string reason;
  };
  auto linkInstead = [](const std::string& from, const std::string& to) {
    return [from, to](const TempDir& src) {
      ASSERT_EQ(rename(src.file(from).c_str(), src.file("moved").c_str()), 0);
      ASSERT_EQ(symlink(src.file(to).c_str(), src.file(from).c_str()), 0);
    };
  };
  const std::string t = "the directory ";
  const std::vector<Case> cases = {
      {"a file for a link", {"-r", "t"}, "b", linkInstead("t/b", "private/b"), "b",
       "replaced by a symbolic link since it was found, not followed"},
      {"a directory for a link", {"-r", "t"}, "d/c", linkInstead("t/d", "private"), "d/c",
       "was replaced by a symbolic link since it was found"},
      {"a file for another file", {"-r", "t"}, "b",
       [](const TempDir& src) {
         src.write("new", "other words");
         ASSERT_EQ(rename(src.file("new").c_str(), src.file("t/b").c_str()), 0);
       },
       "b", "replaced by another file since it was found"},
      {"a directory for another directory", {"-r", "t"}, "d/c",
       [](const TempDir& src) {
         ASSERT_EQ(rename(src.file("t/d").c_str(), src.file("moved").c_str()), 0);
         ASSERT_EQ(mkdir(src.file("t/d").c_str(), 0755), 0);
         src.write("t/d/c", "other words");
       },
       "d/c", "was replaced by another one since it was found"},
      {"a named file for a link", {"t/a", "t/b"}, "b", linkInstead("t/b", "private/b"), "b",
       "replaced by a symbolic link since it was found, not followed"},
      {"a named file's directory for a link", {"t/a", "t/d/c"}, "d/c", linkInstead("t/d", "private"), "d/c",
       "was replaced by a symbolic link since it was found"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir db, src;
    db.write("parms", "1024 2\n");
    for (const char* d : {"t", "t/d", "private"}) mkdir(src.file(d).c_str(), 0755);
    chmod(src.file("private").c_str(), 0700);
    src.write("t/a", "alpha");
    src.write("t/b", "bravo");
    src.write("t/d/c", "charlie");
    src.write("t/e", "echo");  // after d: the walk ends outside it
    for (const char* f : {"b", "c"}) {
      src.write(std::string("private/") + f, "secret");
      chmod(src.file(std::string("private/") + f).c_str(), 0600);
    }
    const std::string tree = realDir(src.path()) + "/t/";
    int paused = 0;
    Ran r = add(src.path(), [&] {
      std::vector<std::string> a = {"-C", db.path()};
      a.insert(a.end(), k.args.begin(), k.args.end());
      return a;
    }(), [&](const std::string& line) {
      paused++;
      if (line == "open " + tree + k.at) k.swap(src);
    });
    EXPECT_GT(paused, 0) << "the test hook never stopped the run";
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string shownRefused = "wordindex-add: " + tree + k.refused + ": ";
    EXPECT_TRUE(r.err.starts_with(shownRefused)) << r.err;
    const std::string line = r.err.substr(0, r.err.find('\n'));
    EXPECT_TRUE(line.ends_with(k.reason + ", not inserted")) << line;
    if (k.reason.starts_with("was")) {
      EXPECT_NE(line.find(t + tree + "d "), std::string::npos) << line;
    }
    EXPECT_EQ(db.read("TEXTFILE").find("secret"), std::string::npos);
    EXPECT_EQ(db.read("TEXTFILE").find("other"), std::string::npos);
    std::vector<std::string> expected;
    for (const char* f : {"a", "b", "d/c", "e"})
      if (k.refused != f && (k.args[0] == "-r" || std::find(k.args.begin(), k.args.end(), "t/" + std::string(f)) !=
                                                      k.args.end()))
        expected.push_back(tree + f);
    EXPECT_EQ(names(db), expected);
    expectWhole(db);
  }
}

// A file rewritten, grown or cut while it is copied: what is judged and
// indexed is the copy, and no more is copied than the file held when it was
// opened. A byte 22 or a NUL that reaches the copy skips the file (not
// text) and leaves the database as it was; one written where the copy has passed
// already does not matter.
TEST(Inputs, FileChangedDuringTheCopyIsJudgedByTheCopy) {
  const int64_t size = 200000;  // more than the copy's first piece of 64 KiB
  struct Case {
    const char* what;
    std::function<void(int fd)> change;  // after the first piece is copied
    std::string reason;                  // of the refusal, or "" when inserted
    int64_t stored;                      // bytes of the document stored
  };
  auto put = [](int64_t off, const std::string& bytes) {
    return [off, bytes](int fd) { ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off), (ssize_t)bytes.size()); };
  };
  const std::vector<Case> cases = {
      {"a byte 22 ahead of the copy", put(100000, "\x16"),
       "binary: the byte 22 at offset 100000, which separates the documents of TEXTFILE", 0},
      {"a NUL ahead of the copy", put(150000, std::string(1, '\0')), "binary: a NUL byte at offset 150000", 0},
      {"a byte 22 behind the copy", put(10, "\x16"), "", size},
      {"grown meanwhile", put(size, std::string(300000, 'z')), "", size},
      {"cut short", [](int fd) { ASSERT_EQ(ftruncate(fd, 70000), 0); }, "", 70000},
  };
  std::string text;
  for (int i = 0; static_cast<int64_t>(text.size()) < size; i++) text += "word" + std::to_string(i % 1000) + " ";
  text.resize(size);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir db, src;
    db.write("parms", "1024 2\n");
    src.write("first", "alpha beta");
    ASSERT_EQ(add(src.path(), {"-q", "-C", db.path(), "first"}).status, 0);
    const std::string before = snapshot(db);
    src.write("doc", text);
    bool changed = false;
    Ran r = add(src.path(), {"-q", "-v", "-C", db.path(), "doc"}, [&](const std::string& line) {
      if (changed || !line.starts_with("copied ")) return;
      changed = true;
      int fd = open(src.file("doc").c_str(), O_WRONLY);
      k.change(fd);
      close(fd);
    });
    EXPECT_TRUE(changed);
    if (!k.reason.empty()) {  // not text: skipped, named under -v
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "wordindex-add: " + realDir(src.path()) + "/doc: " + k.reason + ", skipped\n");
      EXPECT_EQ(snapshot(db), before);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      const Catalogue c = catalogueOf(db);
      ASSERT_EQ(c.records.size(), 2u);
      EXPECT_EQ(c.records[1].bytes, k.stored);
      EXPECT_EQ(db.read("TEXTFILE").substr(c.records[1].offset + 1), text.substr(0, k.stored));
    }
    expectWhole(db);
  }
}

// parms that is no regular file, for each of the five programs: a FIFO is
// not waited on, a device not read without end, a directory not taken for
// an empty file. The interactive program gives its line for a parms it
// cannot read, with the reason on standard error; the tools their message.
TEST(Inputs, ParmsThatIsNoRegularFileIsRefused) {
  const struct {
    const char* what;
    std::function<void(const TempDir&)> make;
  } kinds[] = {
      {"a FIFO", [](const TempDir& d) { ASSERT_EQ(mkfifo(d.file("parms").c_str(), 0644), 0); }},
      {"a link to /dev/zero", [](const TempDir& d) { ASSERT_EQ(symlink("/dev/zero", d.file("parms").c_str()), 0); }},
      {"a directory", [](const TempDir& d) { ASSERT_EQ(mkdir(d.file("parms").c_str(), 0755), 0); }},
  };
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } programs[] = {
      {WORDINDEX_BIN, {}, "file parms not found\n", "wordindex: parms is not a regular file\n", 255},
      {kAdd, {"doc"}, "", "wordindex-add: parms is not a regular file\n", 2},
      {kCheck, {}, "", "wordindex-check: parms is not a regular file\n", 2},
      {kTools + "/wordindex-rebuild", {}, "", "wordindex-rebuild: parms is not a regular file\n", 2},
      {kTools + "/wordindex-search", {"word"}, "", "wordindex-search: parms is not a regular file\n", 2},
  };
  for (const auto& kind : kinds) {
    for (const auto& p : programs) {
      SCOPED_TRACE(std::string(kind.what) + ", " + p.program);
      TempDir d;
      d.write("doc", "words");
      kind.make(d);
      SplitRunResult r = runWithArgs(d.path(), "x\n", p.args, p.program);
      EXPECT_EQ(r.out, p.out);
      EXPECT_EQ(r.err, p.err);
      EXPECT_EQ(r.status, p.status);
      EXPECT_FALSE(d.exists("TEXTFILE") || d.exists("POSTINGSFILE") || d.exists("B-TREE_FILE"));
    }
  }
}

// A newline-separated list whose line holds a NUL: that entry is refused,
// by its bytes, the others are inserted; with -0 the same bytes are two
// names.
TEST(Inputs, NulInANewlineListIsAnErrorForThatEntry) {
  TempDir db, src;
  db.write("parms", "1024 2\n");
  src.write("a", "alpha");
  src.write("b", "bravo");
  src.write("list", std::string("a\nb\0a\nb\n", 8));
  Ran r = add(src.path(), {"-q", "-C", db.path(), "--from", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wordindex-add: b\\x00a: the name holds a NUL byte (a list of such names needs -0), not inserted\n");
  const std::string dir = realDir(src.path()) + "/";
  EXPECT_EQ(names(db), (std::vector<std::string>{dir + "a", dir + "b"}));
  src.write("list0", std::string("a\0b\0", 4));
  r = add(src.path(), {"-q", "-C", db.path(), "--again", "-0", "--from", "list0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names(db).size(), 4u);
}

// A read-only TEXTFILE: wordindex-add says why it cannot write, changes
// nothing and ends with status 2.
TEST(Inputs, ReadOnlyTextfileIsRefusedWithTheReason) {
  TempDir db, src;
  db.write("parms", "1024 2\n");
  src.write("a", "alpha");
  ASSERT_EQ(add(src.path(), {"-q", "-C", db.path(), "a"}).status, 0);
  db.write("b", "bravo");
  for (const std::string& f : kAllFiles) chmod(db.file(f).c_str(), 0666);
  chmod(db.file("b").c_str(), 0644);
  chmod(db.file("TEXTFILE").c_str(), 0444);
  const std::string before = snapshot(db);
  MaybeRun r = runUnprivileged(db.path(), "", 0777, {"b"}, kAdd);
  if (!r) GTEST_SKIP() << r.whyNot;
  EXPECT_EQ(r->out, "wordindex-add: cannot write TEXTFILE: Permission denied\n");  // standard error joins it
  EXPECT_EQ(r->status, 2);
  EXPECT_EQ(snapshot(db), before);
}

// A directory that holds only parms (the first run stopped before it made a
// file) has no database yet, which is no problem; one file there is
// checked as before.
TEST(Inputs, CheckOfADirectoryHoldingOnlyParms) {
  TempDir d;
  d.write("parms", "1024 2\n");
  d.write("notes", "not a database file");
  SplitRunResult r = runWithArgs(d.path(), "", {}, kCheck);
  EXPECT_EQ(r.out, "no database yet\n");
  EXPECT_EQ(r.status, 0);
  d.write("TEXTFILE", "");
  r = runWithArgs(d.path(), "", {}, kCheck);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out.find("no database yet"), std::string::npos);
}

// A system call made to fail in the child, from its start: ftruncate to
// `length` bytes (any length when -1) or fdatasync, with EIO; or, with kill,
// any sync call ends the process. False when the filter cannot be set here.
struct Fault {
  long syscall;
  int64_t length;
  bool kill;
};
bool installFault(const Fault& f) {
#if defined(__x86_64__)
  const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  const unsigned arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  const unsigned ret = f.kill ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_ERRNO | EIO;
  std::vector<sock_filter> prog = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(f.syscall), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (f.length >= 0) {  // the low half of the length (little-endian), then the high half
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(f.length), 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + 4));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(f.length >> 32), 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, ret));
  sock_fprog fp{static_cast<unsigned short>(prog.size()), prog.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fp) == 0;
}

// Faults of the disk under wordindex-add, made by a filter on its system
// calls: a copy refused as binary whose roll-back cannot cut TEXTFILE back
// is reported with the fragment it leaves, and its record, withdrawn, says
// that the fragment is no document: the recovery cuts it off; a sync
// that fails is reported; both end the run with status 2. The interactive
// program never syncs: a sync ending it does not end a session.
TEST(Inputs, FaultsOfRollBackAndSyncAreReported) {
  TempDir db, src;
  db.write("parms", "1024 2\n");
  src.write("a", "alpha");
  std::string big;
  while (big.size() < 150000) big += "plenty of words ";
  src.write("bin", big + std::string(1, '\0'));
  src.write("c", "charlie");
  ASSERT_EQ(add(src.path(), {"-q", "-C", db.path(), "a"}).status, 0);
  const std::string text = db.read("TEXTFILE"), catalogue = db.read(NAMESFILE);
  const int64_t at = static_cast<int64_t>(text.size());
  ASSERT_NE(at, static_cast<int64_t>(catalogue.size()));  // the filter tells them apart by the length
  const std::string dir = realDir(src.path()) + "/";

  Ran r = add(src.path(), {"-q", "-C", db.path(), "bin", "c"}, {}, [&] {
    if (!installFault({SYS_ftruncate, at, false})) _exit(122);
  });
  if (r.status == 122) GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(r.status, 2);
  const int64_t size = static_cast<int64_t>(db.read("TEXTFILE").size());
  ASSERT_GT(size, at);
  EXPECT_EQ(r.err, "wordindex-add: " + dir + "bin: binary: a NUL byte at offset " + std::to_string(big.size()) +
                       ", not inserted\nwordindex-add: TEXTFILE could not be cut back to " + std::to_string(at) +
                       " bytes after that copy (Input/output error): its bytes from " + std::to_string(at) +
                       " to its end, " + std::to_string(size) +
                       ", belong to no document; the run stops (see wordindex-check)\n");
  EXPECT_EQ(db.read("TEXTFILE").substr(0, text.size()), text);
  Catalogue c;
  std::string error;
  ASSERT_TRUE(readCatalogueIn(db.path(), &c, &error)) << error;
  EXPECT_EQ(c.records.size(), 1u);
  ASSERT_EQ(c.unfinished.size(), 1u);
  EXPECT_EQ(c.unfinished[0].state, RecordState::Withdrawn);
  EXPECT_EQ(c.unfinished[0].offset, at);
  EXPECT_EQ(c.unfinished[0].path, dir + "bin");
  RunResult check = runIn(db.path(), "", kTools + "/wordindex-check");
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("TEXTFILE bytes " + std::to_string(at) + " to " + std::to_string(size) + ": the copy of \"" +
                           dir + "bin\" was undone, but TEXTFILE could not be cut back"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(runIn(db.path(), "", kTools + "/wordindex-rebuild").status, 0);  // cuts it off
  EXPECT_EQ(db.read("TEXTFILE"), text);
  EXPECT_EQ(runIn(db.path(), "", kTools + "/wordindex-check").status, 0);

  r = add(src.path(), {"-q", "-C", db.path(), "c"}, {}, [] {
    if (!installFault({SYS_fdatasync, -1, false})) _exit(122);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "wordindex-add: cannot write TEXTFILE to the disk: Input/output error\n");

  RunResult session = runIn(db.path(), "i " + src.file("c") + "\nx\n", WORDINDEX_BIN, "", [] {
    if (!installFault({SYS_fdatasync, -1, true}) || !installFault({SYS_fsync, -1, true})) _exit(122);
  });
  EXPECT_EQ(session.status, 0) << session.out;
}

}  // namespace
