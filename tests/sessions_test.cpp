// Sessions on one directory, one after another, with the catalogue in every
// state it can be left in: after a session ended by the page-too-big stop or
// killed in the middle of an insertion, with TEXTFILE removed or emptied, with
// NAMESFILE damaged, unreadable, unwritable or impossible to create. The
// interactive program must do what it did before there was a catalogue:
// each session runs beside a twin directory from which NAMESFILE is removed
// before every session (so that no catalogue can have a say there), and the
// two agree on standard output, exit status and the three files; TEXTFILE
// is also held to the documents inserted, and each insertion's reply to the
// plain one. Then the catalogue's state, the checker's verdict, and the
// README's recovery: every document found under its words (the deep check)
// and every name right.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogueEdit.h"
#include "harness.h"
#include "ops.h"

namespace {

const std::string kCheck = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-check";
const std::string kRebuild = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild";
const char* const kFiles[] = {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE"};

std::string realDir(const std::string& dir) { return std::filesystem::canonical(dir).string(); }

// Prose of many distinct words: an insertion of many writes to fall into.
std::string prose(unsigned seed, int words) {
  std::mt19937 rng(seed);
  std::string s;
  for (int i = 0; i < words; i++) {
    int n = 3 + static_cast<int>(rng() % 9);
    for (int k = 0; k < n; k++) s += static_cast<char>('a' + rng() % 26);
    s += i % 12 == 11 ? '\n' : ' ';
  }
  return s;
}

// Words of 90 to 99 letters: with a page of 256 bytes a split leaves a half
// too big for its page.
std::string longWords(int words) {
  std::mt19937 rng(3);
  std::string s;
  for (int i = 0; i < words; i++) {
    int n = 90 + static_cast<int>(rng() % 10);
    for (int k = 0; k < n; k++) s += static_cast<char>('a' + rng() % 10);
    s += ' ';
  }
  return s;
}

// The same sessions in `d`, where the catalogue is kept (and troubled), and
// in `twin`, where NAMESFILE is removed before each session.
class Pair {
 public:
  Pair(const std::string& parms, bool unprivileged) : unprivileged_(unprivileged) {
    for (const TempDir* t : {&d, &twin}) t->write("parms", parms);
    chmod(in.path().c_str(), 0755);
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"a", "The cat sat on the mat.\n"},
             {"b", "Dogs chase cats around the garden.\n"},
             {"c", prose(5, 3000)},
             {"long", longWords(60)}}) {
      in.write(name, text);
      chmod(in.file(name).c_str(), 0644);
      inputs_[in.file(name)] = text;
    }
  }

  TempDir d, twin, in;
  std::string err;          // standard error of d's sessions
  std::string skipped;      // why the case cannot run here, or ""

  std::string input(const std::string& name) const { return in.file(name); }

  // One session on both: each insertion's reply is the plain one (unless
  // the session stops in it), and both directories agree after it.
  void session(const std::string& commands, int status) {
    unlink(twin.file(NAMESFILE).c_str());
    RunResult a, b;
    if (!run(d, commands, &a, &err) || !run(twin, commands, &b, nullptr)) return;
    SCOPED_TRACE("session \"" + commands + "\"");
    EXPECT_EQ(a.status, status) << a.out.substr(a.out.size() > 300 ? a.out.size() - 300 : 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.status, b.status);
    for (const char* f : kFiles) EXPECT_EQ(d.read(f), twin.read(f)) << f;
    std::vector<std::string> parts = replies(a.out);
    size_t at = 0, command = 0;
    for (size_t next; (next = commands.find('\n', at)) != std::string::npos; at = next + 1, command++) {
      const std::string line = commands.substr(at, next - at);
      if (!line.starts_with("i ") || command + 1 >= parts.size()) continue;
      const std::string reply = "\tgive input file name: \n*** Inserting " + line.substr(2) + "\n";
      if (command + 2 < parts.size() || status == 0) {
        EXPECT_EQ(parts[command + 1], reply);
      }
      text_ += static_cast<char>(TAG) + inputs_.at(line.substr(2));
    }
    EXPECT_EQ(d.read("TEXTFILE"), text_) << "TEXTFILE is not the documents inserted";
  }

  // A session of d ended abruptly in the middle of inserting `name` (half of
  // its writes made); the twin is given the three files it left.
  void crashDuring(const std::string& name) {
    long writes = 0;
    for (long n = 1; writes == 0; n *= 2) {  // the insertion's writes, counted on a copy
      TempDir copy;
      std::filesystem::copy(d.path(), copy.path(), std::filesystem::copy_options::recursive);
      if (crashedSession(copy.path(), name, n) != 99) writes = n;  // bounds it from above
    }
    long lo = 1, hi = writes;
    while (lo < hi) {
      const long mid = lo + (hi - lo) / 2;
      TempDir copy;
      std::filesystem::copy(d.path(), copy.path(), std::filesystem::copy_options::recursive);
      if (crashedSession(copy.path(), name, mid) == 99)
        lo = mid + 1;
      else
        hi = mid;
    }
    ASSERT_GT(lo, 20) << "too few writes to fall into";
    ASSERT_EQ(crashedSession(d.path(), name, lo / 2), 99);
    for (const char* f : kFiles) twin.write(f, d.read(f));
    const std::string text = d.read("TEXTFILE");
    ASSERT_TRUE(text.starts_with(text_ + static_cast<char>(TAG)));
    text_ = text;
  }

  // TEXTFILE as the documents inserted make it; reset when it is removed.
  void textRemoved() { text_.clear(); }

  // The README's recovery: the check, then on status 1 the rebuild (with
  // `parms` first when given) and the check again. Returns the first check's
  // output.
  std::string recover(const std::string& parms = "") {
    RunResult first = runIn(d.path(), "", kCheck);
    EXPECT_NE(first.status, 2) << first.out;
    if (first.status == 1) {
      if (!parms.empty()) d.write("parms", parms);
      RunResult rebuilt = runIn(d.path(), "", kRebuild);
      EXPECT_EQ(rebuilt.status, 0) << rebuilt.out;
    }
    RunResult deep = runIn(d.path(), "", kCheck, "--deep");  // every document under each of its words
    EXPECT_EQ(deep.status, 0) << deep.out;
    return first.out;
  }

  // Every committed record names the file its document came from, at that
  // document's offset and with its length; returns the records.
  Catalogue names() const {
    Catalogue c;
    std::string error;
    EXPECT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
    const std::string text = d.read("TEXTFILE");
    const std::string dir = realDir(in.path()) + "/";
    for (const CatalogueRecord& r : c.records) {
      auto it = r.path.starts_with(dir) ? inputs_.find(in.file(r.path.substr(dir.size()))) : inputs_.end();
      EXPECT_NE(it, inputs_.end()) << r.path;
      if (it == inputs_.end()) continue;
      EXPECT_LT(r.offset, static_cast<TEXTPTR>(text.size()));
      if (r.offset >= static_cast<TEXTPTR>(text.size())) continue;
      EXPECT_EQ(text[static_cast<size_t>(r.offset)], TAG);
      const std::string doc = text.substr(static_cast<size_t>(r.offset) + 1, static_cast<size_t>(r.bytes));
      EXPECT_TRUE(it->second.starts_with(doc) && static_cast<int64_t>(doc.size()) == r.bytes) << r.path;
    }
    return c;
  }

 private:
  bool run(const TempDir& t, const std::string& commands, RunResult* r, std::string* errOut) {
    if (!skipped.empty()) return false;
    if (!unprivileged_) {
      SplitRunResult s = runWithArgs(t.path(), commands, {});
      *r = {s.out, s.status};
      if (errOut) *errOut += s.err;
      return true;
    }
    MaybeRun m = runUnprivileged(t.path(), commands, dirMode, {}, WORDINDEX_BIN, true);
    if (!m) {
      skipped = m.whyNot;
      return false;
    }
    *r = *m.run;
    if (errOut) *errOut += m.err;
    return true;
  }

  // A session inserting one file in a child process that ends abruptly
  // after its n-th write: 99 when it was so ended, 0 when it finished.
  static int crashedSession(const std::string& dir, const std::string& file, long n) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir.c_str()) != 0) _exit(120);
      setparms();
      dbopen();
      Stream::crashAfterWrites(n);
      insert(file.c_str());
      dbclose();
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  bool unprivileged_;
  std::map<std::string, std::string> inputs_;  // path -> contents
  std::string text_;

 public:
  mode_t dirMode = 0777;  // of d and twin for an unprivileged session
};

