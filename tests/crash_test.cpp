// Crash injection: the process that ingests a workload of documents is
// ended abruptly after its N-th write, for N spread over every write of the
// workload (every single one for a short run). Whatever the stop leaves, the
// checker reports it without failing itself, or passes an index in which
// every document is complete; after the README's recovery (the rebuild when
// the check reports problems) every document that reached TEXTFILE is found
// under each of its words and carries the name of the file it came from.
// Each crash point is tried twice: recovered at once, and after a further
// session that inserts more documents behind the interrupted one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "exactindex/exactIndex.h"
#include "harness.h"
#include "ops.h"
#include "wordCutter.h"

namespace {

const std::string kRebuild = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild";
const char kParms[] = "100 1.5\n";  // keys of up to 40 letters; many splits and posting moves

std::string fileBytes(const std::string& path) {
  std::string b;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) b.append(buf, n);
    fclose(f);
  }
  return b;
}

struct KeyLess {
  bool operator()(const std::string& a, const std::string& b) const { return CompareKeys(a.c_str(), b.c_str()) == 1; }
};
using Lists = std::map<std::string, std::vector<TEXTPTR>, KeyLess>;

// A few dozen documents of generated prose. A core of popular words recurs
// in most documents (their lists move through many size classes); families
// of words share their first 7 or 8 letters; words have 3 to 12 letters, so
// that no split half can be too big for a page of 100 bytes; capitals, stop
// words, digits and one word too long for the tree are mixed in.
std::vector<std::string> makeWorkload() {
  std::mt19937_64 rng(20240611);
  auto letters = [&](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>('a' + rng() % 26);
    return s;
  };
  std::vector<std::string> popular, rare;
  for (int i = 0; i < 30; i++) popular.push_back(letters(3 + static_cast<int>(rng() % 6)));
  for (int i = 0; i < 250; i++) rare.push_back(letters(3 + static_cast<int>(rng() % 10)));
  for (int i = 0; i < 12; i++) {
    std::string stem = letters(7 + i % 2);
    for (const char* tail : {"", "s", "ing", "ed", "a", "z", "ly"}) rare.push_back(stem + tail);
  }
  std::vector<std::string> docs;
  for (int d = 0; d < 24; d++) {
    std::string text;
    for (int w = 0; w < 50; w++) {
      std::string word = rng() % 2 ? popular[rng() % popular.size()] : rare[rng() % rare.size()];
      if (rng() % 10 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      if (rng() % 15 == 0) word = rng() % 2 ? "the" : "The";
      text += word + (rng() % 8 == 0 ? ".\n" : rng() % 12 == 0 ? ", 1998 " : " ");
    }
    if (d == 7) text += "pneumonoultramicroscopicsilicovolcanoconiosis\n";
    docs.push_back(text);
  }
  return docs;
}

// The lists an index of `textfile` must hold: for each key, every document
// once per distinct word of it that is that key, in document order. Words as
// ingestion takes them: runs of letters cut to 99, stop words as read left
// out, lower-cased, too long for the tree left out.
Lists expectedLists(const std::string& textfile) {
  Lists lists;
  size_t start = 0;
  while (start < textfile.size()) {
    size_t end = textfile.find(static_cast<char>(TAG), start + 1);
    if (end == std::string::npos) end = textfile.size();
    std::set<std::string> words;
    WordCutter cutter(std::string_view(textfile).substr(start + 1, end - start - 1));
    for (CutWord w; cutter.nextWord(&w);) {
      if (iscommon(std::string(w.word()).c_str())) continue;
      if (static_cast<int64_t>(w.length) <= longestKey()) words.insert(w.lowered());
    }
    for (const std::string& w : words) lists[w].push_back(static_cast<TEXTPTR>(start));
    start = end;
  }
  return lists;
}

std::vector<TEXTPTR> storedList(const std::string& key) {
  POSTINGSPTR p = treesearch(1, key.c_str());
  if (p == NOT_FOUND) return {};
  NUMPTRS n = postingCount(p);
  std::vector<TEXTPTR> list;
  for (NUMPTRS j = 0; j < n; j++) {
    int64_t t = -1;
    fppost->readI64At(p + 8 + 8 * j, &t);
    list.push_back(t);
  }
  return list;
}

struct Comparison {
  std::set<TEXTPTR> wrong;  // documents missing from a list or listed wrongly
  bool explained = true;    // every difference is the last document's, as a stop part-way through it leaves
  int status = 0;           // of the process that made the lookups: 0 or 1, else it failed
};

// Compares the index in `dir` (sound by the checker) with what TEXTFILE
// says. The lookups run in a child process, which takes the database's lock
// and gives it back when it ends.
Comparison compareWithDocuments(const std::string& dir, const std::string& textfile) {
  int p[2];
  if (pipe(p) != 0) abort();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || chdir(dir.c_str()) != 0) _exit(120);
    const Lists expected = expectedLists(textfile);
    const TEXTPTR last = static_cast<TEXTPTR>(textfile.rfind(static_cast<char>(TAG)));
    dbopen();
    std::set<TEXTPTR> wrong;
    bool explained = true;
    for (const auto& [key, want] : expected) {
      std::vector<TEXTPTR> got = storedList(key);
      if (got == want) continue;
      // A stop part-way through the last document leaves some of its entries out.
      std::vector<TEXTPTR> a = want, b = got;
      while (!a.empty() && a.back() == last) a.pop_back();
      while (!b.empty() && b.back() == last) b.pop_back();
      if (a != b || got.size() > want.size()) explained = false;
      for (TEXTPTR t : want)
        if (std::count(want.begin(), want.end(), t) != std::count(got.begin(), got.end(), t)) wrong.insert(t);
      for (TEXTPTR t : got)
        if (std::count(want.begin(), want.end(), t) == 0) wrong.insert(t);
    }
    dbclose();
    for (TEXTPTR t : wrong)
      if (write(p[1], &t, sizeof t) != sizeof t) _exit(122);
    _exit(explained ? 0 : 1);
  }
  close(p[1]);
  Comparison c;
  for (TEXTPTR t; read(p[0], &t, sizeof t) == sizeof t;) c.wrong.insert(t);
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  c.explained = c.status == 0;
  return c;
}

