#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compaction.h"
#include "ops.h"

namespace {

// In the order of the switch: TEXTFILE first.
const struct {
  const char* from;
  const char* to;
} kRenames[] = {{COMPACT_TEXTFILE, "TEXTFILE"},
                {COMPACT_POSTINGSFILE, "POSTINGSFILE"},
                {COMPACT_BTREE_FILE, "B-TREE_FILE"},
                {COMPACT_NAMESFILE, NAMESFILE}};

bool exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

// Renames those of the new files that are there, from `first` on.
bool renameFrom(size_t first, std::string* error) {
  for (size_t i = first; i < sizeof kRenames / sizeof kRenames[0]; i++) {
    if (!exists(kRenames[i].from)) continue;
    if (rename(kRenames[i].from, kRenames[i].to) != 0) {
      *error = std::string("cannot rename ") + kRenames[i].from + ": " + strerror(errno);
      return false;
    }
    forgetFileLock(kRenames[i].to);  // the lock stayed with the old file
    Stream::countCrashPoint();
  }
  if (int d = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    fsync(d);
    close(d);
  }
  const char* which;
  lockDatabaseFiles(true, &which);  // the new files, locked as the old ones were
  return true;
}

}  // namespace

bool switchToCompacted(std::string* error) { return renameFrom(0, error); }

bool settleCompaction(std::string* note, std::string* error) {
  note->clear();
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
  for (size_t i = 1; i < sizeof kRenames / sizeof kRenames[0]; i++) half = half || exists(kRenames[i].from);
  if (!half) return true;
  if (!renameFrom(1, error)) return false;
  *note = "finished the switch of a compaction that stopped after it replaced TEXTFILE";
  return true;
}
