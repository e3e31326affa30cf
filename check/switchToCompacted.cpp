#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "compaction.h"
#include "ops.h"

namespace {

struct Rename {
  const char* from;
  const char* to;
};

// In the order of the switch: TEXTFILE first, then the files derived from
// it in their order, then NAMESFILE.
std::vector<Rename> renames() {
  std::vector<Rename> r = {{COMPACT_TEXTFILE, "TEXTFILE"}};
  for (const DerivedFile& d : DERIVED_FILES) r.push_back({d.compacted, d.name});
  r.push_back({COMPACT_NAMESFILE, NAMESFILE});
  return r;
}

bool exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

// Renames those of the new files that are there, from `first` on.
bool renameFrom(size_t first, std::string* error) {
  const std::vector<Rename> kRenames = renames();
  for (size_t i = first; i < kRenames.size(); i++) {
    if (!exists(kRenames[i].from)) continue;
    if (rename(kRenames[i].from, kRenames[i].to) != 0) {
      *error = std::string("cannot rename ") + kRenames[i].from + ": " + strerror(errno);
      return false;
    }
    forgetFileLock(kRenames[i].to);  // the lock stayed with the old file
    Stream::countCrashPoint();
  }
  if (!syncDirectory()) {
    *error = std::string("cannot write the directory: ") + strerror(errno);
    return false;
  }
  const char* which;
  lockDatabaseFiles(true, &which);  // the new files, locked as the old ones were
  return true;
}

}  // namespace

bool switchToCompacted(std::string* error) { return renameFrom(0, error); }

bool settleCompaction(std::string* note, std::string* error) {
  note->clear();
  const std::vector<Rename> kRenames = renames();
  if (exists(COMPACT_TEXTFILE)) {  // stopped before its switch: the old files are whole
    for (const auto& r : kRenames)
      if (unlink(r.from) != 0 && errno != ENOENT) {
        *error = std::string("cannot remove ") + r.from + ": " + strerror(errno);
        return false;
      }
    *note = "removed the new files of a compaction that stopped before it switched to them";
    return true;
  }
  bool half = false;
  for (size_t i = 1; i < kRenames.size(); i++) half = half || exists(kRenames[i].from);
  if (!half) return true;
  if (!renameFrom(1, error)) return false;
  *note = "finished the switch of a compaction that stopped after it replaced TEXTFILE";
  return true;
}
