// Recovery never destroys what is intact: a damaged catalogue is reported
// where it is damaged (its checksums), the README's recipe (check, then
// rebuild on status 1) keeps every record that can be read and the old
// bytes beside the new file, and the states a power cut leaves are
// recovered with no committed document or name lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "catalogueEdit.h"
#include "check.h"
#include "contentHash.h"
#include "crc32c.h"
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
  EXPECT_TRUE(c.unfinished.empty());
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

}  // namespace