// Ingests the documents in a child process that ends abruptly after its
// n-th write (n = 0: never). Returns its exit status: 99 when it was so
// ended, 0 when the workload finished first.
int ingestUntilCrash(const std::string& dir, const std::vector<std::string>& paths, long n) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || chdir(dir.c_str()) != 0) _exit(120);
    setparms();
    dbopen();
    Stream::crashAfterWrites(n);
    for (const std::string& p : paths) insert(p.c_str());
    dbclose();
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A problem line with its numbers and keys taken out: the kind of damage.
std::string kindOf(const std::string& line) {
  std::string k;
  for (size_t i = 0; i < line.size() && k.size() < 90; i++) {
    if (isdigit(static_cast<unsigned char>(line[i])) ||
        (line[i] == '-' && i + 1 < line.size() && isdigit(static_cast<unsigned char>(line[i + 1])))) {
      while (i + 1 < line.size() && isdigit(static_cast<unsigned char>(line[i + 1]))) i++;
      k += 'N';
    } else if (line[i] == '"') {
      i = line.find('"', i + 1);
      if (i == std::string::npos) break;
      k += 'K';
    } else {
      k += line[i];
    }
  }
  return k;
}

// What one crash point showed, as one line of a worker's result file
// ("P ..."), followed by the kinds of the problems reported ("K ...") and by
// anything that went wrong ("F ...").
struct Point {
  long n = 0;
  int64_t problems = 0;  // found by the checker after the crash
  int part = 0;          // documents part-indexed in an index the checker passed
  int64_t lost = 0;      // documents not found under each of their words after the recovery
  int64_t named = 0;     // documents with the right name after the recovery
  bool stopped = false;  // the session after the crash stopped at damage the crash left
  std::vector<std::string> kinds, failures;
};

