// wordindex-add as a user runs it: the same files as "i" gives them, names
// of any bytes, each refusal with its reason and the run going on, unchanged
// files skipped, changed ones replacing their older version, its options,
// exit statuses and stops.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "catalogueEdit.h"
#include "harness.h"
#include "ops.h"

namespace {

const std::string kAdd = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-add";
const std::string kCheck = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-check";

struct Ran {
  std::string out, err;
  int status;
};

// Runs wordindex-add with `args` in `cwd`, standard input from `input`.
// `signal`, when given, is sent to it once it has run for `delayUs`.
Ran add(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = "",
        int sig = 0, const std::string& growing = "") {
  TempDir io;
  io.write("in", input);
  const std::string in = io.file("in"), out = io.file("out"), err = io.file("err");
  std::vector<std::string> argv = {kAdd};
  argv.insert(argv.end(), args.begin(), args.end());
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(120);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    char* const env[] = {nullptr};
    execve(kAdd.c_str(), a.data(), env);
    _exit(121);
  }
  if (sig) {
    // The signal goes once the file `growing` has grown (the run is under
    // way, past its start-up), or when the run has ended already.
    struct stat st0 {};
    stat(growing.c_str(), &st0);
    for (int waited = 0; waited < 20000; waited++) {
      struct stat st {};
      if (stat(growing.c_str(), &st) == 0 && st.st_size > st0.st_size) break;
      siginfo_t ended {};
      if (waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) break;
      usleep(1000);
    }
    kill(pid, sig);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {io.read("out"), io.read("err"), WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)};
}

