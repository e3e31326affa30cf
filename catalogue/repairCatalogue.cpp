// The rebuild's repairs of NAMESFILE: nothing that can be read is lost,
// nothing dropped without a line that says so, and the old file kept
// beside the new one whenever anything but an unfinished insertion was
// repaired. Only an uncommitted last record whose document never reached
// TEXTFILE is dropped without a word: it names nothing.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue.h"
#include "ops.h"

namespace {

std::string systemError(const char* what, const char* name) {
  return std::string(what) + " " + name + ": " + strerror(errno);
}

// The offsets of the TAG bytes of TEXTFILE, ascending.
bool tagsOf(Stream* text, std::vector<TEXTPTR>* tags, std::string* error) {
  tags->clear();
  std::vector<unsigned char> piece;
  constexpr int64_t kPiece = 1 << 20;
  const int64_t size = text->size();
  for (int64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min(size - at, kPiece));
    const unsigned char* p = text->view(at, n);
    if (!p) {
      piece.resize(n);
      if (!text->readAllAt(at, piece.data(), n)) {
        *error = systemError("cannot read", "TEXTFILE");
        return false;
      }
      p = piece.data();
    }
    for (const unsigned char* q = p; (q = static_cast<const unsigned char*>(memchr(q, TAG, n - (q - p)))); q++)
      tags->push_back(at + (q - p));
    at += static_cast<int64_t>(n);
  }
  return true;
}

// The length, word count and content hash of the document at `offset` as
// TEXTFILE holds it: `bytes` long when known, else up to the next TAG
// (what an insertion that had finished would have committed).
bool measureDocument(Stream* text, TEXTPTR offset, int64_t bytes, CatalogueRecord* r) {
  text->seek(offset);
  if (text->getc() != TAG) return false;
  int64_t words = 0;
  inithash();
  const int end = collectWords(text, &words);
  hfree();
  if (bytes < 0) bytes = (end == TAG ? text->tell() - 1 : text->size()) - offset - 1;
  ContentHash h;
  std::vector<unsigned char> piece(1 << 16);
  for (int64_t at = offset + 1, stop = offset + 1 + bytes; at < stop;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(stop - at, static_cast<int64_t>(piece.size())));
    if (!text->readAllAt(at, piece.data(), n)) return false;
    h.update(piece.data(), n);
    at += static_cast<int64_t>(n);
  }
  r->bytes = bytes;
  r->words = words;
  r->hash = h.finish();
  r->hashed = true;
  r->state = RecordState::Committed;
  return true;
}

// Writes `bytes` to a new file `name` (none of that name yet) and puts it on
// the disk, with the owner, group and mode of NAMESFILE.
bool writeNewFile(const char* name, const std::vector<unsigned char>& bytes, std::string* error) {
  auto f = Stream::open(name, Stream::Mode::CreateNew);
  if (!f) {
    *error = systemError("cannot create", name);
    return false;
  }
  struct stat old;
  if (lstat(NAMESFILE, &old) == 0 && S_ISREG(old.st_mode)) {
    if (fchown(f->fd(), old.st_uid, old.st_gid) != 0) {}  // as far as this user may
    fchmod(f->fd(), old.st_mode & 07777);
  }
  if ((!bytes.empty() && !f->tryWriteAt(0, bytes.data(), bytes.size())) || fdatasync(f->fd()) != 0) {
    *error = systemError("cannot write", name);
    f.reset();
    unlink(name);
    return false;
  }
  return true;
}

// The first free name NAMESFILE.damaged-N.
std::string freeAsideName(const char* kind) {
  for (int n = 1;; n++) {
    std::string name = std::string(NAMESFILE) + "." + kind + "-" + std::to_string(n);
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
}

}  // namespace