// Fails unless every document of `text` has its record in the catalogue of
// `dir`, naming the file it came from (`order`: the file of each document,
// in TEXTFILE's order); returns the count of such records.
int64_t checkNames(const std::string& dir, const std::string& text, const std::vector<std::string>& order,
                   const std::function<void(const std::string&)>& fail) {
  Catalogue c;
  std::string error;
  if (!readCatalogueIn(dir, &c, &error)) {
    fail("after the recovery NAMESFILE cannot be read: " + error);
    return 0;
  }
  // A record whose document never reached TEXTFILE names nothing (the next insertion drops it).
  for (const CatalogueRecord& u : c.unfinished)
    if (u.offset < static_cast<TEXTPTR>(text.size()))
      fail("after the recovery NAMESFILE still holds the interrupted record of document " + std::to_string(u.offset));
  if (c.cut) fail("after the recovery NAMESFILE still holds a record cut short");
  std::vector<TEXTPTR> docs;
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] == TAG) docs.push_back(static_cast<TEXTPTR>(i));
  if (c.records.size() != docs.size())
    fail(std::to_string(docs.size()) + " documents, but " + std::to_string(c.records.size()) + " records");
  int64_t named = 0;
  for (size_t i = 0; i < c.records.size() && i < docs.size() && i < order.size(); i++) {
    const CatalogueRecord& r = c.records[i];
    const TEXTPTR end = i + 1 < docs.size() ? docs[i + 1] : static_cast<TEXTPTR>(text.size());
    if (r.offset != docs[i] || r.path != cataloguePath(order[i]) || r.bytes != end - docs[i] - 1 || r.words < 0)
      fail("record " + std::to_string(i) + " names \"" + r.path + "\" at " + std::to_string(r.offset) + ", " +
           std::to_string(r.bytes) + " bytes");
    else
      named++;
  }
  return named;
}

// The whole round for one crash point: crash, (with `more`) a session that
// inserts those files after it, check, the README's recovery, check, look up
// every word and name.
Point runPoint(long n, const std::vector<std::string>& paths, const std::string& full,
               const std::vector<std::string>& more = {}) {
  Point pt;
  pt.n = n;
  auto fail = [&](const std::string& what) { pt.failures.push_back(what); };
  TempDir d;
  d.write("parms", kParms);
  if (int st = ingestUntilCrash(d.path(), paths, n); st != 99)
    fail("the ingestion ended with status " + std::to_string(st));
  std::string text = d.read("TEXTFILE");
  if (text != full.substr(0, text.size())) fail("TEXTFILE does not hold whole documents in order");
  std::vector<std::string> order(paths.begin(),
                                 paths.begin() + std::min<long>(std::count(text.begin(), text.end(), TAG),
                                                                static_cast<long>(paths.size())));
  if (!more.empty() && !text.empty()) {  // (a crash while the files were first made is no insertion)
    // An index the crash left damaged may stop the next insertion that
    // meets the damage (status 255), as it would without a catalogue.
    bool damaged = false;
    for (const std::string& line : checkDatabase(d.path()).problems)
      damaged = damaged || line.starts_with("B-TREE_FILE") || line.starts_with("POSTINGSFILE");
    const int st = ingestUntilCrash(d.path(), more, 0);
    if (st != 0 && !(st == 255 && damaged))
      fail("the session after the crash ended with status " + std::to_string(st));
    pt.stopped = st != 0;
    const std::string before = text;
    text = d.read("TEXTFILE");
    std::string added;
    for (const std::string& m : more) {  // the documents inserted, each whole
      if (text.size() == before.size() + added.size()) break;
      added += static_cast<char>(TAG);
      added += fileBytes(m);
      order.push_back(m);
    }
    if (text != before + added) fail("the session after the crash did not append its documents whole");
  }

  CheckReport r = checkDatabase(d.path());
  if (!r.ioError.empty()) fail("the check failed: " + r.ioError);
  checkExactInto(d.path(), false, &r);  // as wordindex-check does
  if (!r.ioError.empty()) fail("the check of EXACTFILE failed: " + r.ioError);
  pt.problems = r.problemCount;
  if (r.problemCount == 0) {
    // A passed EXACTFILE holds every document as its text has it.
    std::vector<std::string> deep;
    ExactCheck ex;
    std::string io;
    if (!checkExactIndex(d.path(), true, &deep, &ex, &io) || !deep.empty())
      fail("the checker passed an EXACTFILE that is incomplete: " + (deep.empty() ? io : deep[0]));
    Comparison c = compareWithDocuments(d.path(), text);
    if (c.status > 1) fail("the lookups ended with status " + std::to_string(c.status));
    if (!c.explained) fail("the checker passed an index whose lists are wrong");
    if (!c.wrong.empty()) fail("the checker passed an index with " + std::to_string(c.wrong.size()) +
                               " documents part-indexed");
    pt.part = static_cast<int>(c.wrong.size());
  }
  for (const std::string& line : r.problems) {
    if (!line.starts_with("B-TREE_FILE") && !line.starts_with("POSTINGSFILE") && !line.starts_with("TEXTFILE") &&
        !line.starts_with("NAMESFILE") && !line.starts_with("EXACTFILE"))
      fail("a problem line names no file: " + line);
    pt.kinds.push_back(kindOf(line));
  }

  // The README's recovery: the rebuild when the check finds problems.
  if (r.problemCount > 0) {
    RunResult rebuilt = runIn(d.path(), "", kRebuild);
    if (rebuilt.status != 0)
      fail("the rebuild ended with status " + std::to_string(rebuilt.status) + ": " + rebuilt.out);
  }
  CheckReport after = checkDatabase(d.path());
  if (after.problemCount != 0) fail("after the rebuild: " + after.problems[0]);
  {
    std::vector<std::string> deep;
    ExactCheck ex;
    std::string io;
    if (!checkExactIndex(d.path(), true, &deep, &ex, &io) || !deep.empty())
      fail("after the recovery EXACTFILE is not sound: " + (deep.empty() ? io : deep[0]));
    else if (ex.present && ex.documents != static_cast<int64_t>(std::count(text.begin(), text.end(), TAG)))
      fail("after the recovery EXACTFILE holds " + std::to_string(ex.documents) + " documents");
  }
  if (after.summary.documents != static_cast<int64_t>(std::count(text.begin(), text.end(), TAG)))
    fail("the rebuilt index has " + std::to_string(after.summary.documents) + " documents");
  Comparison c = compareWithDocuments(d.path(), text);
  if (c.status != 0) fail("after the rebuild the lookups ended with status " + std::to_string(c.status));
  pt.lost = static_cast<int64_t>(c.wrong.size());
  for (TEXTPTR t : c.wrong)
    fail("after the rebuild the document at " + std::to_string(t) + " is not found under each of its words");
  pt.named = checkNames(d.path(), text, order, fail);
  return pt;
}

