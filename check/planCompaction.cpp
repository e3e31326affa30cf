/*
 * Works out, without changing a file, which byte runs of TEXTFILE a compaction keeps. The offsets
 * that the catalogue's records replace or its removals name are sorted into a list of dead
 * documents. One walk over the records then drops the dead ones and keeps the rest, along with the
 * runs between them that no record covers. The cursor marks the end of what is settled, so the
 * kept runs ascend and never overlap.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "compaction.h"
#include "ops.h"

namespace {

// The TAG bytes of [from, to) of the text: the documents a run of bytes
// without a record holds, as the index cuts them.
int64_t tagsIn(Stream& text, TEXTPTR from, TEXTPTR to) {
  int64_t n = 0;
  std::vector<unsigned char> buf(1 << 20);
  for (TEXTPTR at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(buf.size())));
    const size_t got = text.readAt(at, buf.data(), want);
    // Without this, a read that returns nothing would leave the loop at the same offset for ever.
    if (got == 0) break;
    n += std::count(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got), static_cast<unsigned char>(TAG));
    at += static_cast<TEXTPTR>(got);
  }
  return n;
}

}  // namespace

bool planCompaction(CompactionPlan* plan, std::string* error) {
  *plan = CompactionPlan{};
  auto text = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
  if (!text) {
    *error = std::string("cannot open TEXTFILE: ") + strerror(errno);
    plan->ioError = true;
    return false;
  }
  const int64_t size = plan->textBytes = text->size();
  auto tagAt = [&](TEXTPTR off) {
    unsigned char b = 0;
    return text->readAllAt(off, &b, 1) && b == TAG;
  };
  if (size > 0 && !tagAt(0)) {
    *error = "TEXTFILE does not begin with a TAG byte (22): no document can be found in it; nothing changed";
    return false;
  }
  Catalogue& c = plan->catalogue;
  if (!readCatalogue(&c, error)) {
    plan->ioError = !c.present;  // not read at all
    if (c.present) *error += "; the compaction needs a sound catalogue (wordindex-rebuild sets a damaged one aside)";
    return false;
  }
  if (c.present) {
    if (std::string stale = textMismatch(c, text->fd(), size); !stale.empty()) {
      *error = "NAMESFILE does not match TEXTFILE (" + stale +
               "): the compaction needs a sound catalogue (wordindex-rebuild sets this one aside)";
      return false;
    }
    if (c.interrupted()) {
      *error = "NAMESFILE records insertions that did not finish: recover first as the README says "
               "(wordindex-check, then wordindex-rebuild), then compact";
      return false;
    }
  }
  std::vector<TEXTPTR> dead;
  // Offset 0 is a real document, so only a negative value means that the record replaces nothing.
  for (const CatalogueRecord& r : c.records)
    if (r.replaces >= 0) dead.push_back(r.replaces);
  for (const CatalogueRecord& r : c.removals) dead.push_back(r.replaces);
  std::sort(dead.begin(), dead.end());
  TEXTPTR cursor = 0;
  auto keepUnnamed = [&](TEXTPTR to) {
    if (to <= cursor) return;
    // -1 marks a run without a record; a named document carries its index in the catalogue's
    // records instead.
    plan->keep.push_back({cursor, to - cursor, -1});
    plan->keptUnnamed += tagsIn(*text, cursor, to);
    cursor = to;
  };
  for (size_t i = 0; i < c.records.size(); i++) {
    const CatalogueRecord& r = c.records[i];
    // A document is its TAG byte and r.bytes more: at offset 100 with 50 bytes it ends at 151,
    // where the next TAG or the end of the file must be. An offset below the cursor means a
    // duplicate, overlapping or unsorted record, and the plan is refused.
    const TEXTPTR end = r.offset + 1 + r.bytes;
    if (r.offset < cursor || r.bytes > size - r.offset - 1 || !tagAt(r.offset) || (end < size && !tagAt(end))) {
      *error = "NAMESFILE: the record of document " + std::to_string(r.offset) +
               " does not lie on its document of TEXTFILE (see wordindex-check); nothing changed";
      return false;
    }
    keepUnnamed(r.offset);
    if (std::binary_search(dead.begin(), dead.end(), r.offset)) {
      plan->dropped++;
      plan->droppedBytes += end - r.offset;
    } else {
      plan->keep.push_back({r.offset, end - r.offset, static_cast<ptrdiff_t>(i)});
      plan->keptNamed++;
    }
    cursor = end;
  }
  // The tail after the last record; with no records at all, the whole text is kept as one run.
  keepUnnamed(size);
  if (text->shortened(error)) return false;
  return true;
}
