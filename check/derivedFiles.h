// The files derived from TEXTFILE: made anew, never mended, by the rebuild
// (from TEXTFILE, under their .rebuild names) and by the compaction (from
// its new TEXTFILE, under their .compact names). Both build them through
// buildDerivedFiles and switch to them in the order of DERIVED_FILES, and
// both clean up what a stopped one left by this table: a file derived
// from TEXTFILE added here is built, synced, switched to and removed with
// the others by either.
#pragma once

#include <string>

#include "check.h"

inline constexpr const char* COMPACT_TEXTFILE = "TEXTFILE.compact";
inline constexpr const char* COMPACT_POSTINGSFILE = "POSTINGSFILE.compact";
inline constexpr const char* COMPACT_BTREE_FILE = "B-TREE_FILE.compact";
inline constexpr const char* COMPACT_EXACTFILE = "EXACTFILE.compact";
inline constexpr const char* COMPACT_NAMESFILE = "NAMESFILE.compact";

struct DerivedFile {
  const char* name;
  const char* rebuilt;    // its name while the rebuild builds it
  const char* compacted;  // its name while the compaction builds it
};

// In the order they replace the old ones: POSTINGSFILE first, so that a
// rebuild stopped between the two renames leaves B-TREE_FILE.rebuild
// alone, which the checker reports. EXACTFILE last: the rebuild's depends
// on TEXTFILE alone, so an old one beside the new index is as sound as
// the new one (the compaction's is switched to under its lock, before
// NAMESFILE, and a stopped switch is finished by the next rebuild).
inline constexpr DerivedFile DERIVED_FILES[] = {
    {"POSTINGSFILE", REBUILD_POSTINGSFILE, COMPACT_POSTINGSFILE},
    {"B-TREE_FILE", REBUILD_BTREE_FILE, COMPACT_BTREE_FILE},
    {"EXACTFILE", REBUILD_EXACTFILE, COMPACT_EXACTFILE},
};

enum class DerivedNames { Rebuilt, Compacted };

inline const char* derivedName(const DerivedFile& d, DerivedNames n) {
  return n == DerivedNames::Rebuilt ? d.rebuilt : d.compacted;
}

// Makes every derived file under its name `n` (each with the owner and
// mode of the file it replaces) and builds them from the open fptext: the
// index by the insertion code, EXACTFILE by its writer (buildExactIndex).
// The insertion code reaches its end (die) on a page too big for the page
// size: the rebuild runs this inside a CatchStops (SRC/die.h). False with
// the reason when one cannot be made.
bool buildDerivedFiles(DerivedNames n, std::string* error);

// Hands the derived files just built to the disk: false, errno set, when
// a sync fails.
bool syncDerivedFiles();
