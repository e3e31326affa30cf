// wordindex-add over real trees: what a walk passes over (hidden names,
// version control, --exclude and --include), compressed files read as
// their text, files that are not text skipped, a new database made by -C,
// and readers and other writers between its batches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogueEdit.h"
#include "gzipOf.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kTools = WORDINDEX_TOOLS_DIR;
const std::string kAdd = kTools + "/wordindex-add";
const std::string kCheck = kTools + "/wordindex-check";
const std::string kSearch = kTools + "/wordindex-search";
const std::string kRebuild = kTools + "/wordindex-rebuild";

// A file at `rel` below d, its directories made.
void put(const TempDir& d, const std::string& rel, const std::string& bytes) {
  fs::create_directories(fs::path(d.file(rel)).parent_path());
  d.write(rel, bytes);
}


// A program started and left running: its standard error (and output)
// kept in files, reaped when asked. With a hook, wordindex-add stops at
// each point of its test hook until onPause(line) returns.
class Started {
 public:
  Started(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "/",
          bool hook = false) {
    int sv[2] = {-1, -1};
    if (hook && socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) ADD_FAILURE() << "socketpair";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string env = "WORDINDEX_ADD_TEST_FD=" + std::to_string(sv[1]);
    const std::string out = io_.file("out"), err = io_.file("err");
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
          n = open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || n < 0 || chdir(cwd.c_str()) != 0) _exit(120);
      dup2(n, 0);
      dup2(o, 1);
      dup2(e, 2);
      if (sv[0] >= 0) close(sv[0]);
      std::vector<char*> a;
      for (std::string& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      char* envp[] = {hook ? env.data() : nullptr, nullptr};
      execve(program.c_str(), a.data(), envp);
      _exit(121);
    }
    if (hook) {
      close(sv[1]);
      hook_ = sv[0];
    }
  }
  ~Started() {
    if (hook_ >= 0) close(hook_);
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Answers the hook's pauses until the program ends: onPause(line) runs at each.
  void drive(const std::function<void(const std::string&)>& onPause) {
    std::string line;
    for (char c; read(hook_, &c, 1) == 1;) {
      if (c != '\n') {
        line += c;
        continue;
      }
      onPause(line);
      line.clear();
      if (write(hook_, "", 1) != 1) break;
    }
  }
  // Whether it has ended (without waiting, unless `wait`).
  bool ended(bool wait = false) {
    if (reaped_) return true;
    int st = 0;
    if (waitpid(pid_, &st, wait ? 0 : WNOHANG) != pid_) return false;
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  int status() {
    ended(true);
    return status_;
  }
  std::string out() const { return io_.read("out"); }
  std::string err() const { return io_.read("err"); }

 private:
  TempDir io_;
  pid_t pid_ = -1;
  int hook_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

SplitRunResult add(const std::vector<std::string>& args) { return runWithArgs("/", "", args, kAdd); }

// The catalogued paths below `root`, as paths under it, in order.
std::vector<std::string> namesBelow(const TempDir& db, const std::string& root) {
  std::vector<std::string> v;
  for (const CatalogueRecord& r : catalogueOf(db).records)
    if (r.path.starts_with(root + "/")) v.push_back(r.path.substr(root.size() + 1));
  return v;
}

// Each option set against one tree: the files a walk takes.
TEST(Tree, WalkFiltersTakeWhatTheyMatch) {
  TempDir src;
  for (const char* f : {"a.txt", "b.md", ".hidden", ".dot/in.txt", ".git/config", "CVS/Root", "_darcs/x",
                        "sub/c.txt", "sub/d.md", "sub/.e.md", "sub/deep/f.md", "sub/deep/g.c", "keep.git"})
    put(src, f, std::string("words of ") + f + "\n");
  const std::string root = realDir(src.path()) + "/t";
  fs::rename(src.path() + "/sub", src.path() + "/sub2");  // the tree's root is t/, below src
  fs::create_directories(src.file("t"));
  for (const auto& e : fs::directory_iterator(src.path()))
    if (e.path().filename() != "t") fs::rename(e.path(), src.file("t/" + e.path().filename().string()));
  fs::rename(src.file("t/sub2"), src.file("t/sub"));
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> taken;  // in the walk's order
  } cases[] = {
      {{}, {"a.txt", "b.md", "keep.git", "sub/c.txt", "sub/d.md", "sub/deep/f.md", "sub/deep/g.c"}},
      {{"--hidden"},
       {".dot/in.txt", ".git/config", ".hidden", "CVS/Root", "_darcs/x", "a.txt", "b.md", "keep.git", "sub/.e.md",
        "sub/c.txt", "sub/d.md", "sub/deep/f.md", "sub/deep/g.c"}},
      {{"--exclude", "*.md"}, {"a.txt", "keep.git", "sub/c.txt", "sub/deep/g.c"}},
      {{"--exclude=deep"}, {"a.txt", "b.md", "keep.git", "sub/c.txt", "sub/d.md"}},            // a folder by its name
      {{"--exclude", "sub/d*"}, {"a.txt", "b.md", "keep.git", "sub/c.txt"}},                   // by the path below the root
      {{"--exclude", "sub/*"}, {"a.txt", "b.md", "keep.git"}},                                 // * goes past a /
      {{"--include", "*.md"}, {"b.md", "sub/d.md", "sub/deep/f.md"}},                          // folders are gone into
      {{"--include", "*.md", "--include", "*.c"}, {"b.md", "sub/d.md", "sub/deep/f.md", "sub/deep/g.c"}},
      {{"--include", "sub/*.md", "--exclude", "f.md"}, {"sub/d.md"}},                          // exclude wins
      {{"--include", "*.md", "--hidden"}, {"b.md", "sub/.e.md", "sub/d.md", "sub/deep/f.md"}},
  };
  for (const Case& k : cases) {
    std::string line;
    for (const std::string& o : k.options) line += o + " ";
    SCOPED_TRACE(line);
    TempDir db;
    std::vector<std::string> args = {"-q", "-C", db.path(), "-r"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(root);
    SplitRunResult r = add(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(namesBelow(db, root), k.taken);
  }
  // A path named is taken as named: the filters are for what a walk finds.
  TempDir db;
  SplitRunResult r = add({"-q", "-C", db.path(), "--exclude", "*", src.file("t/.hidden"), src.file("t/.git/config")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(namesBelow(db, root), (std::vector<std::string>{".hidden", ".git/config"}));
}

// A compressed file is inserted as its text, under its own name; it is
// known by its first bytes, whatever its name. Its text judged binary is
// skipped (status 0, named with -v); damaged data is refused (status 1)
// and leaves the database as it was. A second run finds it unchanged.
TEST(Tree, CompressedFilesAreTheirText) {
  TempDir db, src;
  const std::string text = "the quick brown fox\njumps over the lazy dog\n";
  std::string longText;
  for (int i = 0; longText.size() < 200000; i++) longText += "line " + std::to_string(i) + " of many words\n";
  src.write("plain.txt", "nothing compressed here\n");
  src.write("a.gz", gzipOf(text));
  src.write("b.txt", gzipOf(longText));  // compressed, under a name that does not say so
  src.write("c.gz", gzipOf("part one\n") + gzipOf("part two\n"));
  src.write("notgz.gz", "a plain file named .gz\n");
  ASSERT_EQ(add({"-q", "-C", db.path(), src.file("plain.txt")}).status, 0);
  SplitRunResult r = add({"-C", db.path(), "-r", src.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 4 (3 compressed), unchanged 1, removed 0, skipped 0, refused 0,")) << r.err;
  const std::string dir = realDir(src.path()) + "/";
  const Catalogue c = catalogueOf(db);
  const std::string stored = db.read("TEXTFILE");
  std::vector<std::pair<std::string, std::string>> docs;
  for (const CatalogueRecord& k : c.records)
    docs.emplace_back(k.path.substr(dir.size()), stored.substr(k.offset + 1, k.bytes));
  EXPECT_EQ(docs, (std::vector<std::pair<std::string, std::string>>{{"plain.txt", "nothing compressed here\n"},
                                                                      {"a.gz", text},
                                                                      {"b.txt", longText},
                                                                      {"c.gz", "part one\npart two\n"},
                                                                      {"notgz.gz", "a plain file named .gz\n"}}));
  SplitRunResult s = runWithArgs("/", "", {"-C", db.path(), "lazy"}, kSearch);
  EXPECT_EQ(s.out, dir + "a.gz\n");
  r = add({"-C", db.path(), "-r", src.path()});
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged 5,")) << r.err;

  const std::string before = db.read("TEXTFILE") + db.read(NAMESFILE) + db.read("B-TREE_FILE");
  TempDir bad;
  const std::string gz = gzipOf(longText);
  bad.write("cut.gz", gz.substr(0, gz.size() / 2));
  bad.write("binary.gz", gzipOf(std::string("text\0more", 9)));
  bad.write("late.gz", gzipOf(longText + std::string(1, '\x16')));  // the byte 22 past the first piece
  r = add({"-v", "-C", db.path(), "-r", bad.path()});
  EXPECT_EQ(r.status, 1);
  const std::string bd = realDir(bad.path()) + "/";
  EXPECT_EQ(r.err.substr(0, r.err.rfind("wordindex-add: inserted")),
            "wordindex-add: " + bd + "binary.gz: gzip-compressed, and its text is binary: a NUL byte at offset 4, skipped\n"
            "wordindex-add: " + bd + "cut.gz: damaged gzip data: it ends before its end mark (cut short?), not inserted\n"
            "wordindex-add: " + bd + "late.gz: gzip-compressed, and its text is binary: the byte 22 at offset " +
                std::to_string(longText.size()) + ", which separates the documents of TEXTFILE, skipped\n");
  EXPECT_TRUE(r.err.ends_with("skipped 2, refused 1, new keys 0, 0 bytes, " + r.err.substr(r.err.rfind(", ") + 2)))
      << r.err;
  EXPECT_EQ(db.read("TEXTFILE") + db.read(NAMESFILE) + db.read("B-TREE_FILE"), before);
  EXPECT_EQ(runWithArgs("/", "", {"-C", db.path(), "--deep"}, kCheck).status, 0);
}

// -C DIR on a directory that is missing, or holds neither parms nor a
// database file, makes a new database with the default parms, and says
// so; one that holds database files but no parms is refused as before.
TEST(Tree, NewDatabaseIsMadeByC) {
  TempDir top, src;
  src.write("doc", "some words\n");
  const std::string where = realDir(top.path()) + "/new/db";
  SplitRunResult r = add({"-C", top.file("new/db"), src.file("doc")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("wordindex-add: a new database in " + where + ", with the parms 1024 2\n"
                                "wordindex-add: inserted 1 (0 compressed),")) << r.err;
  EXPECT_EQ(top.read("new/db/parms"), "1024 2\n");
  r = add({"-C", top.file("new/db"), src.file("doc")});  // made once
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged 1,")) << r.err;

  for (const char* leftover : {"TEXTFILE", "B-TREE_FILE.rebuild", "NAMESFILE.stale-1"}) {
    SCOPED_TRACE(leftover);
    TempDir d;
    d.write(leftover, "");
    r = add({"-C", d.path(), src.file("doc")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "wordindex-add: cannot open parms: No such file or directory\n");
    EXPECT_FALSE(d.exists("parms"));
  }
  // Without -C the working directory is never made a database.
  TempDir cwd;
  r = runWithArgs(cwd.path(), "", {src.file("doc")}, kAdd);
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(cwd.exists("parms"));
}

// The lines of a search's output.
std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> v;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    v.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return v;
}

// What the search lists for `query` in db, as paths below `root`.
std::vector<std::string> listed(const TempDir& db, const std::string& root, const std::string& query) {
  std::vector<std::string> v;
  for (const std::string& l : lines(runWithArgs("/", "", {"-C", db.path(), query}, kSearch).out))
    v.push_back(l.starts_with(root + "/") ? l.substr(root.size() + 1) : l);
  return v;
}

// Each change of a tree, then the next `wordindex-add -r`: the search lists
// the files as they are now, once each, and no older version of a changed
// one; the files that are gone are counted as removed.
TEST(Tree, TheNextRunFollowsEachChangeOfTheTree) {
  struct Case {
    const char* what;
    std::function<void(const std::string& t)> change;
    std::vector<std::string> now;  // what "shared" lists after the change
    int inserted, removed;
    std::vector<std::string> old;  // what the old text of a ("apple") lists
  };
  auto sh = [](const std::string& cmd) { ASSERT_EQ(system(cmd.c_str()), 0) << cmd; };
  const Case cases[] = {
      {"remove", [&](const std::string& t) { sh("rm " + t + "/a"); }, {"b", "sub/c"}, 0, 1, {}},
      {"rename", [&](const std::string& t) { sh("mv " + t + "/a " + t + "/z"); }, {"b", "sub/c", "z"}, 1, 1, {"z"}},
      {"touch", [&](const std::string& t) { sh("touch -d '2001-02-03 04:05:06' " + t + "/a"); },
       {"b", "sub/c", "a"}, 0, 0, {"a"}},  // the same bytes: unchanged
      {"change", [&](const std::string& t) { sh("echo shared pear > " + t + "/a"); }, {"b", "sub/c", "a"}, 1, 0, {}},
      {"append", [&](const std::string& t) { sh("echo more lines >> " + t + "/a"); }, {"b", "sub/c", "a"}, 1, 0, {"a"}},
      {"replace by a directory", [&](const std::string& t) { sh("rm " + t + "/a && mkdir " + t + "/a && echo shared > " + t + "/a/x"); },
       {"b", "sub/c", "a/x"}, 1, 1, {}},
      {"replace by a link", [&](const std::string& t) { sh("rm " + t + "/a && ln -s b " + t + "/a"); }, {"b", "sub/c"}, 0, 1, {}},
      {"remove a folder", [&](const std::string& t) { sh("rm -r " + t + "/sub"); }, {"a", "b"}, 0, 1, {"a"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir db, src;
    put(src, "t/a", "shared apple\n");
    put(src, "t/b", "shared banana\n");
    put(src, "t/sub/c", "shared cherry\n");
    const std::string t = realDir(src.path()) + "/t";
    ASSERT_EQ(add({"-q", "-C", db.path(), "-r", t}).status, 0);
    k.change(t);
    SplitRunResult r = add({"-C", db.path(), "-r", t});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted " + std::to_string(k.inserted) + " (0 compressed), unchanged " +
                                  std::to_string(k.now.size() - static_cast<size_t>(k.inserted)) + ", removed " +
                                  std::to_string(k.removed) + ","))
        << r.err;
    std::vector<std::string> now = listed(db, t, "shared"), want = k.now;
    std::sort(now.begin(), now.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(now, want);
    EXPECT_EQ(listed(db, t, "apple"), k.old);
    r = runWithArgs("/", "", {"-C", db.path(), "--deep"}, kCheck);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("removed (their files gone) " + std::to_string(k.removed)) != std::string::npos, k.removed > 0)
        << r.out;
    // The same run again changes nothing.
    r = add({"-C", db.path(), "-r", t});
    EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged " +
                                  std::to_string(k.now.size()) + ", removed 0,")) << r.err;
  }
}

// A touched file's new time is recorded by rewriting its record's commit
// part in one write. A write torn by a power cut (the new time on the
// disk, the old checksum) is a torn commit: the check reports it, the
// rebuild keeps the name, and the next run inserts nothing twice.
TEST(Tree, ANewTimeRecordedByATornWriteLosesNothing) {
  TempDir db, src;
  put(src, "t/a", "shared apple\n");
  put(src, "t/b", "shared banana\n");
  const std::string t = realDir(src.path()) + "/t";
  ASSERT_EQ(add({"-q", "-C", db.path(), "-r", t}).status, 0);
  const std::string before = db.read(NAMESFILE);
  ASSERT_EQ(system(("touch -d '2001-02-03 04:05:06' " + t + "/a").c_str()), 0);
  SplitRunResult r = add({"-C", db.path(), "-r", t});
  ASSERT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged 2,")) << r.err;
  std::string names = db.read(NAMESFILE);
  ASSERT_EQ(names.size(), before.size());  // rewritten in place
  const size_t at = recordAt(names, 0);
  ASSERT_NE(names.substr(at + NAMES_MTIME_AT, 16), before.substr(at + NAMES_MTIME_AT, 16));
  names.replace(at + NAMES_COMMIT_CHECK_AT, 4, before.substr(at + NAMES_COMMIT_CHECK_AT, 4));
  db.write(NAMESFILE, names);
  r = runWithArgs("/", "", {"-C", db.path()}, kCheck);
  EXPECT_EQ(r.status, 1) << r.out;
  r = runWithArgs("/", "", {"-C", db.path()}, kRebuild);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = runWithArgs("/", "", {"-C", db.path(), "--deep"}, kCheck);
  EXPECT_EQ(r.status, 0) << r.out;
  r = add({"-C", db.path(), "-r", t});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged 2,")) << r.err;  // by its hash
  std::vector<std::string> now = listed(db, t, "shared");
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::string>{"a", "b"}));
  r = add({"-C", db.path(), "-r", t});
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged 2, removed 0,")) << r.err;
}

// --forget removes the documents named, files or not, and refuses a name
// the catalogue does not hold; --prune removes a listed path that is gone,
// which without it is refused as missing. A removal record that names no
// document of its path is damage the checker reports.
TEST(Tree, ForgetAndPruneRemoveByName) {
  TempDir db, src;
  put(src, "t/a", "shared apple\n");
  put(src, "t/b", "shared banana\n");
  put(src, "t/sub/c", "shared cherry\n");
  put(src, "t/sub/d", "shared date\n");
  const std::string t = realDir(src.path()) + "/t";
  ASSERT_EQ(add({"-q", "-C", db.path(), "-r", t}).status, 0);
  SplitRunResult r = add({"-C", db.path(), "--forget", t + "/a", t + "/nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("wordindex-add: " + t + "/nothing: the catalogue holds no document of this name, "
                                "not inserted\nwordindex-add: inserted 0 (0 compressed), unchanged 0, removed 1,"))
      << r.err;
  EXPECT_EQ(listed(db, t, "shared"), (std::vector<std::string>{"b", "sub/c", "sub/d"}));
  EXPECT_TRUE(src.exists("t/a"));
  r = add({"-C", db.path(), "-r", "--forget", t + "/sub"});  // -r: what is below it
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listed(db, t, "shared"), (std::vector<std::string>{"b"}));
  r = add({"-q", "-C", db.path(), "-r", t});  // the files are there: inserted again
  EXPECT_EQ(listed(db, t, "shared"), (std::vector<std::string>{"b", "a", "sub/c", "sub/d"}));

  fs::remove(src.file("t/b"));
  r = add({"-C", db.path(), t + "/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(listed(db, t, "banana"), (std::vector<std::string>{"b"}));
  r = add({"-C", db.path(), "--prune", t + "/b", t + "/a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged 1, removed 1,")) << r.err;
  EXPECT_EQ(listed(db, t, "banana"), std::vector<std::string>{});
  EXPECT_EQ(runWithArgs("/", "", {"-C", db.path()}, kCheck).status, 0);

  // The last record is the removal of b: its document field made another's.
  std::string names = db.read(NAMESFILE);
  const Catalogue c = catalogueOf(db);
  ASSERT_EQ(c.removals.size(), 4u);
  const int64_t last = c.removalsAt.back();
  names.replace(static_cast<size_t>(last + NAMES_REPLACES_AT), 8, le64(c.records[0].offset));
  reseal(names, static_cast<size_t>(last));
  db.write(NAMESFILE, names);
  r = runWithArgs("/", "", {"-C", db.path()}, kCheck);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("NAMESFILE: the removal record of \"" + t + "/b\" names document " +
                       std::to_string(c.records[0].offset) + ", which no record of that path holds"),
            std::string::npos)
      << r.out;
}

// Files of one word each, f0000 to f(n-1), and their catalogued paths.
std::vector<std::string> manyFiles(const TempDir& src, int n, const std::string& word) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; i++) {
    char name[16];
    snprintf(name, sizeof name, "f%04d", i);
    src.write(name, word + " " + name + "\n");
    paths.push_back(realDir(src.path()) + "/" + name);
  }
  return paths;
}

// A search and a check started while wordindex-add holds the lock wait for
// the end of its batch and run between two batches: the search answers
// (status 0, never 2) with the files of whole batches, the first ones in
// order; the check finds the database sound.
TEST(Tree, SearchAndCheckRunBetweenBatches) {
  TempDir db, src;
  const std::vector<std::string> paths = manyFiles(src, 2000, "common");
  Started writer(kAdd, {"-q", "-C", db.path(), "-r", src.path()}, "/", true);
  std::unique_ptr<Started> search, check;
  bool bothEndedDuringTheRun = false;
  int pauses = 0;
  writer.drive([&](const std::string&) {
    if (++pauses == 5) {  // inside the first batch: the lock is held
      search = std::make_unique<Started>(kSearch, std::vector<std::string>{"-C", db.path(), "common"});
      check = std::make_unique<Started>(kCheck, std::vector<std::string>{"-C", db.path()});
    }
    if (search && !bothEndedDuringTheRun) {
      bothEndedDuringTheRun = search->ended() && check->ended();
      if (!bothEndedDuringTheRun) usleep(2000);  // the batch's time passes, and it ends
    }
  });
  EXPECT_EQ(writer.status(), 0) << writer.err();
  ASSERT_TRUE(search);
  EXPECT_TRUE(bothEndedDuringTheRun);
  EXPECT_EQ(search->status(), 0) << search->err();
  EXPECT_EQ(search->err(), "");  // EXACTFILE held every document the catalogue named
  std::vector<std::string> listed;
  const std::string out = search->out();
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    listed.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(listed.size(), 5u);
  ASSERT_LT(listed.size(), paths.size());
  EXPECT_EQ(listed, std::vector<std::string>(paths.begin(), paths.begin() + listed.size()));
  EXPECT_EQ(check->status(), 0) << check->out() << check->err();
  EXPECT_NE(check->out().find("no problems found"), std::string::npos);
}

// Another wordindex-add that inserts between two batches of a first one:
// each opens the files again once it has the lock back, so neither writes
// over the other's documents, and every file is there once, whole.
TEST(Tree, AnotherWriterBetweenBatches) {
  TempDir db, first, second;
  const std::vector<std::string> a = manyFiles(first, 600, "alpha");
  const std::vector<std::string> b = manyFiles(second, 30, "beta");
  Started writer(kAdd, {"-q", "-C", db.path(), "-r", first.path()}, "/", true);
  std::unique_ptr<Started> other;
  bool otherEnded = false;
  int pauses = 0;
  writer.drive([&](const std::string&) {
    if (++pauses == 5)
      other = std::make_unique<Started>(kAdd, std::vector<std::string>{"-q", "--wait", "60", "-C", db.path(), "-r",
                                                                       second.path()});
    if (other && !otherEnded) {
      otherEnded = other->ended();
      if (!otherEnded) usleep(2000);
    }
  });
  EXPECT_EQ(writer.status(), 0) << writer.err();
  ASSERT_TRUE(other);
  EXPECT_TRUE(otherEnded);
  EXPECT_EQ(other->status(), 0) << other->err();
  std::set<std::string> catalogued;
  const Catalogue c = catalogueOf(db);
  const std::string text = db.read("TEXTFILE");
  for (const CatalogueRecord& r : c.records) {
    EXPECT_TRUE(catalogued.insert(r.path).second) << r.path;
    const std::string name = r.path.substr(r.path.rfind('/') + 1);
    EXPECT_EQ(text.substr(r.offset + 1, r.bytes), (r.path.starts_with(realDir(first.path())) ? "alpha " : "beta ") +
                                                      name + "\n");
  }
  EXPECT_EQ(catalogued.size(), a.size() + b.size());
  SplitRunResult r = runWithArgs("/", "", {"-C", db.path(), "--deep"}, kCheck);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("EXACTFILE: documents " + std::to_string(a.size() + b.size()) + ","), std::string::npos);
  r = runWithArgs("/", "", {"-C", db.path(), "-c", "beta"}, kSearch);
  EXPECT_EQ(r.out, std::to_string(b.size()) + "\n");
  EXPECT_EQ(r.err, "");  // answered from EXACTFILE
}

}  // namespace