const std::vector<std::string> kIndexFiles = {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE"};
const std::vector<std::string> kAllFiles = {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE", NAMESFILE, "EXACTFILE"};

std::string files(const TempDir& d, const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += n + ":" + hex(d.read(n)) + "\n";
  return s;
}

// Prose of a few hundred words: repeated, capitalised and common words,
// words of up to 14 letters, so that small pages split and lists move.
std::string prose(std::mt19937_64& rng, int words) {
  std::string s;
  for (int w = 0; w < words; w++) {
    std::string word;
    for (int n = 3 + static_cast<int>(rng() % 12); n > 0; n--) word += static_cast<char>('a' + rng() % 8);
    if (rng() % 9 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    if (rng() % 11 == 0) word = "the";
    s += word + (rng() % 10 == 0 ? ".\n" : " ");
  }
  return s;
}

// The three files after wordindex-add equal those of "i" on the same files in
// the same order; "i" names each file from the directory it runs in.
TEST(Add, GivesTheFilesThatIGives) {
  std::mt19937_64 rng(1515);
  TempDir byI, byAdd;
  std::vector<std::string> names;
  std::string script;
  for (int i = 0; i < 30; i++) {
    names.push_back("f" + std::to_string(i));
    const std::string text = i == 5 ? "" : prose(rng, 20 + static_cast<int>(rng() % 300));
    byI.write(names.back(), text);
    script += "i " + names.back() + "\n";
  }
  script += "i f3\n";  // a file given again is a document again for i
  for (const char* parms : {"128 1.5\n", "1024 2\n"}) {
    SCOPED_TRACE(parms);
    for (const std::string& f : kAllFiles) unlink(byI.file(f).c_str()), unlink(byAdd.file(f).c_str());
    byI.write("parms", parms);
    byAdd.write("parms", parms);
    ASSERT_EQ(runIn(byI.path(), script + "x\n").status, 0);
    std::vector<std::string> args = {"-q", "-C", byAdd.path()};
    for (const std::string& n : names) args.push_back(byI.file(n));
    args.push_back("--again");
    args.push_back(byI.file("f3"));
    Ran r = add("/", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(files(byAdd, kIndexFiles), files(byI, kIndexFiles));
    Catalogue c = catalogueOf(byI);
    ASSERT_EQ(c.records.size(), names.size() + 1);
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(c.records[i].path, realDir(byI.path()) + "/" + names[i]);
    EXPECT_EQ(c.records.back().replaces, c.records[3].offset);
    Catalogue a = catalogueOf(byAdd);
    ASSERT_EQ(a.records.size(), c.records.size());
    for (size_t i = 0; i < a.records.size(); i++) {
      EXPECT_EQ(a.records[i].path, c.records[i].path);
      EXPECT_EQ(a.records[i].words, c.records[i].words);
      EXPECT_EQ(a.records[i].bytes, c.records[i].bytes);
    }
  }
}

// An insertion that reaches a page too big for the page size ends the run
// with status 2: the insertion's message and the summary on standard error,
// nothing on standard output, and the files as "i" of the same files leaves
// them when the same end stops it.
TEST(Add, PageTooBigEndsTheRunWithTheFilesAsIAfterTheSameEnd) {
  TempDir byI, byAdd;
  std::string script;
  std::vector<std::string> args = {"-q", "-C", byAdd.path()};
  for (const std::string& w : {std::string("b"), std::string("c"), std::string("d"), std::string("e"),
                               std::string(99, 'p'), std::string(99, 'q'), std::string(99, 'r'), std::string(99, 's')}) {
    const std::string name = std::string(1, w[0]);
    byI.write(name, w + "\n");
    script += "i " + name + "\n";
    args.push_back(byI.file(name));
  }
  byI.write("parms", "450 2\n");
  byAdd.write("parms", "450 2\n");
  RunResult i = runIn(byI.path(), script + "x\n");
  ASSERT_EQ(i.status, 254);
  ASSERT_NE(i.out.find("FlushPage: page 2 too big: 469 bytes\nexecution aborted\n"), std::string::npos);
  Ran r = add("/", args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "FlushPage: page 2 too big: 469 bytes\nexecution aborted\n");
  EXPECT_EQ(files(byAdd, {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE", NAMESFILE}),
            files(byI, {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE", NAMESFILE}));
}

// Names with blanks and newlines and a path of 300 characters, given as
// arguments, one a line or NUL-separated, come back exactly.
TEST(Add, NamesOfAnyBytesRoundTrip) {
  TempDir db, src;
  db.write("parms", "1024 2\n");
  std::string deep = "long";
  mkdir(src.file(deep).c_str(), 0755);
  while (src.file(deep).size() < 290) {
    deep += "/" + std::string(50, 'd');
    mkdir(src.file(deep).c_str(), 0755);
  }
  const std::vector<std::string> names = {"with blank", " lead and trail ", "new\nline", "-dash", deep + "/end",
                                          "tab\there", "x\xff\x01y"};
  for (size_t i = 0; i < names.size(); i++) src.write(names[i], "word" + std::string(i + 1, 'a'));
  const std::string base = realDir(src.path()) + "/";
  EXPECT_GE((base + names[4]).size(), 300u);
  struct Way {
    const char* what;
    std::vector<std::string> args;
    std::string input;
  };
  std::string nulList, lineList;
  for (const std::string& n : names) nulList += n + '\0';
  for (const std::string& n : names)
    if (n.find('\n') == std::string::npos) lineList += n + "\n";
  std::vector<std::string> argList = {"-C", db.path(), "--"};
  argList.insert(argList.end(), names.begin(), names.end());
  const std::vector<Way> ways = {
      {"arguments", argList, ""},
      {"-0 from standard input", {"-C", db.path(), "-0"}, nulList},
      {"--from - one a line", {"-C", db.path(), "--from", "-"}, lineList},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    for (const std::string& f : kAllFiles) unlink(db.file(f).c_str());
    Ran r = add(src.path(), w.args, w.input);
    EXPECT_EQ(r.status, 0) << r.err;
    Catalogue c = catalogueOf(db);
    std::vector<std::string> want, got;
    for (const std::string& n : names)
      if (w.input != lineList || n.find('\n') == std::string::npos) want.push_back(base + n);
    for (const CatalogueRecord& rec : c.records) got.push_back(rec.path);
    EXPECT_EQ(got, want);
  }
}

// Each refusal names the file and its reason, leaves the four files as they
// were, and the run goes on with the next path.
TEST(Add, EachRefusalLeavesTheFilesAndTheRunGoesOn) {
  TempDir db, src;
  db.write("parms", "1024 2\n");
  src.write("first", "alpha beta");
  src.write("good", "gamma delta");
  ASSERT_EQ(add(src.path(), {"-C", db.path(), "first"}).status, 0);
  src.write("nul", std::string("text\0more", 9));
  src.write("tag", "text \x16 more");
  src.write("secret", "hidden words");
  chmod(src.file("secret").c_str(), 0);
  mkdir(src.file("dir").c_str(), 0755);
  mkfifo(src.file("fifo").c_str(), 0644);
  const std::string dbFiles = files(db, kAllFiles);
  struct Case {
    std::string path, reason;
    bool skipped = false;  // not text: named with -v only, status 0
  };
  std::vector<Case> cases = {
      {"missing", "No such file or directory"},
      {"nul", "binary: a NUL byte at offset 4", true},
      {"tag", "binary: the byte 22 at offset 5, which separates the documents of TEXTFILE", true},
      {"dir", "a directory (give -r to go into it)"},
      {"fifo", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {db.file("TEXTFILE"), "one of the database files"},
      {db.file(NAMESFILE), "one of the database files"},
  };
  if (geteuid() != 0) cases.push_back({"secret", "Permission denied"});  // root reads it anyway
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    const std::string shownPath = k.path[0] == '/' ? k.path : realDir(src.path()) + "/" + k.path;
    Ran r = add(src.path(), {"-C", db.path(), k.path});
    EXPECT_EQ(r.status, k.skipped ? 0 : 1);
    const std::string summary = std::string("wordindex-add: inserted 0 (0 compressed), unchanged 0, removed 0, skipped ") +
                                (k.skipped ? "1, refused 0" : "0, refused 1") + ", new keys 0, 0 bytes, " +
                                r.err.substr(r.err.rfind(", ") + 2);
    EXPECT_EQ(r.err, k.skipped ? summary : "wordindex-add: " + shownPath + ": " + k.reason + ", not inserted\n" + summary);
    if (k.skipped) {
      r = add(src.path(), {"-v", "-C", db.path(), k.path});
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.err.starts_with("wordindex-add: " + shownPath + ": " + k.reason + ", skipped\n")) << r.err;
    }
    EXPECT_EQ(files(db, kAllFiles), dbFiles);
  }
  // All of them before a good file: it is inserted as it would be alone.
  TempDir alone;
  alone.write("parms", "1024 2\n");
  ASSERT_EQ(add(src.path(), {"-q", "-C", alone.path(), "first", "good"}).status, 0);
  std::vector<std::string> args = {"-q", "-C", db.path()};
  for (const Case& k : cases) args.push_back(k.path);
  args.push_back("good");
  Ran r = add(src.path(), args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
            std::count_if(cases.begin(), cases.end(), [](const Case& k) { return !k.skipped; }))
      << r.err;
  EXPECT_EQ(files(db, kAllFiles), files(alone, kAllFiles));
}

// -r walks a tree in byte order of the names, depth first, past symbolic
// links; a second run inserts nothing; a changed file is inserted again and
// replaces its older version; --again inserts an unchanged one.
TEST(Add, TreesUnchangedAndChangedFiles) {
  TempDir db, src;
  db.write("parms", "1024 2\n");
  for (const char* d : {"t", "t/B", "t/a", "t/a/z"}) mkdir(src.file(d).c_str(), 0755);
  for (const char* f : {"t/b", "t/a b", "t/B/x", "t/a/z/q", "t/a/y", "t/_", "t/\xc3\xa9"}) src.write(f, f);
  ASSERT_EQ(symlink("b", src.file("t/link").c_str()), 0);
  ASSERT_EQ(symlink("a", src.file("t/dirlink").c_str()), 0);
  const std::string t = realDir(src.path()) + "/t/";
  const std::vector<std::string> order = {"B/x", "_", "a/y", "a/z/q", "a b", "b", "\xc3\xa9"};

  Ran r = add(src.path(), {"-r", "-C", db.path(), "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  Catalogue c = catalogueOf(db);
  ASSERT_EQ(c.records.size(), order.size());
  for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(c.records[i].path, t + order[i]);

  const std::string before = files(db, kAllFiles);
  r = add(src.path(), {"-r", "-C", db.path(), "t", "t/b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged 8, removed 0, skipped 0, refused 0, new keys 0, 0 bytes,")) << r.err;
  EXPECT_EQ(files(db, kAllFiles), before);

  src.write("t/a/y", "changed text");  // another size
  // Another time: on other bytes of the same size (b) the file is changed;
  // on the same bytes (_) it is unchanged, and its new time is recorded.
  auto later = [&](const char* f) {
    struct stat st;
    ASSERT_EQ(stat(src.file(f).c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, src.file(f).c_str(), times, 0), 0);
  };
  src.write("t/b", "t/c");
  later("t/b");
  later("t/_");
  r = add(src.path(), {"-r", "-C", db.path(), "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 2 (0 compressed), unchanged 5,")) << r.err;
  struct stat underscore;
  ASSERT_EQ(stat(src.file("t/_").c_str(), &underscore), 0);
  EXPECT_EQ(catalogueOf(db).records[1].mtimeSec, underscore.st_mtim.tv_sec);
  r = add(src.path(), {"--again", "-C", db.path(), "t/_"});
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 1 (0 compressed), unchanged 0,")) << r.err;
  c = catalogueOf(db);
  ASSERT_EQ(c.records.size(), order.size() + 3);
  const CatalogueRecord &y = c.records[7], &b = c.records[8], &again = c.records[9];
  EXPECT_EQ(y.path, t + "a/y");
  EXPECT_EQ(y.replaces, c.records[2].offset);
  EXPECT_EQ(y.bytes, 12);
  EXPECT_EQ(b.path, t + "b");
  EXPECT_EQ(b.replaces, c.records[5].offset);
  EXPECT_EQ(again.replaces, c.records[1].offset);
  EXPECT_EQ(runIn(db.path(), "", kCheck).status, 0);
}

// Usage errors, a database in use and another parms are status 2, with
// nothing written; a stop signal ends the run between two documents, with
// the summary.
TEST(Add, StatusTwoAndStops) {
  TempDir db, src;
  db.write("parms", "1024 2\n");
  src.write("a", "alpha");
  ASSERT_EQ(add(src.path(), {"-q", "-C", db.path(), "a"}).status, 0);
  const std::string before = files(db, kAllFiles);
  struct Case {
    std::vector<std::string> args;
    std::string err;  // its first line
  } cases[] = {
      {{}, "wordindex-add: no path given"},
      {{"-x", "a"}, "wordindex-add: unknown option -x"},
      {{"-C"}, "wordindex-add: -C needs a directory"},
      {{"--from"}, "wordindex-add: --from needs a file"},
      {{"-C", src.file("a"), "a"}, "wordindex-add: cannot enter " + src.file("a") + ": Not a directory"},
      {{"--from", "none", "-C", db.path()}, "wordindex-add: cannot open none: No such file or directory"},
  };
  for (const Case& k : cases) {
    Ran r = add(src.path(), k.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), k.err);
  }
  Ran help = add(src.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: wordindex-add [-C DIR] [-r] [--hidden] [--exclude GLOB] [--include GLOB]\n"));
  // A usage error: why, the usage lines that begin the help, where the help is.
  const std::string synopsis = help.out.substr(0, help.out.find("Inserts each file"));
  EXPECT_EQ(add(src.path(), {"--again=1", "a"}).err,
            "wordindex-add: --again takes no value\n" + synopsis + "Try 'wordindex-add --help' for more information.\n");

  db.write("parms", "1024 1.5\n");
  Ran r = add(src.path(), {"-C", db.path(), "a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "wordindex-add: parms gives page size 1024 and growth factor 1.5, but this database was made with page "
            "size 1024 and growth factor 2 (recorded in NAMESFILE): put that parms back, or move the collection to "
            "the new one with wordindex-rebuild\n");
  db.write("parms", "1024 2\n");
  int fd = open(db.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  r = add(src.path(), {"-C", db.path(), "--again", "a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("in use by another process"), std::string::npos) << r.err;
  close(fd);
  EXPECT_EQ(files(db, kAllFiles), before);

  // Stopped at some point of a long run, or not at all: never inside a document.
  std::mt19937_64 rng(7);
  std::vector<std::string> args = {"-C", db.path()};
  for (int i = 0; i < 300; i++) {
    src.write("p" + std::to_string(i), prose(rng, 200));
    args.push_back("p" + std::to_string(i));
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    r = add(src.path(), args, "", sig, db.file("TEXTFILE"));
    EXPECT_TRUE(r.status == 128 + sig || r.status == 0) << r.status;
    EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted ")) << r.err;
    EXPECT_EQ(runIn(db.path(), "", kCheck).status, 0);
    Catalogue c = catalogueOf(db);
    EXPECT_FALSE(c.interrupted());
  }
}

}  // namespace

namespace {

// After an insertion that did not commit the run goes on, and says so
// before it starts and in its summary; a file whose newest record is the
// uncommitted one is inserted again, its record replacing that one. The
// recovery then completes the old record, and the search lists the newest.
TEST(Add, AfterAnInterruptedInsertionTheRunGoesOnAndSaysSo) {
  TempDir db, src;
  db.write("parms", "1024 2\n");
  src.write("a", "alpha one\n");
  src.write("b", "beta two\n");
  src.write("c", "gamma three\n");
  ASSERT_EQ(add(src.path(), {"-q", "-C", db.path(), "a", "b"}).status, 0);
  editCatalogue(db, [](auto& r) { unfinish(r[1]); });  // b's insertion stopped before it committed
  Ran r = add(src.path(), {"-C", db.path(), "a", "b", "c"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string note =
      "wordindex-add: an earlier insertion did not finish (document 11): until the recovery of the README "
      "(wordindex-check, then wordindex-rebuild) the index may lack words of it\n";
  EXPECT_TRUE(r.err.starts_with(note)) << r.err;
  EXPECT_NE(r.err.find("wordindex-add: inserted 2 (0 compressed), unchanged 1, removed 0, skipped 0, refused 0, "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with(" seconds, earlier insertions unfinished 1 (see wordindex-check)\n")) << r.err;
  Catalogue c = catalogueOf(db);
  ASSERT_EQ(c.unfinished.size(), 1u);
  ASSERT_EQ(c.records.size(), 3u);
  EXPECT_EQ(c.records[1].path, realDir(src.path()) + "/b");
  EXPECT_EQ(c.records[1].replaces, 11);  // the uncommitted record of b
  EXPECT_EQ(runIn(db.path(), "", kCheck).status, 1);
  EXPECT_EQ(runIn(db.path(), "", std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild").status, 0);
  EXPECT_EQ(runIn(db.path(), "", kCheck).status, 0);
  SplitRunResult found = runWithArgs(db.path(), "", {"beta"}, std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-search");
  EXPECT_EQ(found.out, realDir(src.path()) + "/b\n");
}

}  // namespace
