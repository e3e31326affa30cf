#include "catalogue/catalogue.h"
#include "check.h"

// A rebuild stopped between its renames, then a parms other than the one the
// catalogue records for the index files. A NAMESFILE whose header cannot be
// read records none (the first insertion says why it makes no record);
// beside no index, the catalogue's parms guard nothing (the first insertion
// sets it aside).
std::string databaseOpeningRefusal(bool indexFilesExist) {
  if (std::string half = halfRebuildProblem("."); !half.empty()) return half;
  std::string message;
  bool unreadable = false;
  if (indexFilesExist && !recordedParmsMatch(&message, &unreadable) && !unreadable) return message;
  return "";
}
