// Catalogues as the tests make and change them: records edited as values
// and written back with their checksums, or bytes changed in place and the
// checksums made again, so that what a test changes is exactly what it
// means to change.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/crc32c.h"
#include "harness.h"
#include "littleEndian.h"

// Every record of `c`, committed or not, removals too, in NAMESFILE's
// order (a removal before the documents of its offset).
inline std::vector<CatalogueRecord> recordsOf(const Catalogue& c) {
  std::vector<CatalogueRecord> all = c.removals;
  all.insert(all.end(), c.records.begin(), c.records.end());
  all.insert(all.end(), c.unfinished.begin(), c.unfinished.end());
  std::stable_sort(all.begin(), all.end(), [](const CatalogueRecord& a, const CatalogueRecord& b) {
    return a.offset < b.offset;
  });
  return all;
}

inline std::string bytesOf(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

// A record of the current format.
inline std::string recordBytes(const CatalogueRecord& r) { return bytesOf(encodeCatalogueRecord(r)); }
inline CatalogueRecord makeRecord(int64_t offset, int64_t bytes, int64_t words, const std::string& path,
                                  int64_t replaces = -1) {
  CatalogueRecord r;
  r.offset = offset;
  r.bytes = bytes;
  r.words = words;
  r.path = path;
  r.replaces = replaces;
  r.mtimeSec = 1700000000;
  r.state = words < 0 ? RecordState::Begun : RecordState::Committed;
  return r;
}

// `r` as its insertion left it before the commit.
inline void unfinish(CatalogueRecord& r) {
  r.state = RecordState::Begun;
  r.words = -1;
  r.hash = Hash128{};
  r.hashed = false;
}

// Reads NAMESFILE of d, lets `edit` change its records (in file order) and
// writes them back in the current format, checksums and all.
inline void editCatalogue(const TempDir& d, const std::function<void(std::vector<CatalogueRecord>&)>& edit) {
  Catalogue c;
  std::string error;
  ASSERT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
  std::vector<CatalogueRecord> all = recordsOf(c);
  edit(all);
  d.write(NAMESFILE, bytesOf(encodeCatalogue(c.pageSize, c.growthFactor, c.start, all)));
}

// Where record i of the current format begins in `names`.
inline size_t recordAt(const std::string& names, int i) {
  size_t pos = static_cast<size_t>(NAMES_HEADER_BYTES);
  for (; i > 0 && pos + NAMES_RECORD_FIXED_BYTES <= names.size(); i--)
    pos += static_cast<size_t>(NAMES_RECORD_FIXED_BYTES) +
           static_cast<size_t>(getI32(reinterpret_cast<const unsigned char*>(names.data()) + pos + NAMES_PATHLEN_AT));
  return pos;
}

// Makes the checksums of the record at `at` (both parts) and of the header
// again after bytes of them were changed in place.
inline void reseal(std::string& names, size_t at) {
  auto* b = reinterpret_cast<unsigned char*>(names.data());
  putI32(b + NAMES_HEADER_CHECK_AT, static_cast<int32_t>(crc32c(b, NAMES_HEADER_CHECK_AT)));
  if (at + NAMES_RECORD_FIXED_BYTES > names.size()) return;
  unsigned char* p = b + at;
  const size_t pathLen = static_cast<size_t>(getI32(p + NAMES_PATHLEN_AT));
  const size_t avail = names.size() - at - static_cast<size_t>(NAMES_RECORD_FIXED_BYTES);
  putI32(p, static_cast<int32_t>(crc32c(p + NAMES_RECORD_FIXED_BYTES, std::min(pathLen, avail),
                                        crc32c(p + NAMES_KIND_AT, NAMES_COMMIT_AT - NAMES_KIND_AT))));
  putI32(p + NAMES_COMMIT_CHECK_AT,
         static_cast<int32_t>(crc32c(p + NAMES_COMMIT_AT, NAMES_COMMIT_CHECK_AT - NAMES_COMMIT_AT)));
}
