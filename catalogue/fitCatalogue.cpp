// The catalogue held to TEXTFILE record by record: what the checker
// reports and what the rebuild keeps.
#include <algorithm>
#include <cstdio>

#include "catalogue.h"

namespace {

// Needs t.tags in ascending order, as the upper_bound in fitProblem does.
bool isTag(const TextDocuments& t, TEXTPTR off) { return std::binary_search(t.tags->begin(), t.tags->end(), off); }

// The content hash of `bytes` bytes of TEXTFILE from `from` on, read where
// they are mapped, else in pieces.
bool hashOfText(Stream* text, int64_t from, int64_t bytes, Hash128* out) {
  // The hash does not depend on how the bytes are cut up, so mapped pieces and read ones may mix
  // within one document.
  ContentHash h;
  std::vector<unsigned char> piece;
  constexpr int64_t kPiece = 1 << 20;
  for (int64_t at = from, end = from + bytes; at < end;) {
    const size_t n = static_cast<size_t>(std::min(end - at, kPiece));
    if (const unsigned char* v = text->view(at, n)) {
      h.update(v, n);
    } else {
      piece.resize(n);
      if (!text->readAllAt(at, piece.data(), n)) return false;
      h.update(piece.data(), n);
    }
    at += static_cast<int64_t>(n);
  }
  *out = h.finish();
  return true;
}

// A document is one TAG byte at r.offset and then r.bytes bytes, ended by the next TAG or by the
// end of TEXTFILE. With offset 100 and 50 bytes, the content is 101 to 150, and either a TAG
// stands at 151 or t.size is 151. An uncommitted record is judged by its offset alone.
Fit fitOf(const CatalogueRecord& r, const TextDocuments& t) {
  if (!r.committed()) {
    if (r.offset == t.size) return Fit::Unwritten;
    if (r.offset > t.size) return Fit::PastEnd;
    return isTag(t, r.offset) ? Fit::Fits : Fit::NoDocument;
  }
  // Subtracted rather than added, so a huge r.bytes cannot overflow; the first test keeps the
  // difference from going negative. With offset 100 and size 151, up to 50 bytes pass.
  if (r.offset >= t.size || r.bytes > t.size - r.offset - 1) return Fit::PastEnd;
  const TEXTPTR end = r.offset + 1 + r.bytes;
  const bool begins = isTag(t, r.offset), ends = end == t.size || isTag(t, end);
  auto sameBytes = [&] {
    Hash128 h;
    return hashOfText(t.text, r.offset + 1, r.bytes, &h) && h == r.hash;
  };
  // Without a recorded hash or a TEXTFILE stream, the two boundaries alone decide.
  if (begins && ends) return !r.hashed || !t.text || sameBytes() ? Fit::Fits : Fit::WrongContent;
  // A TAG lost to a zero byte where the recorded bytes prove a document.
  auto zeroAt = [&](int64_t off) {
    unsigned char b = 1;
    return t.text && t.text->readAllAt(off, &b, 1) && b == 0;
  };
  // At least one boundary has no TAG here. The content hash comes last because it reads the whole
  // document, the other tests at most a byte each.
  if (r.hashed && t.text && (begins || zeroAt(r.offset)) && (ends || zeroAt(end)) && sameBytes()) return Fit::LostTag;
  return begins ? Fit::WrongLength : Fit::NoDocument;
}

}  // namespace

// Keeps a path on one line and within its quotes: a tab becomes \x09, a quote \x22, and each byte
// of a UTF-8 letter its own escape. The loop variable is unsigned so that bytes from 0x80 up give
// two digits, not a sign-extended number.
std::string shownPath(std::string_view path) {
  std::string s;
  for (unsigned char c : path) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    }
  }
  return s;
}