bool repairTextFile(std::vector<std::string>* notes, std::string* error) {
  auto text = Stream::open("TEXTFILE", Stream::Mode::ReadWrite);
  if (!text) return true;  // a TEXTFILE that cannot be written: what it holds is left to the settling
  std::vector<TEXTPTR> tags;
  if (!tagsOf(text.get(), &tags, error)) return false;
  Catalogue c;
  std::string ignored;
  const TextDocuments td{text->size(), &tags, text.get()};
  if (!salvageCatalogue(".", td, &c, nullptr, &ignored) || !c.present) return true;
  const CatalogueFit fit = fitCatalogue(c, td);
  if (fit.stale) return true;
  bool changed = false;
  for (size_t i = 0; i < c.records.size(); i++) {
    if (fit.records[i].fit != Fit::LostTag) continue;
    const CatalogueRecord& r = c.records[i];
    for (TEXTPTR at : {r.offset, r.offset + 1 + r.bytes}) {
      unsigned char b = 1;
      if (at >= text->size() || !text->readAllAt(at, &b, 1) || b != 0) continue;
      const unsigned char tag = TAG;
      if (!text->tryWriteAt(at, &tag, 1)) {
        *error = systemError("cannot write", "TEXTFILE");
        return false;
      }
      changed = true;
      notes->push_back("TEXTFILE byte " + std::to_string(at) + ", a zero where the record of \"" +
                       shownPath(r.path) + "\" (document " + std::to_string(r.offset) + ") shows that a TAG " +
                       (at == r.offset ? "begins it" : "follows it") + ", is a TAG again (a page a power cut kept "
                       "from the disk)");
    }
  }
  if (changed && !tagsOf(text.get(), &tags, error)) return false;
  // The fragment is the last document, and the last record withdraws it.
  const CatalogueRecord* last = c.unfinished.empty() ? nullptr : &c.unfinished.back();
  if (last && last->state == RecordState::Withdrawn && !tags.empty() && last->offset == tags.back() &&
      (c.records.empty() || c.records.back().offset < last->offset)) {
    const int64_t size = text->size();
    if (!text->tryTruncate(last->offset)) {
      *error = systemError("cannot cut back", "TEXTFILE");
      return false;
    }
    changed = true;
    notes->push_back("TEXTFILE bytes " + std::to_string(last->offset) + " to " + std::to_string(size) +
                     ", the fragment of a copy of \"" + shownPath(last->path) +
                     "\" that was undone but not cut back, are cut off: they were no document");
  }
  if (changed && fdatasync(text->fd()) != 0) {
    *error = systemError("cannot write", "TEXTFILE");
    return false;
  }
  return true;
}