void writePoint(FILE* f, const Point& pt) {
  fprintf(f, "P %ld %lld %d %lld %lld %d\n", pt.n, static_cast<long long>(pt.problems), pt.part,
          static_cast<long long>(pt.lost), static_cast<long long>(pt.named), pt.stopped ? 1 : 0);
  for (const std::string& k : pt.kinds) fprintf(f, "K %s\n", k.c_str());
  for (std::string m : pt.failures) {
    std::replace(m.begin(), m.end(), '\n', '|');
    fprintf(f, "F %s\n", m.c_str());
  }
}

std::vector<Point> readPoints(const std::string& text) {
  std::vector<Point> points;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("P ")) {
      Point pt;
      long long problems = 0, lost = 0, named = 0;
      int stopped = 0;
      sscanf(line.c_str(), "P %ld %lld %d %lld %lld %d", &pt.n, &problems, &pt.part, &lost, &named, &stopped);
      pt.stopped = stopped != 0;
      pt.problems = problems;
      pt.lost = lost;
      pt.named = named;
      points.push_back(pt);
    } else if (!points.empty() && line.starts_with("K ")) {
      points.back().kinds.push_back(line.substr(2));
    } else if (!points.empty() && line.starts_with("F ")) {
      points.back().failures.push_back(line.substr(2));
    }
  }
  return points;
}

// Waits until no process holds a lock on dir (at most a few seconds).
void waitForLock(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 500 && flock(fd, LOCK_EX | LOCK_NB) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  close(fd);
}

