// Compaction (wordindex-rebuild --compact): a new collection of the live
// documents only, built beside the old one under the names below and
// switched to by renames.
//
// Live: every document without a record (older than the catalogue, or
// inserted when NAMESFILE could not record it), and each catalogued one
// that no later record replaces and no removal record removes: the newest
// version of each path whose file is there. They keep their order; the new
// TEXTFILE holds them one after another, the new index is built from it,
// and the new NAMESFILE records each named one at its new offset (length,
// words, modification time and path as before, replacing nothing).
//
// The switch renames TEXTFILE first: until then the old files are whole
// and the new ones are leftovers that the next compaction or rebuild
// removes; from then on the new ones are whole, and a switch that stopped
// half way (killed between two renames) is finished by the next rebuild;
// every program refuses the directory meanwhile (halfRebuildProblem).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Stream.h"
#include "catalogue/catalogue.h"
#include "derivedFiles.h"


struct CompactionPlan {
  // A run of bytes of TEXTFILE that goes into the new one: documents
  // without a record (record -1), or the one document of records[record].
  struct Piece {
    TEXTPTR from;
    int64_t bytes;  // TAG included
    ptrdiff_t record;
  };
  std::vector<Piece> keep;
  Catalogue catalogue;  // as read; present false: none
  int64_t textBytes = 0;  // the old TEXTFILE's size
  int64_t keptNamed = 0, keptUnnamed = 0;  // documents kept
  int64_t dropped = 0, droppedBytes = 0;   // documents left out, and their bytes in TEXTFILE
  bool ioError = false;  // planCompaction failed as a file could not be read
};

// Reads TEXTFILE and NAMESFILE of the working directory (its lock held)
// and says what the new collection holds. False with the reason when they
// cannot be read, or when the catalogue cannot tell the live documents: it
// is damaged, of another TEXTFILE, records an insertion that did not
// finish, or a document off its place (the recovery comes first).
bool planCompaction(CompactionPlan* plan, std::string* error);

// Writes the new files of the plan under their .compact names (each with
// the owner and mode of the file it replaces): TEXTFILE, then the files
// derived from it built as the rebuild builds them (buildDerivedFiles,
// with the parms set), then NAMESFILE, and hands them to the disk. False with the
// reason when one cannot be made or written. The index is built by the
// insertion code, which reaches its end (die) on a page too big for the
// page size: the rebuild runs this inside a CatchStops (SRC/die.h).
bool buildCompacted(const CompactionPlan& plan, std::string* error);

// Renames the new files over the old ones: TEXTFILE first, then the
// derived files in their order, then NAMESFILE (see above).
// False with the reason when a rename fails.
bool switchToCompacted(std::string* error);

// What a compaction that stopped left: a switch half done is finished
// (*note says so), leftovers of one that stopped before its switch are
// removed. False with the reason when that fails.
bool settleCompaction(std::string* note, std::string* error);
