// The catalogue readers and the checker on an arbitrary NAMESFILE beside a
// small sound database of three documents. The strict reader either
// refuses the file or gives records it has checked (increasing offsets
// from the start, absolute paths, lengths and times in range, uncommitted
// ones apart); the salvage reads every file, its records checked the same
// way and its damaged stretches in order inside the file; the fit judges
// each record; the checker reports what it finds and never fails itself.
// Each input is tried as it is and, when it has the current format's mark,
// with every checksum made right, so that what lies behind the checksums
// is reached as well.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "catalogue/crc32c.h"
#include "fuzz.h"
#include "littleEndian.h"

namespace {

// The input with the header's and each record's checksums made again,
// walking the records by their stored path lengths.
std::string resealed(std::string b) {
  auto* p = reinterpret_cast<unsigned char*>(b.data());
  const size_t n = b.size();
  if (n < NAMES_HEADER_BYTES) return b;
  putI32(p + NAMES_HEADER_CHECK_AT, static_cast<int32_t>(crc32c(p, NAMES_HEADER_CHECK_AT)));
  for (size_t at = NAMES_HEADER_BYTES; at + NAMES_RECORD_FIXED_BYTES <= n;) {
    unsigned char* r = p + at;
    const int64_t len = getI32(r + NAMES_PATHLEN_AT);
    if (len < 1 || static_cast<size_t>(len) > n - at - NAMES_RECORD_FIXED_BYTES) break;
    putI32(r, static_cast<int32_t>(crc32c(r + NAMES_RECORD_FIXED_BYTES, static_cast<size_t>(len),
                                          crc32c(r + NAMES_KIND_AT, NAMES_COMMIT_AT - NAMES_KIND_AT))));
    putI32(r + NAMES_COMMIT_CHECK_AT,
           static_cast<int32_t>(crc32c(r + NAMES_COMMIT_AT, NAMES_COMMIT_CHECK_AT - NAMES_COMMIT_AT)));
    at += NAMES_RECORD_FIXED_BYTES + static_cast<size_t>(len);
  }
  return b;
}

void checkRecords(const Catalogue& c, const std::vector<CatalogueRecord>& records, bool committed) {
  for (const CatalogueRecord& r : records) {
    FUZZ_CHECK(r.committed() == committed);
    FUZZ_CHECK(r.offset >= 0 && r.replaces >= -1 && r.replaces < r.offset);
    FUZZ_CHECK(!r.path.empty() && r.path[0] == '/' && r.path.find('\0') == std::string::npos);
    FUZZ_CHECK(committed ? r.bytes >= 0 && r.words >= 0 && r.mtimeNsec >= 0 && r.mtimeNsec < 1000000000
                         : r.words == -1);
    FUZZ_CHECK(!r.hashed || c.format == 2);
    FUZZ_CHECK(!r.removal());
  }
  FUZZ_CHECK(std::is_sorted(records.begin(), records.end(),
                            [](const CatalogueRecord& a, const CatalogueRecord& b) { return a.offset < b.offset; }));
}

// A removal names an earlier document from the start on, in order.
void checkRemovals(const Catalogue& c, TEXTPTR start) {
  FUZZ_CHECK(c.removals.size() == c.removalsAt.size());
  TEXTPTR floor = -1;
  for (const CatalogueRecord& r : c.removals) {
    FUZZ_CHECK(r.removal() && r.committed() && r.replaces >= start && r.replaces < r.offset && r.offset >= floor);
    floor = r.offset;
  }
  FUZZ_CHECK(c.lastRemoval == floor);
}

void tryOne(const std::string& bytes, const std::vector<TEXTPTR>& tags, Stream* text) {
  writeFile(NAMESFILE, bytes);
  const int64_t size = static_cast<int64_t>(bytes.size());
  Catalogue c;
  std::string error;
  if (readCatalogue(&c, &error)) {
    FUZZ_CHECK(c.present == (size > 0));  // an empty file is no catalogue yet
    checkRecords(c, c.records, true);
    checkRecords(c, c.unfinished, false);
    for (const CatalogueRecord& r : c.records) FUZZ_CHECK(r.offset >= c.start);
    checkRemovals(c, c.start);
    FUZZ_CHECK(c.wholeBytes <= size && c.cut == (c.wholeBytes < size));
    FUZZ_CHECK(c.unfinished.size() == c.unfinishedAt.size());
    FUZZ_CHECK(c.damage.empty() && c.headerDamage.empty());
  } else {
    FUZZ_CHECK(!error.empty());
  }

  const TextDocuments td{text->size(), &tags, text};
  Catalogue s;
  FUZZ_CHECK(salvageCatalogue(".", td, &s, nullptr, &error));  // a regular file is always read
  FUZZ_CHECK(s.present == (size > 0));
  checkRecords(s, s.records, true);
  checkRecords(s, s.unfinished, false);
  checkRemovals(s, s.headerDamage.empty() ? s.start : 0);
  int64_t last = 0;
  for (const CatalogueDamage& d : s.damage) {
    FUZZ_CHECK(d.at >= last && d.at < d.end && d.end <= size && !d.why.empty());
    last = d.end;
  }
  FUZZ_CHECK(s.wholeBytes <= size);
  const CatalogueFit fit = fitCatalogue(s, td);
  FUZZ_CHECK(fit.records.size() == s.records.size() && fit.unfinished.size() == s.unfinished.size() &&
             fit.removals.size() == s.removals.size());
  for (size_t i = 0; i < s.records.size(); i++)
    FUZZ_CHECK((fit.records[i].fit == Fit::Fits) == fitProblem(s.records[i], fit.records[i], td).empty());

  CheckReport report = checkDatabase(".", DocumentCheck::Every);
  FUZZ_CHECK(report.ioError.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzInit();
  static std::vector<TEXTPTR> tags;
  static const bool ready = [] {
    fuzzWorkDir("names");
    writeFile("parms", "128 1.5\n");
    writeFile("a", "Dogs chase cats.\n");
    writeFile("b", "The cat saw the Cat.\n");
    writeFile("c", "documents document \x16 after a tag\n");
    setparms();
    dbopen();
    insert("a");
    insert("b");
    insert("c");
    dbclose();
    return true;
  }();
  (void)ready;
  auto text = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
  if (tags.empty())
    for (int64_t i = 0; i < text->size(); i++) {
      unsigned char b;
      if (text->readAllAt(i, &b, 1) && b == TAG) tags.push_back(i);
    }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  tryOne(bytes, tags, text.get());
  if (size >= 8 && memcmp(data, NAMES_MAGIC, sizeof NAMES_MAGIC) == 0) tryOne(resealed(bytes), tags, text.get());
  return 0;
}
