// wordindex-rebuild --compact: the new collection holds the live documents
// only, the search names the same documents before and after, and a
// compaction stopped at any of its writes or renames leaves the old files,
// the new ones, or a half switch that every program refuses and the next
// rebuild finishes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "check/compaction.h"
#include "exactindex/exactIndex.h"
#include "harness.h"
#include "ops.h"

namespace {

namespace fs = std::filesystem;

const std::string kTools = WORDINDEX_TOOLS_DIR;
const std::string kAdd = kTools + "/wordindex-add";
const std::string kRebuild = kTools + "/wordindex-rebuild";
const std::string kSearch = kTools + "/wordindex-search";
const std::string kCheck = kTools + "/wordindex-check";
const std::vector<std::string> kFiles = {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE", NAMESFILE, EXACTFILE};
// Names, counts and ranked order; with what the search says of EXACTFILE
// on standard error, so that a search reading the texts instead differs.
const std::vector<std::vector<std::string>> kQueries = {
    {"shared"}, {"apple"},         {"banana OR cherry"}, {"\"second version\""}, {"old*"},
    {"NOT shared"}, {"unnamed"}, {"-c", "shared"},     {"--rank", "shared"},    {"--rank", "-c", "unnamed OR shared"}};

SplitRunResult tool(const std::string& program, const std::vector<std::string>& args) {
  return runWithArgs("/", "", args, program);
}

// What the search lists for each query, one block each.
std::string answers(const TempDir& db) {
  std::string all;
  for (const std::vector<std::string>& q : kQueries) {
    std::vector<std::string> args = {"-C", db.path()};
    args.insert(args.end(), q.begin(), q.end());
    const SplitRunResult r = tool(kSearch, args);
    all += q.back() + ":\n" + r.out;
    if (r.err.find("EXACTFILE") != std::string::npos) all += r.err;
  }
  return all;
}

std::string snapshot(const TempDir& db) {
  std::string s;
  for (const std::string& f : kFiles) s += f + ":" + db.read(f) + "\n";
  return s;
}

// A collection with every kind of document: two without a name (inserted
// before the catalogue, which a removed NAMESFILE makes), files replaced
// by a newer version, removed, renamed, and kept.
void makeCollection(const TempDir& db, const TempDir& src) {
  db.write("parms", "1024 2\n");
  src.write("u1", "unnamed old words\n");
  src.write("u2", "unnamed shared text\n");
  ASSERT_EQ(tool(kAdd, {"-q", "-C", db.path(), src.file("u1"), src.file("u2")}).status, 0);
  fs::remove(db.file(NAMESFILE));  // the catalogue begins after them
  fs::create_directories(src.file("t"));
  src.write("t/a", "shared apple first version\n");
  src.write("t/b", "shared banana\n");
  src.write("t/c", "shared cherry old\n");
  src.write("t/d", "shared date\n");
  const std::string t = src.file("t");
  ASSERT_EQ(tool(kAdd, {"-q", "-C", db.path(), "-r", t}).status, 0);
  src.write("t/a", "shared apple second version, longer\n");
  fs::remove(src.file("t/b"));
  fs::rename(src.file("t/c"), src.file("t/c2"));
  ASSERT_EQ(tool(kAdd, {"-q", "-C", db.path(), "-r", t}).status, 0);
}

TEST(Compact, KeepsTheLiveDocumentsAndTheAnswers) {
  TempDir db, src;
  makeCollection(db, src);
  const std::string before = answers(db);
  const std::string oldText = db.read("TEXTFILE");
  auto bytes = [&] {
    size_t n = 0;
    for (const std::string& f : kFiles) n += db.read(f).size();
    return std::to_string(n);
  };
  const std::string bytesBefore = bytes();
  SplitRunResult r = tool(kRebuild, {"--compact", "-C", db.path()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Left out: a's first version, b (removed), c (renamed: removed, c2 inserted).
  const std::string dropped = "\x16shared apple first version\n\x16shared banana\n\x16shared cherry old\n";
  EXPECT_NE(r.out.find("compacted the collection: kept 5 documents (3 named, 2 without a name), left out 3 replaced "
                       "or removed (" + std::to_string(dropped.size()) + " bytes of TEXTFILE)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("the database files took " + bytesBefore + " bytes, now " + bytes() + ":"), std::string::npos)
      << r.out;
  EXPECT_EQ(db.read("TEXTFILE"),
            "\x16unnamed old words\n\x16unnamed shared text\n\x16shared date\n\x16shared apple second version, "
            "longer\n\x16shared cherry old\n");
  EXPECT_EQ(db.read("TEXTFILE").size() + dropped.size(), oldText.size());
  EXPECT_EQ(answers(db), before);
  // EXACTFILE made anew for the new offsets, every document in it.
  SplitRunResult exact = runWithArgs(db.path(), "", {"--deep"}, kCheck);
  EXPECT_NE(exact.out.find("EXACTFILE: documents 5,"), std::string::npos) << exact.out;
  EXPECT_EQ(tool(kSearch, {"-C", db.path(), "unnamed"}).err, "");
  const Catalogue c = catalogueOf(db);
  EXPECT_TRUE(c.removals.empty());
  for (const CatalogueRecord& k : c.records) EXPECT_EQ(k.replaces, -1);
  SplitRunResult check = runWithArgs(db.path(), "", {"--deep"}, kCheck);
  EXPECT_EQ(check.status, 0) << check.out;
  // The files are as the compaction left them: the next run finds them unchanged.
  r = tool(kAdd, {"-C", db.path(), "-r", src.file("t")});
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged 3, removed 0,")) << r.err;
  // A second compaction has nothing to leave out.
  const std::string once = db.read("TEXTFILE") + db.read(NAMESFILE);
  r = tool(kRebuild, {"--compact", "-C", db.path()});
  EXPECT_NE(r.out.find("left out 0 replaced or removed (0 bytes of TEXTFILE)"), std::string::npos) << r.out;
  EXPECT_EQ(db.read("TEXTFILE") + db.read(NAMESFILE), once);
}

// EXACTFILE beside the catalogue's removals, versions and skips: removed
// documents and older versions are never answered (names, -c, --rank),
// the answers from EXACTFILE equal those from the texts, a file whose time
// alone changed writes nothing to EXACTFILE, a database without EXACTFILE
// is searched from the texts (said once), and a database made by
// wordindex-add has EXACTFILE as one made by the interactive program.
TEST(ExactAndCatalogue, RemovedOlderSkippedAndMissing) {
  TempDir db, src;
  makeCollection(db, src);
  const std::string fromExact = answers(db);
  for (const char* gone : {"t/b\n", "t/c\n", "first"}) EXPECT_EQ(fromExact.find(gone), std::string::npos) << gone;
  EXPECT_EQ(fromExact.find("EXACTFILE"), std::string::npos) << fromExact;
  SplitRunResult r = tool(kSearch, {"-C", db.path(), "-c", "shared"});
  EXPECT_EQ(r.out, "4\n");  // u2, d, a's second version, c2
  r = tool(kSearch, {"-C", db.path(), "--rank", "banana OR first"});
  EXPECT_EQ(r.status, 1) << r.out;

  // The same bytes with a new time: unchanged, nothing written to EXACTFILE.
  const std::string exact = db.read(EXACTFILE);
  struct timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.file("t/d").c_str(), times, 0), 0);
  r = tool(kAdd, {"-C", db.path(), "-r", src.file("t")});
  EXPECT_TRUE(r.err.starts_with("wordindex-add: inserted 0 (0 compressed), unchanged 3,")) << r.err;
  EXPECT_EQ(db.read(EXACTFILE), exact);

  // Without EXACTFILE: the same answers from the texts, said once each.
  fs::remove(db.file(EXACTFILE));
  for (const std::vector<std::string>& q : kQueries) {
    std::vector<std::string> args = {"-C", db.path()};
    args.insert(args.end(), q.begin(), q.end());
    r = tool(kSearch, args);
    const size_t at = r.err.find("not in EXACTFILE");
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.find("not in EXACTFILE", at + 1), std::string::npos) << r.err;
    }
  }
  r = tool(kSearch, {"-C", db.path(), "--rank", "shared"});
  EXPECT_NE(r.err.find("not in EXACTFILE"), std::string::npos) << r.err;
  std::string fromText = answers(db);
  for (size_t at; (at = fromText.find("wordindex-search: ")) != std::string::npos && fromText.find("EXACTFILE", at) != std::string::npos;)
    fromText.erase(at, fromText.find('\n', at) + 1 - at);
  EXPECT_EQ(fromText, fromExact);

  // A new database made by wordindex-add.
  TempDir fresh;
  r = tool(kAdd, {"-q", "-C", fresh.file("new"), src.file("t/d")});
  EXPECT_EQ(r.status, 0) << r.err;
  r = runWithArgs(fresh.file("new"), "", {"--deep"}, kCheck);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("EXACTFILE: documents 1,"), std::string::npos) << r.out;
  EXPECT_EQ(tool(kSearch, {"-C", fresh.file("new"), "date"}).err, "");
}

// A catalogue that cannot tell the live documents is refused, nothing changed.
TEST(Compact, RefusesACatalogueThatCannotTellTheLiveDocuments) {
  TempDir db, src;
  makeCollection(db, src);
  const std::string names = db.read(NAMESFILE);
  const Catalogue c = catalogueOf(db);
  std::string unfinished = names;
  unfinished.replace(static_cast<size_t>(NAMES_HEADER_BYTES + NAMES_WORDS_AT), 8, le64(-1));
  std::string garbage = names.substr(0, names.size() - 3);
  garbage.replace(static_cast<size_t>(NAMES_HEADER_BYTES + NAMES_PATHLEN_AT), 4, le32(0));
  const struct {
    const char* what;
    std::string bytes;
    std::string why;
  } cases[] = {
      {"an insertion that did not finish", unfinished, "NAMESFILE records insertions that did not finish"},
      {"a damaged record", garbage,
       "NAMESFILE byte " + std::to_string(NAMES_HEADER_BYTES) + ": the record's path length 0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    db.write(NAMESFILE, k.bytes);
    const std::string before = snapshot(db);
    SplitRunResult r = tool(kRebuild, {"--compact", "-C", db.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("wordindex-rebuild: " + k.why)) << r.err;
    EXPECT_EQ(snapshot(db), before);
  }
}

// The compaction run in a child process that ends after its n-th write or
// rename, for every n until one run completes: each stop leaves the old
// files as they were (the new ones are leftovers the next rebuild
// removes), or the new ones whole, or a switch half done that the check
// names and the next rebuild finishes. The answers are the same after.
TEST(Compact, StoppedAtEveryWriteLeavesTheOldOrTheNewFiles) {
  TempDir original, src;
  makeCollection(original, src);
  const std::string oldFiles = snapshot(original);
  const std::string expected = answers(original);
  int old = 0, fresh = 0, half = 0;
  for (long n = 1;; n++) {
    ASSERT_LT(n, 20000) << "the compaction never completed";
    SCOPED_TRACE("stopped after write " + std::to_string(n));
    TempDir db;
    for (const auto& e : fs::directory_iterator(original.path()))
      fs::copy_file(e.path(), db.file(e.path().filename().string()));
    RunResult r = inChild([&] {
      std::string error;
      if (chdir(db.path().c_str()) != 0 || !loadParms(&error)) _exit(120);
      CompactionPlan plan;
      if (!planCompaction(&plan, &error)) _exit(122);
      Stream::crashAfterWrites(n);
      if (!buildCompacted(plan, &error) || !switchToCompacted(&error)) _exit(123);
      dbclose();
    });
    ASSERT_TRUE(r.status == 99 || r.status == 121) << r.status << r.out;
    const std::string halfLine = halfRebuildProblem(db.path());
    if (snapshot(db) == oldFiles) {
      old++;
      SplitRunResult c = runWithArgs(db.path(), "", {}, kCheck);
      EXPECT_EQ(c.status, 0) << c.out;
    } else if (!halfLine.empty()) {
      half++;
      EXPECT_TRUE(halfLine.starts_with("TEXTFILE: a compaction stopped after it replaced TEXTFILE")) << halfLine;
      SplitRunResult c = runWithArgs(db.path(), "", {}, kCheck);
      EXPECT_EQ(c.status, 1);
      EXPECT_TRUE(c.out.starts_with(halfLine + "\n")) << c.out;
      EXPECT_EQ(tool(kSearch, {"-C", db.path(), "shared"}).status, 2);  // refused meanwhile
    } else {
      fresh++;
      SplitRunResult c = runWithArgs(db.path(), "", {"--deep"}, kCheck);
      EXPECT_EQ(c.status, 0) << c.out;
      EXPECT_EQ(answers(db), expected);
    }
    // The next rebuild removes a stopped compaction's leftovers or finishes its switch.
    const bool wasOld = snapshot(db) == oldFiles;
    SplitRunResult rb = tool(kRebuild, {"-C", db.path()});
    EXPECT_EQ(rb.status, 0) << rb.out << rb.err;
    std::vector<const char*> leftovers = {COMPACT_TEXTFILE, COMPACT_NAMESFILE};
    for (const DerivedFile& f : DERIVED_FILES) leftovers.insert(leftovers.end(), {f.compacted, f.rebuilt});
    for (const char* name : leftovers) EXPECT_FALSE(db.exists(name)) << name;
    if (wasOld)
      EXPECT_EQ(db.read("TEXTFILE") + db.read(NAMESFILE), original.read("TEXTFILE") + original.read(NAMESFILE));
    else
      EXPECT_EQ(answers(db), expected);
    if (r.status == 121) break;
  }
  printf("[ figures  ] compactions stopped: %d left the old files, %d the new ones, %d a half switch\n", old, fresh,
         half);
  EXPECT_GT(old, 0);
  EXPECT_GT(half, 0);
}

}  // namespace