class CrashInjection : public testing::Test {
 protected:
  void SetUp() override {
    docs_ = makeWorkload();
    for (size_t i = 0; i < docs_.size(); i++) {
      std::string name = "doc" + std::to_string(i);
      inputs_.write(name, docs_[i]);
      paths_.push_back(inputs_.file(name));
      full_ += static_cast<char>(TAG) + docs_[i];
    }
    parms_.write("parms", kParms);
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(parms_.path().c_str()), 0);
    std::string error;
    ASSERT_TRUE(loadParms(&error)) << error;  // the settings the checks in this process use
    ASSERT_EQ(chdir(cwd), 0);
  }

  std::unique_ptr<TempDir> freshDatabase() {
    auto d = std::make_unique<TempDir>();
    d->write("parms", kParms);
    return d;
  }

  void crashAt(size_t docs, bool every);

  std::vector<std::string> docs_, paths_;
  std::string full_;  // TEXTFILE after the whole workload
  TempDir inputs_, parms_;
};

// Crashes the ingestion of the first `docs` documents after every write
// (every: true) or after the first and last 40 and about 220 spread
// between, and checks and recovers each; prints the figures.
void CrashInjection::crashAt(size_t docs, bool every) {
  const std::vector<std::string> paths(paths_.begin(), paths_.begin() + static_cast<long>(docs));
  std::string full;
  for (size_t i = 0; i < docs; i++) full += static_cast<char>(TAG) + docs_[i];
  // The workload's number of writes: the smallest n at which it is not ended.
  long lo = 1, hi = 1;
  for (;; hi *= 2) {
    auto d = freshDatabase();
    if (ingestUntilCrash(d->path(), paths, hi) != 99) break;
    lo = hi + 1;
  }
  while (lo < hi) {
    long mid = lo + (hi - lo) / 2;
    auto d = freshDatabase();
    if (ingestUntilCrash(d->path(), paths, mid) == 99)
      lo = mid + 1;
    else
      hi = mid;
  }
  const long writes = lo - 1;  // the last write that can be crashed at
  ASSERT_GT(writes, every ? 100 : 1000);

  const long step = every ? 1 : std::max(1L, writes / 220);
  std::vector<long> ns;
  for (long n = 1; n <= writes; n += (n < 40 || n > writes - 40) ? 1 : step) ns.push_back(n);

  // Then every point again, with a session after the crash that inserts
  // the first and the last file once more behind what the crash left.
  for (bool continued : {false, true}) {
    SCOPED_TRACE(continued ? "continued after the crash" : "recovered at once");
    const std::vector<std::string> more =
        continued ? std::vector<std::string>{paths.front(), paths.back()} : std::vector<std::string>{};
    // The points are shared out among a few worker processes, each writing
    // its results to a file.
    const int workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 6u));
    TempDir results;
    std::vector<pid_t> pids;
    fflush(nullptr);
    for (int w = 0; w < workers; w++) {
      pid_t pid = fork();
      if (pid == 0) {
        FILE* f = fopen(results.file("w" + std::to_string(w)).c_str(), "w");
        if (!f) _exit(120);
        for (size_t i = static_cast<size_t>(w); i < ns.size(); i += static_cast<size_t>(workers))
          writePoint(f, runPoint(ns[i], paths, full, more));
        fclose(f);
        _exit(0);
      }
      pids.push_back(pid);
    }
    std::vector<Point> points;
    for (int w = 0; w < workers; w++) {
      int st = 0;
      waitpid(pids[static_cast<size_t>(w)], &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "worker " << w << " ended with status " << st;
      for (Point& pt : readPoints(results.read("w" + std::to_string(w)))) points.push_back(std::move(pt));
    }
    ASSERT_EQ(points.size(), ns.size());

    int sound = 0, reported = 0, part = 0, stopped = 0;
    int64_t lost = 0, named = 0;
    std::map<std::string, int> kinds;
    for (const Point& pt : points) {
      for (const std::string& m : pt.failures)
        ADD_FAILURE() << "crash after write " << pt.n << " of " << writes << ": " << m;
      (pt.problems == 0 ? sound : reported)++;
      stopped += pt.stopped;
      part += pt.part;
      lost += pt.lost;
      named += pt.named;
      for (const std::string& k : pt.kinds) kinds[k]++;
    }
    if (every)
      printf("[ figures  ] %zu documents, %ld writes; crashed after every one%s\n", docs, writes,
             continued ? "; then 2 more documents inserted" : "");
    else
      printf("[ figures  ] %zu documents, %ld writes; crashed after %zu of them (1-40, every %ld-th, last 40)%s\n",
             docs, writes, points.size(), step, continued ? "; then 2 more documents inserted" : "");
    if (continued)
      printf("[ figures  ] the session after the crash stopped at damage the crash left in the index: %d\n", stopped);
    printf("[ figures  ] passed by the checker after the crash%s: %d (%d of them with a document part-indexed)\n",
           continued ? " and the next session" : "", sound, part);
    printf("[ figures  ] reported by the checker, recovered by the rebuild: %d\n", reported);
    printf("[ figures  ] after the recovery: documents lost %lld, documents named rightly %lld\n",
           static_cast<long long>(lost), static_cast<long long>(named));
    printf("[ figures  ] problem lines by kind:\n");
    for (const auto& [kind, count] : kinds) printf("[ figures  ] %5d  %s\n", count, kind.c_str());
    RecordProperty(std::string(continued ? "continued_" : "") + "writes", static_cast<int>(writes));
    RecordProperty(std::string(continued ? "continued_" : "") + "crash_points", static_cast<int>(points.size()));
    RecordProperty(std::string(continued ? "continued_" : "") + "sound", sound);
    RecordProperty(std::string(continued ? "continued_" : "") + "rebuild_needed", reported);
    RecordProperty(std::string(continued ? "continued_" : "") + "documents_lost", static_cast<int>(lost));
    EXPECT_EQ(part, 0);
    EXPECT_EQ(lost, 0);
  }
}

