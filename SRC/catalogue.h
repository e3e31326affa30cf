// The document catalogue NAMESFILE (placeholder with the agreed reading
// side until the catalogue lands: no catalogue is ever present).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "def.h"

struct CatalogueRecord {
  TEXTPTR offset;        // the document's TAG offset in TEXTFILE
  int64_t bytes;         // the document's length in TEXTFILE, TAG excluded
  int64_t mtimeSec;      // the source's modification time (seconds, nanoseconds)
  int64_t mtimeNsec;
  int64_t words;         // words the scanner cut from the document, common words included
  TEXTPTR replaces;      // offset of the older document of the same path it replaces, or -1
  std::string path;      // absolute path, any bytes (blanks, newlines)
};
struct Catalogue {
  bool present = false;  // false: no NAMESFILE (a directory made before catalogues)
  int32_t pageSize = 0;  // the parms the database was made with
  double growthFactor = 0;
  TEXTPTR start = 0;     // documents from this offset on have a record; older ones have no name
  std::vector<CatalogueRecord> records;  // in increasing offset order
};
// Reads NAMESFILE of the working directory; never trusts a stored length or offset (a damaged
// catalogue gives false with the reason in *error). No file: true with present == false.
bool readCatalogue(Catalogue* out, std::string* error);
