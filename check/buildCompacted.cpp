/*
 * Copies the kept pieces of TEXTFILE end to end into a new text, then builds the index files and,
 * where there is one, the catalogue that belong to it, all under the compaction's own names;
 * TEXTFILE itself is opened read-only. The new text is synced and closed before it is reopened as
 * fptext, the shared stream from which buildDerivedFiles takes its documents. A failure returns
 * false at once and leaves behind what was already written.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "compaction.h"
#include "ops.h"

namespace {

std::string failure(const char* what, const char* name) {
  return std::string(what) + " " + name + ": " + strerror(errno);
}

}  // namespace

bool buildCompacted(const CompactionPlan& plan, std::string* error) {
  auto old = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
  if (!old) {
    *error = failure("cannot open", "TEXTFILE");
    return false;
  }
  auto text = createFileLike(COMPACT_TEXTFILE, "TEXTFILE");
  if (!text) {
    *error = failure("cannot make", COMPACT_TEXTFILE);
    return false;
  }
  // The pieces one after another; each named one's record at its new
  // place, with the content hash of its bytes (made now: a record of the
  // older format has none).
  std::vector<CatalogueRecord> records;
  std::vector<unsigned char> buf(1 << 20);
  TEXTPTR at = 0;
  for (const CompactionPlan::Piece& p : plan.keep) {
    ContentHash hash;
    if (p.record >= 0) {
      CatalogueRecord r = plan.catalogue.records[static_cast<size_t>(p.record)];
      r.offset = at;
      // The old value was given in terms of the old text, whose offsets no longer hold here.
      r.replaces = -1;
      records.push_back(std::move(r));
    }
    for (int64_t done = 0; done < p.bytes;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(p.bytes - done, static_cast<int64_t>(buf.size())));
      if (!old->readAllAt(p.from + done, buf.data(), want)) {
        *error = "cannot read TEXTFILE: it is shorter than it was";
        return false;
      }
      if (!text->tryWriteAt(at, buf.data(), want)) {
        *error = failure("cannot write", COMPACT_TEXTFILE);
        return false;
      }
      // Only the first chunk of a piece starts with the TAG. A piece of 1572864 bytes hashes
      // 1048575 bytes from buf + 1, then all 524288 of the second chunk.
      if (p.record >= 0) hash.update(buf.data() + (done == 0 ? 1 : 0), want - (done == 0 ? 1 : 0));  // the TAG not
      at += static_cast<TEXTPTR>(want);
      done += static_cast<int64_t>(want);
    }
    if (p.record >= 0) {
      records.back().hash = hash.finish();
      records.back().hashed = true;
    }
  }
  if (old->shortened(error)) return false;
  old.reset();
  if (!text->sync()) {
    *error = failure("cannot write", COMPACT_TEXTFILE);
    return false;
  }
  text.reset();

  // The files derived from the new text, as the rebuild builds them.
  fptext = Stream::open(COMPACT_TEXTFILE, Stream::Mode::ReadOnly);
  if (!fptext) {
    *error = failure("cannot open", COMPACT_TEXTFILE);
    return false;
  }
  if (!buildDerivedFiles(DerivedNames::Compacted, error)) return false;
  if (!syncDerivedFiles()) {
    *error = failure("cannot write", "the new index files");
    return false;
  }
  if (plan.catalogue.present &&
      !writeCatalogueFile(COMPACT_NAMESFILE, plan.catalogue.start, records, error))
    return false;
  // Syncing a file does not make its name durable; that takes a sync of the directory holding it.
  if (!syncDirectory()) {
    *error = failure("cannot write", "the directory");
    return false;
  }
  return true;
}