TEST_F(CrashInjection, EveryStopIsReportedOrHarmlessAndTheRecoveryLosesNoDocumentNorName) {
  crashAt(docs_.size(), false);
}

TEST_F(CrashInjection, EveryWriteOfAShortRun) { crashAt(4, true); }

// A rebuild killed at any moment leaves the old files, or the whole new
// ones, or (killed between its two renames) a state the checker names; the
// next rebuild finishes the job.
TEST_F(CrashInjection, RebuildKilledPartWayLeavesOldOrNewFiles) {
  auto d = freshDatabase();
  ASSERT_EQ(ingestUntilCrash(d->path(), paths_, 0), 0);
  // Damage the index so that old and new files differ.
  std::string btree = d->read("B-TREE_FILE");
  btree[101] = 9;
  d->write("B-TREE_FILE", btree);
  const std::string oldPost = d->read("POSTINGSFILE");

  // How long one whole rebuild takes here, to kill the next ones within it.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(runIn(d->path(), "", kRebuild).status, 0);
  const auto took = std::chrono::steady_clock::now() - t0;

  int old = 0, fresh = 0, between = 0;
  for (int step = 0; step <= 12; step++) {
    const auto delay = took * step / 10;
    d->write("B-TREE_FILE", btree);
    d->write("POSTINGSFILE", oldPost);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(d->path().c_str()) != 0) _exit(120);
      execl(kRebuild.c_str(), kRebuild.c_str(), static_cast<char*>(nullptr));
      _exit(121);
    }
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    waitForLock(d->path());  // the rebuild's build process ends with it
    if (d->read("B-TREE_FILE") == btree && d->read("POSTINGSFILE") == oldPost) {
      old++;
    } else {
      CheckReport r = checkDatabase(d->path());
      if (r.problemCount == 0) {
        fresh++;
      } else {
        between++;
        EXPECT_TRUE(r.problems[0].starts_with(std::string(REBUILD_BTREE_FILE) + ": a rebuild stopped"))
            << "killed at step " << step << ": " << r.problems[0];
      }
    }
  }
  printf("[ figures  ] rebuilds killed part-way: %d left the old files, %d the new ones, %d stopped between\n", old,
         fresh, between);
  EXPECT_GT(old, 0);
  RunResult r = runIn(d->path(), "", kRebuild);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(checkDatabase(d->path()).problemCount, 0);
  EXPECT_FALSE(d->exists(REBUILD_BTREE_FILE));
  EXPECT_FALSE(d->exists(REBUILD_POSTINGSFILE));
}

}  // namespace