struct Case {
  const char* what;
  const char* parms;
  bool unprivileged;  // sessions as a user whom the permission bits bind
  std::function<void(Pair&)> sessions;
  // d's standard error over all sessions, with DIR for d's real path and @
  // for the offset noted by the sessions.
  std::string err;
  std::function<void(Pair&)> then;  // the catalogue's state, the verdict, the recovery, the names
};

std::string relative(std::string s, const Pair& p) {
  for (const std::string& dir : {realDir(p.d.path()), p.d.path()})
    for (size_t at; (at = s.find(dir)) != std::string::npos;) s.replace(at, dir.size(), "DIR");
  return s;
}

TEST(Sessions, TheCatalogueNeverChangesWhatTheProgramDoes) {
  TEXTPTR noted = -1;  // an offset a case's sessions note for its checks
  const std::vector<Case> cases = {
      {"page-too-big stop, then a session that inserts", "256 2\n", false,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\ni " + p.input("long") + "\ni " + p.input("b") + "\nx\n", 254);
         noted = static_cast<TEXTPTR>(p.d.read("TEXTFILE").find(static_cast<char>(TAG), 1));
         p.session("i " + p.input("b") + "\ni " + p.input("a") + "\ns cat\nx\n", 0);
       },
       "wordindex: an earlier insertion did not finish (document @): until the recovery of the README "
       "(wordindex-check, then wordindex-rebuild) the index may lack words of it\n",
       [&](Pair& p) {
         Catalogue c = p.names();
         ASSERT_EQ(c.unfinished.size(), 1u);
         EXPECT_EQ(c.unfinished[0].offset, noted);  // kept, with the later records after it
         EXPECT_EQ(c.records.size(), 3u);
         const std::string verdict = relative(p.recover("1024 2\n"), p);  // 256 stops the rebuild too
         EXPECT_NE(verdict.find("NAMESFILE: the insertion of \"" + realDir(p.in.path()) + "/long\" (document " +
                                std::to_string(noted) + ") did not finish"),
                   std::string::npos)
             << verdict;
         EXPECT_EQ(p.names().records.size(), 4u);
       }},
      {"killed in the middle of an insertion, then a session that inserts", "1024 2\n", false,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\nx\n", 0);
         noted = static_cast<TEXTPTR>(p.d.read("TEXTFILE").size());
         p.crashDuring(p.input("c"));
         p.session("i " + p.input("b") + "\ni " + p.input("a") + "\nx\n", 0);
       },
       "wordindex: an earlier insertion did not finish (document @): until the recovery of the README "
       "(wordindex-check, then wordindex-rebuild) the index may lack words of it\n",
       [&](Pair& p) {
         Catalogue c = p.names();
         ASSERT_EQ(c.unfinished.size(), 1u);
         EXPECT_EQ(c.unfinished[0].offset, noted);
         const std::string verdict = p.recover();
         EXPECT_NE(verdict.find("TEXTFILE document " + std::to_string(noted) + ": "), std::string::npos) << verdict;
         EXPECT_NE(verdict.find("(document " + std::to_string(noted) + ") did not finish"), std::string::npos);
         c = p.names();
         EXPECT_EQ(c.records.size(), 4u);
         EXPECT_TRUE(c.unfinished.empty());
       }},
      {"TEXTFILE removed between two sessions, NAMESFILE kept", "1024 2\n", false,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\ni " + p.input("b") + "\nx\n", 0);
         for (const TempDir* t : {&p.d, &p.twin}) unlink(t->file("TEXTFILE").c_str());
         p.textRemoved();
         p.session("i " + p.input("b") + "\nS cat\nx\n", 0);
       },
       "wordindex: NAMESFILE did not match this database (it records document 0 of 24 bytes, but TEXTFILE ends "
       "at 0; TEXTFILE was removed or replaced): it is now NAMESFILE.stale-1, and a new catalogue begins with "
       "the next insertion\n",
       [&](Pair& p) {
         EXPECT_TRUE(p.d.exists("NAMESFILE.stale-1"));
         Catalogue c = p.names();
         EXPECT_EQ(c.start, 0);
         EXPECT_EQ(c.records.size(), 1u);
         p.recover();  // the index still lists the removed documents: rebuilt
         EXPECT_EQ(p.names().records.size(), 1u);
       }},
      {"TEXTFILE and NAMESFILE removed between two sessions", "1024 2\n", false,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\ni " + p.input("b") + "\nx\n", 0);
         for (const TempDir* t : {&p.d, &p.twin}) unlink(t->file("TEXTFILE").c_str());
         unlink(p.d.file(NAMESFILE).c_str());
         p.textRemoved();
         p.session("i " + p.input("b") + "\nS cat\nx\n", 0);
       },
       "",
       [&](Pair& p) {
         EXPECT_EQ(p.names().records.size(), 1u);
         p.recover();
       }},
      {"TEXTFILE emptied: the check names the catalogue, the next session sets it aside", "1024 2\n", false,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\ni " + p.input("b") + "\nx\n", 0);
         for (const TempDir* t : {&p.d, &p.twin}) t->write("TEXTFILE", "");
         p.textRemoved();
         RunResult check = runIn(p.d.path(), "", kCheck);
         EXPECT_EQ(check.status, 1);
         EXPECT_NE(check.out.find("NAMESFILE does not match TEXTFILE: it records document 0 of 24 bytes, but "
                                  "TEXTFILE ends at 0; it is of another TEXTFILE (one removed or replaced) or "
                                  "damaged"),
                   std::string::npos)
             << check.out;
         p.session("i " + p.input("a") + "\nx\n", 0);
       },
       "wordindex: NAMESFILE did not match this database (it records document 0 of 24 bytes, but TEXTFILE ends "
       "at 0; TEXTFILE was removed or replaced): it is now NAMESFILE.stale-1, and a new catalogue begins with "
       "the next insertion\n",
       [&](Pair& p) {
         EXPECT_EQ(p.names().records.size(), 1u);
         p.recover();
       }},
      {"NAMESFILE damaged", "1024 2\n", false,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\nx\n", 0);
         std::string names = p.d.read(NAMESFILE);
         names[0] = 'X';
         p.d.write(NAMESFILE, names);
         p.session("i " + p.input("b") + "\ni " + p.input("a") + "\nx\n", 0);
         EXPECT_EQ(p.d.read(NAMESFILE), names);  // left for the recovery to see
       },
       "wordindex: NAMESFILE is damaged: it does not begin with the catalogue's mark \"NAMESFL2\" (nor the older "
       "\"NAMESFL1\"); the documents of "
       "this session are inserted without a name\n",
       [&](Pair& p) {
         EXPECT_NE(p.recover().find("NAMESFILE is damaged"), std::string::npos);
         EXPECT_TRUE(p.d.exists("NAMESFILE.damaged-1"));  // kept by the rebuild beside the new one
         Catalogue c = p.names();  // which keeps the record read past the damaged header
         EXPECT_EQ(c.start, 0);
         EXPECT_EQ(c.records.size(), 1u);
       }},
      {"NAMESFILE unreadable", "1024 2\n", true,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\nx\n", 0);
         chmod(p.d.file(NAMESFILE).c_str(), 0200);
         p.session("i " + p.input("b") + "\ni " + p.input("a") + "\nx\n", 0);
         chmod(p.d.file(NAMESFILE).c_str(), 0644);
       },
       "wordindex: cannot open NAMESFILE: Permission denied; the documents of this session are inserted without "
       "a name\n",
       [&](Pair& p) {
         EXPECT_EQ(p.names().records.size(), 1u);
         EXPECT_NE(p.recover().find("(inserted without a record) 2"), std::string::npos);
       }},
      {"NAMESFILE unwritable", "1024 2\n", true,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\nx\n", 0);
         chmod(p.d.file(NAMESFILE).c_str(), 0444);
         p.session("i " + p.input("b") + "\nx\n", 0);
         chmod(p.d.file(NAMESFILE).c_str(), 0644);
         p.session("i " + p.input("a") + "\nx\n", 0);
       },
       "wordindex: cannot open NAMESFILE for writing: Permission denied; the documents of this session are "
       "inserted without a name\n",
       [&](Pair& p) {
         EXPECT_EQ(p.names().records.size(), 2u);
         EXPECT_NE(p.recover().find("(inserted without a record) 1"), std::string::npos);
       }},
      {"NAMESFILE unwritable, its last record of an insertion stopped before its document", "1024 2\n", true,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\nx\n", 0);
         const std::string path = realDir(p.in.path()) + "/b";  // as a stop before the TAG leaves it
         p.d.write(NAMESFILE, p.d.read(NAMESFILE) +
                                  recordBytes(makeRecord(static_cast<int64_t>(p.d.read("TEXTFILE").size()), 35, -1, path)));
         chmod(p.d.file(NAMESFILE).c_str(), 0444);
         p.session("i " + p.input("b") + "\nx\n", 0);
       },
       "wordindex: cannot open NAMESFILE for writing: Permission denied; its last record, of an insertion that "
       "never wrote its document, would name the next document wrongly: it is now NAMESFILE.stale-1, and a new "
       "catalogue begins with the next insertion\n",
       [&](Pair& p) {
         Catalogue c = p.names();
         ASSERT_EQ(c.records.size(), 1u);
         EXPECT_EQ(c.start, 25);
         EXPECT_TRUE(c.unfinished.empty());
         p.recover();
       }},
      {"NAMESFILE cannot be created", "1024 2\n", true,
       [&](Pair& p) {
         p.session("i " + p.input("a") + "\nx\n", 0);
         unlink(p.d.file(NAMESFILE).c_str());
         p.dirMode = 0555;
         p.session("i " + p.input("b") + "\nx\n", 0);
         p.dirMode = 0777;
         p.session("i " + p.input("a") + "\nx\n", 0);
       },
       "wordindex: cannot create NAMESFILE: Permission denied; the documents of this session are inserted without "
       "a name\n",
       [&](Pair& p) {
         Catalogue c = p.names();
         EXPECT_EQ(c.records.size(), 1u);
         EXPECT_EQ(c.start, c.records[0].offset);
         EXPECT_NE(p.recover().find("documents without a name (older than the catalogue) 2"), std::string::npos);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Pair p(k.parms, k.unprivileged);
    noted = -1;
    k.sessions(p);
    if (!p.skipped.empty()) {
      printf("[ skipped  ] %s: %s\n", k.what, p.skipped.c_str());
      continue;
    }
    std::string want = k.err;
    if (size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, std::to_string(noted));
    EXPECT_EQ(relative(p.err, p), want);
    k.then(p);
  }
}

}  // namespace
