// The catalogue reader and the checker on an arbitrary NAMESFILE beside a
// small sound database of three documents. The reader either refuses the
// file or gives records it has checked (increasing offsets from the start,
// absolute paths, lengths and times in range, uncommitted ones apart);
// the checker reports what it finds and never fails itself.
#include <cstring>
#include <string>

#include "catalogue.h"
#include "check.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzInit();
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
  writeFile(NAMESFILE, std::string(reinterpret_cast<const char*>(data), size));
  Catalogue c;
  std::string error;
  if (readCatalogue(&c, &error)) {
    FUZZ_CHECK(c.present == (size > 0));  // an empty file is no catalogue yet
    TEXTPTR previous = -1;
    for (const CatalogueRecord& r : c.records) {
      FUZZ_CHECK(r.offset >= c.start && r.offset > previous && r.bytes >= 0 && r.words >= 0);
      FUZZ_CHECK(!r.path.empty() && r.path[0] == '/' && r.path.find('\0') == std::string::npos);
      FUZZ_CHECK(r.mtimeNsec >= 0 && r.mtimeNsec < 1000000000 && r.replaces < r.offset);
      previous = r.offset;
    }
    FUZZ_CHECK(c.wholeBytes <= static_cast<int64_t>(size) && c.cut == (c.wholeBytes < static_cast<int64_t>(size)));
    FUZZ_CHECK(c.unfinished.size() == c.unfinishedAt.size());
    for (const CatalogueRecord& r : c.unfinished) FUZZ_CHECK(r.words == -1 && r.offset >= c.start);
    FUZZ_CHECK(c.removals.size() == c.removalsAt.size());
    for (const CatalogueRecord& r : c.removals)  // a removal names an earlier document, from the start on
      FUZZ_CHECK(r.removal() && r.replaces >= c.start && r.replaces < r.offset && r.offset <= c.lastRemoval);
  } else {
    FUZZ_CHECK(!error.empty());
  }
  CheckReport report = checkDatabase(".", DocumentCheck::Every);
  FUZZ_CHECK(report.ioError.empty());
  return 0;
}