bool settleCatalogue(int64_t textSize, std::vector<std::string>* notes, std::string* error) {
  auto text = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
  if (!text) {
    *error = systemError("cannot open", "TEXTFILE");
    return false;
  }
  std::vector<TEXTPTR> tags;
  if (!tagsOf(text.get(), &tags, error)) return false;
  const TextDocuments td{textSize, &tags, text.get()};
  Catalogue c;
  std::vector<unsigned char> old;
  if (!salvageCatalogue(".", td, &c, &old, error)) return false;  // cannot be read: left to the user
  if (!c.present) return true;
  const CatalogueFit fit = fitCatalogue(c, td);
  if (fit.stale) {
    std::string aside;
    if (!setCatalogueAside("stale", &aside, error) || !startCatalogue(textSize, error)) return false;
    notes->push_back("NAMESFILE did not match TEXTFILE (" + fit.staleWhy +
                     "; TEXTFILE was removed or replaced): it is now " + aside +
                     ", and a new catalogue begins at the end of TEXTFILE");
    return true;
  }

  // What is kept, in offset order; what is not, said.
  std::vector<CatalogueRecord> kept;
  std::vector<std::pair<int64_t, CatalogueRecord>> commits;  // (where in NAMESFILE, the record) to commit in place
  bool lost = !c.headerDamage.empty() || !c.damage.empty() || c.cut || !fit.startOff.empty();
  bool dropLast = false;  // an uncommitted last record whose document never reached TEXTFILE
  if (!c.headerDamage.empty()) notes->push_back(c.headerDamage + ": a new header is written");
  for (const CatalogueDamage& d : c.damage)
    notes->push_back("NAMESFILE bytes " + std::to_string(d.at) + " to " + std::to_string(d.end) + " (" + d.why +
                     ") hold no record that can be read: the documents they named have no name now");
  if (c.cut)
    notes->push_back("NAMESFILE bytes " + std::to_string(c.wholeBytes) + " to " + std::to_string(old.size()) +
                     " are a record cut short: the document it named, if any, has no name now");
  size_t ci = 0, ui = 0;
  while (ci < c.records.size() || ui < c.unfinished.size()) {
    const bool committed =
        ui == c.unfinished.size() || (ci < c.records.size() && c.records[ci].offset < c.unfinished[ui].offset);
    const int64_t at = committed ? -1 : c.unfinishedAt[ui];
    CatalogueRecord r = committed ? c.records[ci] : c.unfinished[ui];
    const RecordFit& f = committed ? fit.records[ci++] : fit.unfinished[ui++];
    const std::string name = "the record of \"" + shownPath(r.path) + "\" (document " + std::to_string(r.offset) + ")";
    if (f.fit == Fit::Unwritten) {
      dropLast = true;  // the last record (its offset is TEXTFILE's end)
      continue;
    }
    if (f.fit != Fit::Fits) {
      notes->push_back(fitProblem(r, f, td) + ": it is dropped");
      lost = true;
      continue;
    }
    if (!f.replaces.empty()) {
      notes->push_back(name + ": " + f.replaces + ": it now replaces none");
      r.replaces = -1;
      lost = true;
    }
    if (r.state == RecordState::Withdrawn) {  // a fragment that later documents follow: it cannot be cut off
      notes->push_back("TEXTFILE bytes from " + std::to_string(r.offset) + ", the fragment of a copy of \"" +
                       shownPath(r.path) + "\" that was undone but not cut back, are followed by other documents: "
                       "they stay, as a document without a name");
      lost = true;
      continue;
    }
    if (!r.committed()) {
      const bool torn = r.state == RecordState::Torn;
      if (!measureDocument(text.get(), r.offset, -1, &r)) {
        *error = systemError("cannot read", "TEXTFILE");
        return false;
      }
      if (torn) {  // what the commit said is lost: the old bytes are kept
        notes->push_back(name + ": its commit did not check out (a torn write, or damage); it is completed from "
                                "TEXTFILE, its modification time unknown");
        r.mtimeSec = r.mtimeNsec = 0;
        lost = true;
      }
      commits.emplace_back(at, r);
    } else if (!r.hashed) {  // the older format: the content hash is made now
      if (!measureDocument(text.get(), r.offset, r.bytes, &r)) {
        *error = systemError("cannot read", "TEXTFILE");
        return false;
      }
    }
    kept.push_back(std::move(r));
  }

  // The removal records that fit go with the documents, each before those
  // of its offset and later ones; one whose document is not kept is said.
  {
    std::vector<CatalogueRecord> removals;
    for (size_t i = 0; i < c.removals.size(); i++) {
      const CatalogueRecord& r = c.removals[i];
      std::string why = removalProblem(r, fit.removals[i], td);
      auto d = std::lower_bound(kept.begin(), kept.end(), r.replaces,
                                [](const CatalogueRecord& k, TEXTPTR off) { return k.offset < off; });
      if (why.empty() && (d == kept.end() || d->offset != r.replaces))
        why = "the removal record of \"" + shownPath(r.path) + "\" removes document " + std::to_string(r.replaces) +
              ", whose record is not kept";
      if (!why.empty()) {
        notes->push_back(why + ": it is dropped");
        lost = true;
        continue;
      }
      removals.push_back(r);
    }
    if (!removals.empty()) {
      std::vector<CatalogueRecord> all;
      all.reserve(kept.size() + removals.size());
      size_t j = 0;
      for (CatalogueRecord& r : kept) {
        while (j < removals.size() && removals[j].offset <= r.offset) all.push_back(std::move(removals[j++]));
        all.push_back(std::move(r));
      }
      while (j < removals.size()) all.push_back(std::move(removals[j++]));
      kept = std::move(all);
    }
  }
  const bool rewrite = lost || c.format != 2;
  if (!rewrite) {  // commits and the drop of an unwritten last record, in place
    if (commits.empty() && !dropLast) return true;
    auto f = Stream::open(NAMESFILE, Stream::Mode::ReadWrite);
    if (!f) {
      *error = systemError("cannot open", NAMESFILE);
      return false;
    }
    for (const auto& [at, r] : commits) {
      unsigned char b[NAMES_COMMIT_BYTES];
      encodeCommitPart(r, b);
      if (!f->tryWriteAt(at + NAMES_COMMIT_AT, b, sizeof b)) {
        *error = systemError("cannot write", NAMESFILE);
        return false;
      }
    }
    if (dropLast && !f->tryTruncate(c.unfinishedAt.back())) {
      *error = systemError("cannot shorten", NAMESFILE);
      return false;
    }
    if (fdatasync(f->fd()) != 0) {
      *error = systemError("cannot write", NAMESFILE);
      return false;
    }
    return true;
  }

  // A new file of what is kept, renamed over NAMESFILE once it is on the
  // disk; the old bytes first copied aside when anything of them is lost.
  TEXTPTR start = c.start;
  if (!c.headerDamage.empty() || !fit.startOff.empty()) {
    auto t = std::lower_bound(tags.begin(), tags.end(), std::min(start, textSize));
    start = t == tags.end() ? textSize : *t;
    if (!kept.empty()) start = std::min(start, kept.front().offset);
  }
  const std::vector<unsigned char> bytes = encodeCatalogue(PAGESIZE, GF, start, kept);
  unlink(REBUILD_NAMESFILE);
  if (!writeNewFile(REBUILD_NAMESFILE, bytes, error)) return false;
  if (lost) {
    const std::string aside = freeAsideName("damaged");
    if (!writeNewFile(aside.c_str(), old, error)) {
      unlink(REBUILD_NAMESFILE);
      return false;
    }
    notes->push_back("NAMESFILE as it was is kept as " + aside + "; the new one holds the " +
                     std::to_string(kept.size()) + " record" + (kept.size() == 1 ? "" : "s") + " that could be kept");
  }
  if (rename(REBUILD_NAMESFILE, NAMESFILE) != 0) {
    *error = systemError("cannot rename", REBUILD_NAMESFILE);
    unlink(REBUILD_NAMESFILE);
    return false;
  }
  forgetFileLock(NAMESFILE);
  const char* which;
  lockDatabaseFiles(true, &which);
  if (!syncDirectory()) {
    *error = systemError("cannot write", "the directory");
    return false;
  }
  if (c.format != 2)
    notes->push_back("NAMESFILE is rewritten in the current format, with checksums and content hashes");
  return true;
}
