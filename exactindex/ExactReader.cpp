/*
 * Reads EXACTFILE through a read-only view and finds the documents that hold a word, with the
 * word's ordinals in them. open() comes first: it checks the header and the three tables and sets
 * the pointers the other methods use. A lookup goes from the word's hash to a slot, from there to
 * its word-table entry and on to its list record, whose postings ExactList::next() decodes one at
 * a time. Offsets and lengths taken from the file are checked before they are followed. What an
 * insertion that stopped halfway left behind is passed over, not reported as damage.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "exactIndex.h"
#include "littleEndian.h"
#include "wordCutter.h"

namespace {

bool damaged(std::string* error, const std::string& why) {
  *error = "EXACTFILE is damaged: " + why;
  return false;
}

}  // namespace

// Checks a record before its contents are used: the offset must be aligned and leave room for the
// smallest record, which makes the header readable, then the size and the kind in that header must
// fit. The capacity returned counts from the record's start, header included.
bool ExactReader::record(int64_t at, unsigned char kind, int64_t* capacity, std::string* error) const {
  const int64_t end = getI64(base_ + EX_END_AT);
  if (at < EXACT_HEADER_BYTES || at % EX_MIN_RECORD != 0 || at > end - EX_MIN_RECORD)
    return damaged(error, "a record offset " + std::to_string(at) + " lies outside the records");
  const int64_t cap = static_cast<uint32_t>(getI32(base_ + at));
  if (!isCapacity(cap) || cap > end - at)
    return damaged(error, "the record at " + std::to_string(at) + " has no valid size");
  if (base_[at + 4] != kind)
    return damaged(error, "the record at " + std::to_string(at) + " is not of the kind its reference says");
  *capacity = cap;
  return true;
}

bool ExactReader::open(const std::string& dir, std::string* error) {
  const std::string path = dir + "/" + EXACTFILE;
  file_ = Stream::open(path.c_str(), Stream::Mode::ReadOnly);
  if (!file_) {
    // No file is no error: file_ stays null, and list() and forEachWord() then find nothing.
    if (errno == ENOENT) return true;
    *error = std::string("cannot open EXACTFILE: ") + strerror(errno);
    return false;
  }
  size_ = file_->size();
  if (size_ < EXACT_HEADER_BYTES) return damaged(error, "shorter than its header");
  base_ = file_->view(0, static_cast<size_t>(size_));
  if (!base_) return damaged(error, "cannot be mapped");
  if (memcmp(base_, EXACT_MAGIC, 8) != 0) return damaged(error, "no EXACTFL1 mark");
  covers_ = getI64(base_ + EX_COVERS_AT);
  const int64_t end = getI64(base_ + EX_END_AT);
  reserved_ = getI64(base_ + EX_RESERVED_AT);
  committed_ = getI64(base_ + EX_COMMITTED_AT);
  if (covers_ < 0) return damaged(error, "a negative first offset");
  if (end < EXACT_HEADER_BYTES || end > size_ || end % EX_MIN_RECORD != 0)
    return damaged(error, "its records end at " + std::to_string(end) + ", outside the file");
  // The writer raises the reserved count before it adds a document's postings and the committed
  // count after them, so reserved may be ahead. With 5 committed and 6 reserved, the table must
  // have room for 6 entries, but docs_ shows 5.
  if (committed_ < 0 || reserved_ < committed_ || reserved_ > INT32_MAX)
    return damaged(error, "document counts " + std::to_string(committed_) + " and " + std::to_string(reserved_));
  int64_t cap;
  const int64_t docs = getI64(base_ + EX_DOCS_AT);
  if (!record(docs, REC_DOCS, &cap, error)) return false;
  if (DOCS_DATA_AT + reserved_ * DOC_ENTRY_BYTES > cap) return damaged(error, "the document table is too short");
  docs_.p_ = base_ + docs + DOCS_DATA_AT;
  docs_.n_ = static_cast<size_t>(committed_);
  holes_ = 0;
  offsets_.clear();
  numbers_.clear();
  TEXTPTR prev = -1;
  for (size_t n = 0; n < docs_.size(); n++) {
    const ExactDocument d = docs_[n];
    if (d.offset == -1) {
      holes_++;
      continue;
    }
    // Held documents must ascend by offset, which the searches below rely on. The last condition
    // keeps offset + 1 + bytes, computed in complete() and matchesText(), from overflowing.
    if (d.offset < covers_ || d.offset <= prev || d.bytes < 0 || d.words < 0 || d.bytes > INT64_MAX - d.offset - 1)
      return damaged(error, "document " + std::to_string(n) + " has an offset or length out of order");
    prev = d.offset;
  }
  // A hole's -1 breaks the ascending order, so the held documents get arrays of their own to
  // search. Offsets 0, -1, 50 give offsets_ {0, 50} and numbers_ {0, 2}.
  if (holes_ > 0)
    for (size_t n = 0; n < docs_.size(); n++)
      if (TEXTPTR o = docs_.offset(n); o >= 0) {
        offsets_.push_back(o);
        numbers_.push_back(static_cast<uint32_t>(n));
      }
  const int64_t words = getI64(base_ + EX_WORDS_AT);
  if (!record(words, REC_WORDS, &cap, error)) return false;
  wordsUsed_ = static_cast<uint32_t>(getI32(base_ + words + WORDS_USED_AT));
  wordCount_ = static_cast<uint32_t>(getI32(base_ + words + WORDS_COUNT_AT));
  if (WORDS_DATA_AT + int64_t{wordsUsed_} > cap) return damaged(error, "the word table is longer than its record");
  words_ = base_ + words + WORDS_DATA_AT;
  const int64_t slots = getI64(base_ + EX_SLOTS_AT);
  if (!record(slots, REC_SLOTS, &cap, error)) return false;
  slotCount_ = static_cast<uint32_t>(getI32(base_ + slots + SLOTS_COUNT_AT));
  // The count must be a power of two because list() wraps its probes with slotCount_ - 1 as a
  // mask: 1024 slots give the mask 1023.
  if (slotCount_ == 0 || (slotCount_ & (slotCount_ - 1)) != 0 || SLOTS_DATA_AT + 8 * int64_t{slotCount_} > cap)
    return damaged(error, "the slot table has no valid size");
  slots_ = base_ + slots + SLOTS_DATA_AT;
  if (file_->shortened(error)) return false;
  return true;
}

// The number of the document that begins exactly at offset, or -1. An offset inside a document
// finds nothing.
int64_t ExactReader::numberOf(TEXTPTR offset) const {
  if (holes_ > 0) {
    auto it = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
    return it != offsets_.end() && *it == offset ? numbers_[static_cast<size_t>(it - offsets_.begin())] : -1;
  }
  size_t lo = 0, hi = docs_.size();  // no hole: the offsets ascend in place
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (docs_.offset(mid) < offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < docs_.size() && docs_.offset(lo) == offset ? static_cast<int64_t>(lo) : -1;
}

// One pass over both sequences. The offsets must ascend, since j never goes back: one smaller than
// its predecessor would be missed and keep its -1. Equal ones are fine, as a match does not move
// j.
void ExactReader::numbersOf(const std::vector<TEXTPTR>& offsets, std::vector<int64_t>* numbers) const {
  numbers->assign(offsets.size(), -1);
  size_t j = 0;
  if (holes_ > 0) {
    for (size_t i = 0; i < offsets.size(); i++) {
      while (j < offsets_.size() && offsets_[j] < offsets[i]) j++;
      if (j < offsets_.size() && offsets_[j] == offsets[i]) (*numbers)[i] = numbers_[j];
    }
    return;
  }
  for (size_t i = 0; i < offsets.size(); i++) {
    while (j < docs_.size() && docs_.offset(j) < offsets[i]) j++;
    if (j < docs_.size() && docs_.offset(j) == offsets[i]) (*numbers)[i] = static_cast<int64_t>(j);
  }
}

// True when the documents cover the text from 0 to textSize without a gap. Each takes one tag byte
// and its own bytes: one at 0 with 9 bytes must be followed by one at 10. An index without
// documents is complete only for an empty text.
bool ExactReader::complete(int64_t textSize) const {
  if (!file_ || covers_ != 0 || holes_ > 0) return false;
  TEXTPTR expect = 0;
  for (size_t n = 0; n < docs_.size(); n++) {
    const ExactDocument d = docs_[n];
    if (d.offset != expect) return false;
    expect = d.offset + 1 + d.bytes;
  }
  return expect == textSize;
}

// A sample, not a full comparison: it reads at most four single bytes of the text, the tags of up
// to three documents and the byte after the last one.
bool ExactReader::matchesText(Stream& text) const {
  // The first held document, the first from the middle on, and the last
  // (a hole's offset is -1); SIZE_MAX: none.
  const size_t none = SIZE_MAX, size = docs_.size();
  size_t first = none, middle = none, last = none;
  for (size_t n = 0; n < size && first == none; n++)
    if (docs_[n].offset >= 0) first = n;
  if (first == none) return true;
  for (size_t n = size / 2; n < size && middle == none; n++)
    if (docs_[n].offset >= 0) middle = n;
  for (size_t n = size; n-- > 0 && last == none;)
    if (docs_[n].offset >= 0) last = n;
  auto tagAt = [&](TEXTPTR at) {
    unsigned char t = 0;
    return at >= 0 && at < text.size() && text.readAt(at, &t, 1) == 1 && t == TAG;
  };
  for (size_t n : {first, middle, last})
    if (n != none && !tagAt(docs_[n].offset)) return false;
  // A held document exists here, so last is set. The text may have grown since it was indexed, but
  // then another document's tag must follow directly.
  const TEXTPTR end = docs_[last].offset + 1 + docs_[last].bytes;
  return end == text.size() || (end < text.size() && tagAt(end));
}

bool ExactReader::listAt(int64_t at, ExactList* out, std::string* error) const {
  int64_t cap;
  if (!record(at, REC_LIST, &cap, error)) return false;
  *out = ExactList();
  out->p_ = base_ + at + LIST_DATA_AT;
  // The end of the record's room, not of its postings: those end at a 0 byte before it. The list
  // keeps pointers into this reader and its mapping, so it must not outlive them.
  out->end_ = base_ + at + cap;
  out->docs_ = &docs_;
  out->maxTf_ = static_cast<uint32_t>(getI32(base_ + at + LIST_MAX_TF_AT));
  out->minWords_ = static_cast<uint32_t>(getI32(base_ + at + LIST_MIN_WORDS_AT));
  out->where_ = std::to_string(at);
  return true;
}

// A word that is not in the index gives true and an empty list; false means damage.
bool ExactReader::list(std::string_view word, ExactList* out, std::string* error) const {
  *out = ExactList();
  if (!file_) return true;
  const uint32_t h = exactWordHash(word);
  const uint32_t mask = slotCount_ - 1;
  // Linear probing from the hash's own slot. The count of probes ends the search even in a table
  // without an empty slot.
  for (uint32_t i = h & mask, probes = 0; probes < slotCount_; i = (i + 1) & mask, probes++) {
    const uint64_t v = static_cast<uint64_t>(getI64(slots_ + 8 * i));
    if (v == 0) return true;
    if (static_cast<uint32_t>(v >> 32) != h) continue;
    // A slot holds the hash in its upper 32 bits and the entry's offset + 1 in its lower ones, so
    // that the entry at 0 differs from an empty slot.
    const uint64_t entry = (v & UINT32_MAX) - 1;
    if (entry >= wordsUsed_) continue;  // a word whose insertion did not finish
    const unsigned char* e = words_ + entry;
    const size_t n = e[0];
    // An entry is a length byte, the letters and the 8-byte offset of the list record: 12 bytes
    // for a word of three letters. All of it must lie in the used part before the letters are
    // compared.
    if (n == 0 || n > kWordLetters || entry + 1 + n + 8 > wordsUsed_)
      return damaged(error, "a word-table entry at " + std::to_string(entry) + " runs past the table");
    if (std::string_view(reinterpret_cast<const char*>(e + 1), n) != word) continue;
    return listAt(getI64(e + 1 + n), out, error);
  }
  return true;
}

// Walks the entries in the order they were added, not sorted. The count is compared only at the
// end, so f may have been given words although the result is false.
bool ExactReader::forEachWord(const std::function<void(std::string_view, int64_t)>& f, std::string* error) const {
  if (!file_) return true;
  uint32_t n = 0;
  for (uint64_t at = 0; at < wordsUsed_; n++) {
    const size_t len = words_[at];
    if (len == 0 || len > kWordLetters || at + 1 + len + 8 > wordsUsed_)
      return damaged(error, "a word-table entry at " + std::to_string(at) + " runs past the table");
    f(std::string_view(reinterpret_cast<const char*>(words_ + at + 1), len), getI64(words_ + at + 1 + len));
    at += 1 + len + 8;
  }
  if (n != wordCount_) return damaged(error, "the word table counts " + std::to_string(wordCount_) + " words");
  return true;
}

bool ExactReader::everyWord(std::vector<std::pair<std::string, int64_t>>* out, std::string* error) const {
  out->clear();
  return forEachWord([&](std::string_view w, int64_t rec) { out->emplace_back(std::string(w), rec); }, error);
}

// Goes through the whole word table. A word shorter than the prefix does not match, and an empty
// prefix matches each word.
bool ExactReader::wordsWithPrefix(std::string_view prefix, std::vector<std::string>* out, std::string* error) const {
  out->clear();
  return forEachWord(
      [&](std::string_view w, int64_t) {
        if (w.substr(0, prefix.size()) == prefix) out->emplace_back(w);
      },
      error);
}

// A posting is a document delta, a frequency and that many ordinals, all varints. Documents 0 and
// 3 are stored as deltas 1 and 3, so a delta is never 0 and a 0 byte can end the list. After
// false, error_ tells damage from the plain end, and p_ is null, so further calls return false
// too.
bool ExactList::next(ExactPosting* out, std::vector<uint32_t>* ordinals) {
  for (;;) {
    if (!p_ || p_ >= end_ || *p_ == 0) {
      if (p_ && p_ >= end_) error_ = "EXACTFILE is damaged: the list at " + where_ + " has no end";
      p_ = nullptr;
      return false;
    }
    uint32_t delta, tf;
    if (!getVarint(p_, end_, &delta) || !getVarint(p_, end_, &tf) || delta == 0 || tf == 0) {
      error_ = "EXACTFILE is damaged: a posting of the list at " + where_ + " cannot be read";
      p_ = nullptr;
      return false;
    }
    const int64_t doc = last_ + delta;
    last_ = doc;
    // Postings ascend by document, so nothing after this one can be committed either.
    if (doc >= static_cast<int64_t>(docs_->size())) {  // an insertion that did not commit: the list's end
      p_ = nullptr;
      return false;
    }
    const ExactDocument d = (*docs_)[static_cast<size_t>(doc)];
    const bool keep = d.offset >= 0;
    if (!ordinals && keep) {  // the ordinals passed over: their bytes counted, not decoded
      if (tf > d.words) {
        error_ = "EXACTFILE is damaged: the list at " + where_ + " counts more words than its document has";
        p_ = nullptr;
        return false;
      }
      uint32_t left = tf;
      // Eight bytes at a time while the ordinals' last bytes (high bit
      // clear) among them are not all that is left.
      while (end_ - p_ >= 8) {
        // Leaves the top bit set in each byte that ends an ordinal. The bytes 05 83 01 hold two
        // ends, as 83 continues into 01.
        const uint64_t ends = ~loadLittle<uint64_t>(p_) & 0x8080808080808080ull;
        // One bit at the top of each byte: their sum gathered in the top byte.
        const uint32_t n = static_cast<uint32_t>(((ends >> 7) * 0x0101010101010101ull) >> 56);
        // If the ordinals left may end within these eight bytes, the rest of them can belong to
        // the next posting. The loop below then stops right behind the last ordinal.
        if (n >= left) break;
        left -= n;
        p_ += 8;
      }
      for (; left > 0; p_++) {
        if (p_ >= end_) {
          error_ = "EXACTFILE is damaged: an ordinal of the list at " + where_ + " cannot be read";
          p_ = nullptr;
          return false;
        }
        left -= !(*p_ & 0x80);
      }
      out->doc = static_cast<uint32_t>(doc);
      out->tf = tf;
      return true;
    }
    if (ordinals) ordinals->clear();
    uint64_t at = 0;
    for (uint32_t i = 0; i < tf; i++) {
      uint32_t x;
      // The first ordinal is stored as it is, the later ones as distances from the one before: 4
      // and 9 become 4 and 5. A distance of 0 would repeat a word's place.
      if (!getVarint(p_, end_, &x) || (i > 0 && x == 0)) {
        error_ = "EXACTFILE is damaged: an ordinal of the list at " + where_ + " cannot be read";
        p_ = nullptr;
        return false;
      }
      at += x;
      if (ordinals && keep) ordinals->push_back(static_cast<uint32_t>(at));
    }
    // Ordinals ascend, so checking the last one covers them all. The check comes after they were
    // stored: on failure *ordinals still holds them.
    if (keep && (at >= static_cast<uint64_t>(d.words) || tf > d.words)) {
      error_ = "EXACTFILE is damaged: the list at " + where_ + " places a word past its document's end";
      p_ = nullptr;
      return false;
    }
    // The hole's ordinals had to be decoded all the same, to bring p_ to the next posting.
    if (!keep) continue;  // a hole: its insertion did not finish
    out->doc = static_cast<uint32_t>(doc);
    out->tf = tf;
    return true;
  }
}
