// Recovery never destroys what is intact: a damaged catalogue is reported
// where it is damaged (its checksums), the README's recipe (check, then
// rebuild on status 1) keeps every record that can be read and the old
// bytes beside the new file, and the states a power cut leaves are
// recovered with no committed document or name lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogueEdit.h"
#include "check/check.h"
#include "catalogue/contentHash.h"
#include "catalogue/crc32c.h"
#include "harness.h"
#include "ops.h"

namespace {

const std::string kCheck = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-check";
const std::string kRebuild = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild";

// The checksum and the hash: known values, pieces as one, any change seen.
TEST(Recovery, ChecksumAndContentHash) {
  const char nine[] = "123456789";
  EXPECT_EQ(crc32c(nine, 9), 0xE3069283u);  // the check value of CRC-32C
  std::mt19937 rng(7);
  std::string bytes(5000, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  for (size_t n : {0u, 1u, 7u, 8u, 9u, 63u, 4999u})
    EXPECT_EQ(crc32c(bytes.data(), n), crc32cByTable(bytes.data(), n)) << n;
  EXPECT_EQ(crc32c(bytes.data() + 100, 900, crc32c(bytes.data(), 100)), crc32c(bytes.data(), 1000));

  const Hash128 whole = ContentHash::of(bytes.data(), bytes.size());
  for (size_t piece : {1u, 5u, 31u, 32u, 33u, 4096u}) {
    ContentHash h;
    for (size_t at = 0; at < bytes.size(); at += piece) h.update(bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(h.finish(), whole) << piece;
  }
  std::set<std::pair<uint64_t, uint64_t>> seen = {{whole.lo, whole.hi}};
  for (size_t at = 0; at < 300; at++) {  // every byte of the first 300, two ways
    for (unsigned char flip : {0x01, 0x80}) {
      std::string b = bytes;
      b[at] = static_cast<char>(b[at] ^ flip);
      const Hash128 h = ContentHash::of(b.data(), b.size());
      EXPECT_TRUE(seen.insert({h.lo, h.hi}).second) << at;
    }
  }
  for (size_t n = 0; n < 70; n++) {  // "a", "a\0", ...: every length its own
    const std::string zeros(n, '\0');
    const Hash128 h = ContentHash::of(zeros.data(), n);
    EXPECT_TRUE(seen.insert({h.lo, h.hi}).second) << n;
  }
}

// A database of `n` small documents inserted by the interactive program,
// each from its own file d0, d1, ...
void makeDatabase(const TempDir& d, int n) {
  std::vector<std::string> docs;
  for (int i = 0; i < n; i++) docs.push_back("doc" + std::string(1, static_cast<char>('a' + i)) + " words of " +
                                              std::to_string(i) + " plus shared text\n");
  insertDocs(d, docs);
}

// The committed records of d as (offset, path).
std::map<TEXTPTR, std::string> namesOf(const TempDir& d) {
  Catalogue c;
  std::string error;
  EXPECT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
  std::map<TEXTPTR, std::string> m;
  for (const CatalogueRecord& r : c.records) m[r.offset] = r.path;
  return m;
}

// The README's recipe: the check, the rebuild on status 1, the check again
// (deep: every document under each of its words). The first check's
// output, and the rebuild's standard error.
struct Recipe {
  int first = -1, rebuild = -1, after = -1;
  std::string firstOut, rebuildErr, afterOut;
};
Recipe recover(const TempDir& d) {
  Recipe r;
  RunResult c = runIn(d.path(), "", kCheck);
  r.first = c.status;
  r.firstOut = c.out;
  if (c.status == 1) {
    SplitRunResult b = runWithArgs(d.path(), "", {}, kRebuild);
    r.rebuild = b.status;
    r.rebuildErr = b.err;
  }
  RunResult a = runIn(d.path(), "", kCheck, "--deep");
  r.after = a.status;
  r.afterOut = a.out;
  Catalogue names;
  std::string error;
  EXPECT_TRUE(readCatalogueIn(d.path(), &names, &error)) << error;
  EXPECT_TRUE(names.unfinished.empty() && !names.cut);  // every record committed, or gone with a line that says so
  return r;
}

// The catalogue of d rewritten in the older format (no checksums); where
// record `i` begins in it goes to *at.
std::string inOlderFormat(const TempDir& d, int i, size_t* at) {
  Catalogue c;
  std::string error;
  EXPECT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
  std::vector<unsigned char> h = encodeCatalogueHeader(c.pageSize, c.growthFactor, c.start);
  std::string names = "NAMESFL1" + std::string(h.begin() + 8, h.begin() + NAMES_HEADER_BYTES_V1);
  for (size_t k = 0; k < c.records.size(); k++) {
    if (static_cast<int>(k) == i) *at = names.size();
    names += bytesOf(encodeCatalogueRecordV1(c.records[k]));
  }
  return names;
}

// One flipped byte in each field of the header and of a middle record (the
// path's length is the fault that once made the rebuild cut the catalogue
// there): the check reports it, the recipe keeps every record it can read
// and the damaged bytes beside the new file, and the check passes after
// it. A flip in the begin part loses that record only; in the commit part,
// nothing (it is completed from TEXTFILE); in the header, nothing. In the
// older format, which has no checksum, the record next to bytes that do
// not parse is not believed, and a length that does not fit TEXTFILE is
// reported.
TEST(Recovery, EachFlippedFieldIsReportedAndNoOtherRecordLost) {
  struct Case {
    const char* what;
    bool older;     // the catalogue in the older format
    bool header;    // the byte is the header's, else record 2's
    int64_t field;  // its offset there
    const char* shown;  // in the first check's report
    bool lost;          // record 2 is lost with it
  };
  const char* begin = "the record's checksum does not match its bytes";
  const char* commit = "its commit does not check out";
  const char* head = "its header's checksum does not match its bytes";
  const std::vector<Case> cases = {
      {"mark", false, true, 3, "does not begin with the catalogue's mark", false},
      {"page size", false, true, NAMES_PAGESIZE_AT, head, false},
      {"growth factor", false, true, NAMES_GF_AT + 7, head, false},
      {"start", false, true, NAMES_START_AT, head, false},
      {"header's checksum", false, true, NAMES_HEADER_CHECK_AT, head, false},
      {"begin checksum", false, false, NAMES_BEGIN_CHECK_AT, begin, true},
      {"kind", false, false, NAMES_KIND_AT, begin, true},
      {"offset", false, false, NAMES_OFFSET_AT, begin, true},
      {"replaces", false, false, NAMES_REPLACES_AT, begin, true},
      {"path length, low byte", false, false, NAMES_PATHLEN_AT, begin, true},
      {"path length, third byte", false, false, NAMES_PATHLEN_AT + 2, "a record runs past the records after it", true},
      {"path", false, false, NAMES_RECORD_FIXED_BYTES + 1, begin, true},
      {"state", false, false, NAMES_STATE_AT, commit, false},
      {"length", false, false, NAMES_BYTES_AT, commit, false},
      {"words", false, false, NAMES_WORDS_AT, commit, false},
      {"seconds", false, false, NAMES_MTIME_AT, commit, false},
      {"nanoseconds", false, false, NAMES_MTIME_AT + 8, commit, false},
      {"hash, low half", false, false, NAMES_HASH_AT, commit, false},
      {"hash, high half", false, false, NAMES_HASH_AT + 15, commit, false},
      {"commit checksum", false, false, NAMES_COMMIT_CHECK_AT, commit, false},
      {"older format: path length", true, false, NAMES_V1_PATHLEN_AT, "NAMESFILE bytes ", true},
      {"older format: document length", true, false, NAMES_V1_BYTES_AT, "its length is", true},
      {"older format: offset", true, false, 0, "there is no document at that offset", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir d;
    makeDatabase(d, 5);
    const std::map<TEXTPTR, std::string> before = namesOf(d);
    const TEXTPTR damaged = std::next(before.begin(), 2)->first;
    std::string names = d.read(NAMESFILE);
    size_t at = k.header ? 0 : recordAt(names, 2);
    if (k.older) names = inOlderFormat(d, 2, &at);
    const size_t byte = at + static_cast<size_t>(k.field);
    names[byte] = static_cast<char>(names[byte] ^ 0x01);
    d.write(NAMESFILE, names);
    Recipe r = recover(d);
    EXPECT_EQ(r.first, 1) << r.firstOut;
    EXPECT_NE(r.firstOut.find(k.shown), std::string::npos) << r.firstOut;
    EXPECT_EQ(r.rebuild, 0) << r.rebuildErr;
    EXPECT_EQ(r.after, 0) << r.afterOut;
    EXPECT_EQ(d.read("NAMESFILE.damaged-1"), names);  // the old bytes, beside the new file
    EXPECT_NE(r.rebuildErr.find("NAMESFILE as it was is kept as NAMESFILE.damaged-1"), std::string::npos)
        << r.rebuildErr;
    std::map<TEXTPTR, std::string> want = before;
    if (k.lost) want.erase(damaged);
    EXPECT_EQ(namesOf(d), want) << r.rebuildErr;
  }
}

// A record whose lengths and offsets lie near the ends of their range
// (written with sound checksums, or in the older format) is reported, and
// nothing overflows in the check, the rebuild or the search.
TEST(Recovery, ExtremeFieldsAreReportedWithoutOverflow) {
  const int64_t big = INT64_MAX;
  struct Case {
    const char* what;
    CatalogueRecord r;
  };
  std::vector<Case> cases = {
      {"length near the end of the range", makeRecord(35, big - 1, 1, "/x")},
      {"offset near the end of the range", makeRecord(big - 2, big - 1, 1, "/x")},
      {"offset at the end of the range, not committed", makeRecord(big, 5, -1, "/x")},
      {"replaces far back", makeRecord(big - 1, 3, 1, "/x", big - 2)},
  };
  for (bool older : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (older ? ", older format" : ""));
      TempDir d;
      makeDatabase(d, 2);
      std::string names = d.read(NAMESFILE);
      size_t at;
      if (older) names = inOlderFormat(d, -1, &at);
      names += older ? bytesOf(encodeCatalogueRecordV1(k.r)) : recordBytes(k.r);
      d.write(NAMESFILE, names);
      RunResult search = runIn(d.path(), "", std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-search", "shared");
      EXPECT_LE(search.status, 2) << search.out;  // it may refuse the catalogue, not fail itself
      Recipe r = recover(d);
      EXPECT_EQ(r.first, 1) << r.firstOut;
      EXPECT_EQ(r.rebuild, 0) << r.rebuildErr;
      EXPECT_EQ(r.after, 0) << r.afterOut;
      EXPECT_EQ(namesOf(d).size(), 2u);
    }
  }
}

// A copy undone while TEXTFILE could not be cut back leaves bytes that are
// no document: the record stays, withdrawn, to say so. The check reports
// them; the rebuild cuts them off when they end TEXTFILE, and keeps them
// as a document without a name when later documents follow; either way no
// name is lost and the check passes after.
TEST(Recovery, TheFragmentOfAnUndoneCopyIsNoDocument) {
  for (bool followed : {false, true}) {
    SCOPED_TRACE(followed ? "later documents follow it" : "at the end of TEXTFILE");
    TempDir d;
    makeDatabase(d, 2);
    const std::string text = d.read("TEXTFILE");
    d.write("big", "fragment of a copy that failed\n");
    d.write("late", "a later document\n");
    {
      char cwd[4096];
      ASSERT_TRUE(getcwd(cwd, sizeof cwd));
      ASSERT_EQ(chdir(d.path().c_str()), 0);
      captureStdout([] {
        setparms();
        dbopen();
      });
      struct stat st;
      ASSERT_EQ(stat("big", &st), 0);
      std::string why;
      CatalogueWriter& names = catalogueWriter();
      ASSERT_TRUE(names.begin(cataloguePath("big"), st, fptext->size(), &why)) << why;
      fptext->seek(fptext->size());
      const std::string part = "\x16" "fragment of a";  // the copy stopped part-way, then was not cut back
      fptext->write(part.data(), part.size());
      fptext->flush();
      names.abandon();
      dbclose();
      ASSERT_EQ(chdir(cwd), 0);
    }
    Catalogue c;
    std::string error;
    ASSERT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
    ASSERT_EQ(c.unfinished.size(), 1u);
    EXPECT_EQ(c.unfinished[0].state, RecordState::Withdrawn);
    if (followed) {
      ASSERT_EQ(runIn(d.path(), "i late\nx\n").status, 0);
    }
    const std::map<TEXTPTR, std::string> before = namesOf(d);
    Recipe r = recover(d);
    EXPECT_EQ(r.first, 1);
    const std::string big = std::filesystem::canonical(d.path()).string() + "/big";
    EXPECT_NE(r.firstOut.find("TEXTFILE bytes " + std::to_string(text.size()) + " to " +
                              std::to_string(text.size() + 14) + ": the copy of \"" + big +
                              "\" was undone, but TEXTFILE could not be cut back"),
              std::string::npos)
        << r.firstOut;
    EXPECT_EQ(r.rebuild, 0) << r.rebuildErr;
    EXPECT_EQ(r.after, 0) << r.afterOut;
    EXPECT_EQ(namesOf(d), before);
    if (followed) {
      EXPECT_NE(r.rebuildErr.find("are followed by other documents: they stay, as a document without a name"),
                std::string::npos)
          << r.rebuildErr;
      EXPECT_NE(r.afterOut.find("(inserted without a record) 1"), std::string::npos) << r.afterOut;
    } else {
      EXPECT_EQ(d.read("TEXTFILE"), text);  // cut off
      EXPECT_NE(r.rebuildErr.find("are cut off: they were no document"), std::string::npos) << r.rebuildErr;
    }
  }
}

// What a rebuild that stopped leaves: B-TREE_FILE.rebuild alone beside the
// new POSTINGSFILE is the half-finished state (a problem); the new files
// before their renames, or a new catalogue before its own, stand beside
// whole files (one line, no problem). The next rebuild removes them.
TEST(Recovery, LeftoversOfAStoppedRebuildAreNamedAndRemoved) {
  struct Case {
    std::vector<const char*> files;
    int status;
    const char* line;
  };
  const std::vector<Case> cases = {
      {{"B-TREE_FILE.rebuild"}, 1,
       "a rebuild stopped after it replaced POSTINGSFILE and before it replaced B-TREE_FILE"},
      {{"B-TREE_FILE.rebuild", "POSTINGSFILE.rebuild"}, 0,
       "B-TREE_FILE.rebuild, POSTINGSFILE.rebuild: left by a rebuild that stopped before it replaced the files"},
      {{"POSTINGSFILE.rebuild"}, 0, "POSTINGSFILE.rebuild: left by a rebuild that stopped"},
      {{"NAMESFILE.rebuild"}, 0, "NAMESFILE.rebuild: left by a rebuild that stopped"},
      // Stopped after the two index files took their names, before EXACTFILE did.
      {{"EXACTFILE.rebuild"}, 0, "EXACTFILE.rebuild: left by a rebuild that stopped"},
      {{"B-TREE_FILE.rebuild", "POSTINGSFILE.rebuild", "EXACTFILE.rebuild"}, 0,
       "EXACTFILE.rebuild, B-TREE_FILE.rebuild, POSTINGSFILE.rebuild: left by a rebuild that stopped"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.files.back());
    TempDir d;
    makeDatabase(d, 2);
    for (const char* f : k.files) d.write(f, std::string(f).starts_with("B-TREE") ? d.read("B-TREE_FILE") : "x");
    RunResult check = runIn(d.path(), "", kCheck);
    EXPECT_EQ(check.status, k.status) << check.out;
    EXPECT_NE(check.out.find(k.line), std::string::npos) << check.out;
    EXPECT_EQ(runIn(d.path(), "", kRebuild).status, 0);
    for (const char* f : {"B-TREE_FILE.rebuild", "POSTINGSFILE.rebuild", "EXACTFILE.rebuild", "NAMESFILE.rebuild"})
      EXPECT_FALSE(d.exists(f)) << f;
    check = runIn(d.path(), "", kCheck);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("left by a rebuild"), std::string::npos) << check.out;
  }
}

// A catalogue of the older format stays as it is under i and wordindex-add,
// which append records in its format (i's output and files are those of a
// twin whose catalogue is current); the check says what it is in a line,
// and the rebuild rewrites it in the current format, every name kept and
// every record given its content hash.
TEST(Recovery, AnOlderCatalogueIsAppendedToAndUpgradedByTheRebuild) {
  TempDir d, twin;
  makeDatabase(d, 3);
  makeDatabase(twin, 3);
  size_t at;
  d.write(NAMESFILE, inOlderFormat(d, -1, &at));
  for (const TempDir* t : {&d, &twin}) t->write("more", "more words\n");
  RunResult mine = runIn(d.path(), "i more\ns more\nx\n"), theirs = runIn(twin.path(), "i more\ns more\nx\n");
  EXPECT_EQ(mine.status, 0);
  EXPECT_EQ(mine.out, theirs.out);
  for (const char* f : {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE"}) EXPECT_EQ(d.read(f), twin.read(f)) << f;
  d.write("last", "the last words\n");
  SplitRunResult add = runWithArgs(d.path(), "", {"-q", "last"}, std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-add");
  EXPECT_EQ(add.status, 0) << add.err;
  Catalogue c;
  std::string error;
  ASSERT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
  EXPECT_EQ(c.format, 1);
  ASSERT_EQ(c.records.size(), 5u);
  const std::map<TEXTPTR, std::string> before = namesOf(d);
  RunResult check = runIn(d.path(), "", kCheck);
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("NAMESFILE is of the older format, without checksums (\"NAMESFL1\"); wordindex-rebuild "
                           "rewrites it in the current one\n"),
            std::string::npos)
      << check.out;
  SplitRunResult rebuilt = runWithArgs(d.path(), "", {}, kRebuild);
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.err.find("NAMESFILE is rewritten in the current format"), std::string::npos) << rebuilt.err;
  EXPECT_FALSE(d.exists("NAMESFILE.damaged-1"));  // nothing was lost
  ASSERT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
  EXPECT_EQ(c.format, 2);
  EXPECT_EQ(namesOf(d), before);
  const std::string text = d.read("TEXTFILE");
  for (const CatalogueRecord& r : c.records) {
    EXPECT_TRUE(r.hashed);
    EXPECT_EQ(r.hash, ContentHash::of(text.data() + r.offset + 1, static_cast<size_t>(r.bytes)));
  }
  check = runIn(d.path(), "", kCheck, "--deep");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("older format"), std::string::npos) << check.out;
}

// A catalogue of another TEXTFILE (the old one removed, the same files
// inserted into a new one, so that its offsets fall on documents again),
// whose commit of a record is then torn: only its offset is left to show,
// and nothing committed shows the catalogue to be of this TEXTFILE. The
// rebuild must not complete that record from the document that happens to
// stand there: the catalogue is set aside whole, and names nothing.
TEST(Recovery, AStaleCatalogueWithATornCommitNamesNothing) {
  for (bool firstDamaged : {false, true}) {
    SCOPED_TRACE(firstDamaged ? "its first record damaged" : "its first record of other bytes");
    TempDir old, d;
    insertDocs(old, {"one two three\n", "four five six\n"});
    insertDocs(d, {"uno dos tres!\n", "cuatro cinco!\n"});  // documents of the same lengths
    std::string names = old.read(NAMESFILE);
    names[recordAt(names, 1) + NAMES_WORDS_AT] ^= 1;  // the second record's commit torn
    if (firstDamaged) names[recordAt(names, 0) + NAMES_RECORD_FIXED_BYTES + 1] ^= 1;
    d.write(NAMESFILE, names);
    Recipe r = recover(d);
    EXPECT_EQ(r.first, 1);
    EXPECT_NE(r.firstOut.find("NAMESFILE does not match TEXTFILE"), std::string::npos) << r.firstOut;
    EXPECT_EQ(r.rebuild, 0);
    EXPECT_EQ(r.after, 0) << r.afterOut;
    EXPECT_EQ(d.read("NAMESFILE.stale-1"), names);
    EXPECT_TRUE(namesOf(d).empty());
  }
}

// A power cut: each file holds, page by page, its bytes from before a run
// (state A, on the disk) or from after it (state B, which may not have
// reached it), and its size is the one or the other (a page past A's end
// that did not reach the disk reads as zeros). Built from the five files of
// a short run of the interactive program (documents added, one file
// inserted again), every such mix is recovered by the README's recipe:
// the check fails it (status 1) or passes a sound database, the rebuild
// then succeeds, the deep check passes, every name of A is there, and no
// name is on a document it does not belong to; the deep check holds
// EXACTFILE, which the interactive program writes too, to every document it
// holds, and after a rebuild it holds them all. States: the structured ones
// (each file from A or B alone, each size mismatch), then random mixes;
// WORDINDEX_POWERCUT_STATES sets how many in all.
TEST(Recovery, EveryPowerCutStateOfAShortRunIsRecovered) {
  const std::vector<std::string> files = {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE", NAMESFILE, "EXACTFILE"};
  TempDir run;
  run.write("parms", "256 1.5\n");  // small pages: a run changes many of them
  std::string script;
  for (int i = 0; i < 4; i++) {
    run.write("a" + std::to_string(i), "alpha" + std::string(1, static_cast<char>('a' + i)) + " common words " +
                                           std::to_string(i) + " of the first run\n");
    script += "i a" + std::to_string(i) + "\n";
  }
  ASSERT_EQ(runIn(run.path(), script + "x\n").status, 0);
  std::map<std::string, std::string> a, b;
  for (const std::string& f : files) a[f] = run.read(f);
  script.clear();
  for (int i = 0; i < 4; i++) {
    run.write("b" + std::to_string(i), "beta" + std::string(1, static_cast<char>('a' + i)) + " common words " +
                                           std::to_string(i) + " of the second run, somewhat longer than the first\n");
    script += "i b" + std::to_string(i) + "\n";
  }
  run.write("a1", "alphab changed, inserted again\n");
  script += "i a1\n";
  ASSERT_EQ(runIn(run.path(), script + "x\n").status, 0);
  for (const std::string& f : files) b[f] = run.read(f);

  Catalogue catA, catB;
  std::string error;
  auto readNames = [&](const std::map<std::string, std::string>& state, Catalogue* c) {
    TempDir t;
    t.write(NAMESFILE, state.at(NAMESFILE));
    ASSERT_TRUE(readCatalogueIn(t.path(), c, &error)) << error;
  };
  readNames(a, &catA);
  readNames(b, &catB);
  ASSERT_EQ(catA.records.size(), 4u);
  ASSERT_EQ(catB.records.size(), 9u);
  std::map<TEXTPTR, const CatalogueRecord*> recordB;
  for (const CatalogueRecord& r : catB.records) recordB[r.offset] = &r;

  constexpr size_t kPage = 512;
  struct Choice {
    bool sizeB;
    std::vector<bool> pageB;  // per page of the longer state
  };
  auto pages = [&](const std::string& f) { return (std::max(a[f].size(), b[f].size()) + kPage - 1) / kPage; };
  auto build = [&](const std::map<std::string, Choice>& state) {
    std::map<std::string, std::string> out;
    for (const std::string& f : files) {
      const Choice& c = state.at(f);
      std::string bytes(c.sizeB ? b[f].size() : a[f].size(), '\0');
      for (size_t p = 0; p * kPage < bytes.size(); p++) {
        const std::string& from = c.pageB[p] ? b[f] : a[f];
        for (size_t i = p * kPage; i < std::min(bytes.size(), (p + 1) * kPage); i++)
          bytes[i] = i < from.size() ? from[i] : '\0';
      }
      out[f] = bytes;
    }
    return out;
  };
  auto whole = [&](const std::string& f, bool fromB) { return Choice{fromB, std::vector<bool>(pages(f), fromB)}; };
  std::vector<std::map<std::string, Choice>> states;
  for (const std::string& odd : files)
    for (bool oddB : {false, true}) {
      std::map<std::string, Choice> s;
      for (const std::string& f : files) s[f] = whole(f, f == odd ? oddB : !oddB);
      states.push_back(s);
      s[odd].sizeB = !oddB;  // its size from the other state
      states.push_back(s);
    }
  const char* env = getenv("WORDINDEX_POWERCUT_STATES");
  const size_t wanted = env ? static_cast<size_t>(atol(env)) : 120;
  std::mt19937_64 rng(2404);
  while (states.size() < wanted) {
    std::map<std::string, Choice> s;
    for (const std::string& f : files) {
      Choice c{rng() % 2 == 0, {}};
      for (size_t p = 0; p < pages(f); p++) c.pageB.push_back(rng() % 2 == 0);
      s[f] = c;
    }
    states.push_back(s);
  }

  int rebuilt = 0, passed = 0, states_ = 0;
  for (size_t n = 0; n < states.size(); n++) {
    SCOPED_TRACE("state " + std::to_string(n));
    const std::map<std::string, std::string> mix = build(states[n]);
    TempDir d;
    d.write("parms", "256 1.5\n");
    for (const auto& [f, bytes] : mix) d.write(f, bytes);
    Recipe r = recover(d);
    states_++;
    ASSERT_TRUE(r.first == 0 || r.first == 1) << r.firstOut;
    if (r.first == 1) {
      rebuilt++;
      EXPECT_EQ(r.rebuild, 0) << r.firstOut << r.rebuildErr;
      EXPECT_NE(r.afterOut.find("EXACTFILE: documents "), std::string::npos) << r.afterOut;
      EXPECT_EQ(r.afterOut.find("from offset"), std::string::npos) << r.afterOut;  // every document in it
    } else {
      passed++;
    }
    EXPECT_EQ(r.after, 0) << (r.first == 0 ? "the check passed a damaged state\n" : "") << r.firstOut
                          << r.rebuildErr << r.afterOut;
    const std::string text = d.read("TEXTFILE");
    const std::map<TEXTPTR, std::string> names = namesOf(d);
    for (const CatalogueRecord& ra : catA.records) {  // committed before the run: never lost
      auto it = names.find(ra.offset);
      EXPECT_TRUE(it != names.end() && it->second == ra.path) << "lost " << ra.path << "\n" << r.rebuildErr;
    }
    for (const auto& [offset, path] : names) {  // and no name on another document
      auto it = recordB.find(offset);
      ASSERT_NE(it, recordB.end()) << offset;
      const CatalogueRecord& rb = *it->second;
      EXPECT_EQ(path, rb.path);
      EXPECT_EQ(text.substr(static_cast<size_t>(offset), static_cast<size_t>(rb.bytes) + 1),
                b["TEXTFILE"].substr(static_cast<size_t>(offset), static_cast<size_t>(rb.bytes) + 1))
          << path;
    }
  }
  RecordProperty("states", states_);
  RecordProperty("rebuilt", rebuilt);
  RecordProperty("passed", passed);
  printf("power-cut states %d: rebuilt %d, passed as they were %d\n", states_, rebuilt, passed);
}

}  // namespace