// Judges each record by itself first, then the links between records, then the removals, and last
// whether the catalogue as a whole belongs to this TEXTFILE. Each list of the result runs parallel
// to its list in `c`, index by index.
CatalogueFit fitCatalogue(const Catalogue& c, const TextDocuments& t) {
  CatalogueFit out;
  // A committed record that fits (in the current format, its content hash
  // too) shows that the catalogue is of this TEXTFILE; an uncommitted one
  // at a TAG shows little, and one whose commit is torn nothing more than
  // its offset.
  bool anyStrong = false;
  TEXTPTR torn = -1;   // a record whose commit is torn, at a document
  std::string misfit;  // the first record off TEXTFILE's documents, in a few words
  auto judge = [&](const std::vector<CatalogueRecord>& list, std::vector<RecordFit>* fits) {
    fits->resize(list.size());
    for (size_t i = 0; i < list.size(); i++) {
      const CatalogueRecord& r = list[i];
      const Fit f = fitOf(r, t);
      (*fits)[i].fit = f;
      // LostTag counts as strong too, since fitOf gives it only when the content hash matched.
      anyStrong = anyStrong || (r.committed() && (f == Fit::Fits || f == Fit::LostTag));
      if (f == Fit::Fits && r.state == RecordState::Torn && torn < 0) torn = r.offset;
      const std::string doc = "it records document " + std::to_string(r.offset);
      // Unwritten is no misfit: the record was begun at the end of TEXTFILE and no byte of its
      // document is there.
      if (misfit.empty() && f != Fit::Fits && f != Fit::Unwritten && f != Fit::LostTag)
        misfit = f == Fit::PastEnd ? doc + (r.committed() ? " of " + std::to_string(r.bytes) + " bytes" : "") +
                                         ", but TEXTFILE ends at " + std::to_string(t.size)
                 : f == Fit::NoDocument ? doc + ", but no document of TEXTFILE begins there"
                 : f == Fit::WrongLength
                     ? doc + " of " + std::to_string(r.bytes) + " bytes, but no document of TEXTFILE begins after them"
                     : doc + ", but TEXTFILE holds other bytes there";
    }
  };
  // `misfit` and `torn` keep the first case found, so c.records goes before c.unfinished in the
  // reason given.
  judge(c.records, &out.records);
  judge(c.unfinished, &out.unfinished);

  // A replaced document is an older one of the same path; one without a
  // record (its record set aside) is taken as such.
  auto recordAt = [&](TEXTPTR off) -> const CatalogueRecord* {
    for (const std::vector<CatalogueRecord>* list : {&c.records, &c.unfinished}) {
      // Needs both lists in ascending order of offset; where both hold the offset, the one in
      // c.records is taken.
      auto it = std::lower_bound(list->begin(), list->end(), off,
                                 [](const CatalogueRecord& r, TEXTPTR o) { return r.offset < o; });
      if (it != list->end() && it->offset == off) return &*it;
    }
    return nullptr;
  };
  auto replaces = [&](const std::vector<CatalogueRecord>& list, std::vector<RecordFit>* fits) {
    for (size_t i = 0; i < list.size(); i++) {
      const CatalogueRecord& r = list[i];
      // A negative value means that the record replaces nothing.
      if (r.replaces < 0) continue;
      if (const CatalogueRecord* older = recordAt(r.replaces)) {
        if (older->path != r.path)
          (*fits)[i].replaces = "the document it replaces, " + std::to_string(r.replaces) +
                                ", is that of another path (\"" + shownPath(older->path) + "\")";
      } else if (!isTag(t, r.replaces)) {
        (*fits)[i].replaces =
            "the document it replaces, " + std::to_string(r.replaces) + ", is no document of TEXTFILE";
      }
    }
  };
  replaces(c.records, &out.records);
  replaces(c.unfinished, &out.unfinished);
  // A removal lies where TEXTFILE reaches and removes a committed document
  // of its own path.
  out.removals.resize(c.removals.size());
  // Removals touch neither `anyStrong` nor `misfit`, so they have no say in whether the catalogue
  // is stale. An offset equal to t.size is accepted.
  for (size_t i = 0; i < c.removals.size(); i++) {
    const CatalogueRecord& r = c.removals[i];
    if (r.offset > t.size) {
      out.removals[i].fit = Fit::PastEnd;
      continue;
    }
    const CatalogueRecord* older = recordAt(r.replaces);
    if (!older || !older->committed() || older->path != r.path)
      out.removals[i].replaces = "names document " + std::to_string(r.replaces) + ", which no record of that path holds";
  }

  std::string start;
  if (c.start > t.size)
    start = "its start is " + std::to_string(c.start) + ", but TEXTFILE ends at " + std::to_string(t.size);
  else if (c.start < t.size && !isTag(t, c.start))
    start = "its start " + std::to_string(c.start) + " is not where a document of TEXTFILE begins";
  // One strong record is enough to keep the catalogue: a wrong start is then reported in startOff,
  // and misfits stay with their own records. Without one, any single sign against it makes it
  // stale, and the reason given is the start first, then the first misfit, then the torn commit. A
  // catalogue with no records and a good start is not stale.
  if (!anyStrong && (!misfit.empty() || !start.empty() || torn >= 0)) {
    out.stale = true;
    out.staleWhy = !start.empty() ? start
                   : !misfit.empty()
                       ? misfit
                       : "no committed record fits it, and the commit of the record of document " +
                             std::to_string(torn) + " does not check out";
  } else {
    out.startOff = start;
  }
  return out;
}

// Empty when nothing is wrong. The end of TEXTFILE is tested first, as fitCatalogue does not look
// at the replaced document of a removal past it.
std::string removalProblem(const CatalogueRecord& r, const RecordFit& f, const TextDocuments& t) {
  const std::string at = "the removal record of \"" + shownPath(r.path) + "\"";
  if (f.fit == Fit::PastEnd)
    return at + " (at " + std::to_string(r.offset) + ") lies past the end of TEXTFILE, which ends at " +
           std::to_string(t.size);
  return f.replaces.empty() ? "" : at + " " + f.replaces;
}

// Empty for a record that fits or is still unwritten. It does not look at f.replaces, so a caller
// has to report that separately.
std::string fitProblem(const CatalogueRecord& r, const RecordFit& f, const TextDocuments& t) {
  const std::string at = "the record of \"" + shownPath(r.path) + "\" (document " + std::to_string(r.offset) + ")";
  switch (f.fit) {
    case Fit::Fits:
    case Fit::Unwritten:
      break;
    case Fit::PastEnd:
      return at + " lies past the end of TEXTFILE, which ends at " + std::to_string(t.size) +
             " (TEXTFILE lost its end, as in a power loss)";
    case Fit::NoDocument:
      return at + ": there is no document at that offset of TEXTFILE";
    case Fit::WrongLength: {
      auto next = std::upper_bound(t.tags->begin(), t.tags->end(), r.offset);
      // upper_bound passes over the document's own TAG to the next one, and the 1 taken off is
      // that own TAG: from offset 100 to a next TAG at 151 is 50 bytes.
      const int64_t length = (next != t.tags->end() ? *next : t.size) - r.offset - 1;
      return at + ": its length is " + std::to_string(r.bytes) + ", but the document has " + std::to_string(length) +
             " bytes";
    }
    case Fit::LostTag:
      // If both TAGs are lost, the message names the one at the beginning.
      return at + ": its bytes are whole, but TEXTFILE holds a zero byte where the TAG " +
             (isTag(t, r.offset) ? "after them" : "that begins them") +
             " should be (a page a power cut kept from the disk)";
    case Fit::WrongContent:
      return at + ": the document's bytes are not the ones it recorded (their content hash differs): TEXTFILE "
                  "is damaged there";
  }
  return "";
}
