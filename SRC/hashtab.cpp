// The set of the distinct words of one document. Words come out as from a
// chained table of HASH_SLOTS slots, slot hash(word): by slot in ascending
// order, newest first within a slot. The chains are kept, but membership
// is decided by one open-addressed index over every word, so a document of
// n distinct words costs n look-ups, not a walk along a slot's chain (about
// n * n / HASH_SLOTS comparisons).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "allocate.h"
#include "ops.h"
#include "wordHash.h"

namespace {

// Whether the n bytes at a and b are the same, in a few word-sized loads
// that stay inside both.
bool sameBytes(const char* a, const char* b, size_t n) {
  auto load = [](const char* p, auto v) {
    memcpy(&v, p, sizeof v);
    return v;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (load(a + i, uint64_t{}) != load(b + i, uint64_t{})) return false;
    return load(a + n - 8, uint64_t{}) == load(b + n - 8, uint64_t{});
  }
  if (n >= 4) return load(a, uint32_t{}) == load(b, uint32_t{}) && load(a + n - 4, uint32_t{}) == load(b + n - 4, uint32_t{});
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

int slotOf(const char* word, size_t n) {
  int32_t sum = 0;
  for (size_t i = 0; i < n; i++) sum += static_cast<signed char>(word[i]);
  int slot = sum % HASH_SLOTS;
  return slot < 0 ? slot + HASH_SLOTS : slot;
}

class WordSet {
 public:
  WordSet() { clear(); }

  // REQUIRES: 0 < n < WORD_SIZE; h == wordHash(word, n). Returns the
  // trailer of the word's record.
  unsigned char* add(const char* word, size_t n, uint64_t h) {
    if (4 * (count_ + 1) > 3 * index_.size()) grow();
    const size_t mask = index_.size() - 1;
    size_t i = h & mask;
    for (; index_[i] != 0; i = (i + 1) & mask) {
      unsigned char* p = at(index_[i] - 1);
      if (p[4] == n && sameBytes(reinterpret_cast<const char*>(p + 5), word, n)) return p + 5 + n;
    }
    const int slot = slotOf(word, n);
    const uint32_t r = append(heads_[slot], word, n);
    heads_[slot] = r;
    recs_.push_back(r);
    index_[i] = r + 1;
    count_++;
    return at(r) + 5 + n;
  }

  // Where the word whose record's trailer is t stood: `ordinal` is the
  // next place, its ordinals kept as EXACTFILE's postings hold them (the
  // first as it is, each other less the one before, as varints), the first
  // kInline bytes in the record, then in blocks of the set's own.
  void addOrdinal(unsigned char* t, uint32_t ordinal) {
    uint32_t f[3];  // the last ordinal, the times the word stood, the bytes of its ordinals
    memcpy(f, t, 12);
    uint32_t v = f[1] ? ordinal - f[0] : ordinal;
    unsigned char bytes[5];
    uint32_t n = 0;
    for (; v >= 0x80; v >>= 7) bytes[n++] = static_cast<unsigned char>(v | 0x80);
    bytes[n++] = static_cast<unsigned char>(v);
    const uint32_t pos = f[2];
    uint32_t cursor;
    if (pos + n <= kInline) {
      memcpy(t + 12 + pos, bytes, n);
    } else if (pos > kInline && (memcpy(&cursor, t + 16, 4), ((cursor - 1) & (kBlock - 1)) + n < kBlock)) {
      memcpy(block(cursor), bytes, n);  // the last block has room
      cursor += n;
      memcpy(t + 16, &cursor, 4);
    } else {
      putOrdinalBytes(t, pos, bytes, n);
    }
    f[0] = ordinal;
    f[1]++;
    f[2] = pos + n;
    memcpy(t, f, 12);
  }

  // The word numbered k: its bytes and length, how often it stood, and the
  // bytes of its ordinals.
  const char* wordText(uint32_t k) const { return text(recs_[k]); }
  size_t wordLength(uint32_t k) const { return len(recs_[k]); }
  uint32_t wordCount(uint32_t k) const { return field(recs_[k], 4); }
  uint32_t ordinalBytes(uint32_t k) const { return field(recs_[k], 8); }
  void copyOrdinals(uint32_t k, unsigned char* out) const {
    const unsigned char* t = trailer(recs_[k]);
    uint32_t total = field(recs_[k], 8);
    if (total <= kInline) {
      memcpy(out, t + 12, total);
      return;
    }
    uint32_t b;
    memcpy(&b, t + 12, 4);
    for (; total > 0; b = blockNext(b)) {
      const uint32_t n = std::min(total, kBlockData);
      memcpy(out, block(b) + 4, n);
      out += n;
      total -= n;
    }
  }

  size_t size() const { return count_; }

  // The next word of the pass into word, or false at its end (the next
  // call begins a new pass).
  bool next(char* word) {
    if (cursor_ == kNone) {
      while (++slot_ < HASH_SLOTS && heads_[slot_] == kNone) {
      }
      if (slot_ == HASH_SLOTS) {
        slot_ = -1;
        return false;
      }
      cursor_ = heads_[slot_];
    }
    memcpy(word, text(cursor_), len(cursor_));
    word[len(cursor_)] = '\0';
    cursor_ = link(cursor_);
    return true;
  }

  template <class F>
  void forEach(F f) const {
    for (int s = 0; s < HASH_SLOTS; s++)
      for (uint32_t r = heads_[s]; r != kNone; r = link(r)) f(s, text(r), len(r));
  }

  void clear() {
    for (uint32_t& h : heads_) h = kNone;
    if (chunks_.size() > 1) chunks_.resize(1);  // a large document's storage goes
    used_ = 0;
    if (blockChunks_.size() > 1) blockChunks_.resize(1);
    blocksUsed_ = 0;
    count_ = 0;
    if (recs_.capacity() > 4096) recs_ = std::vector<uint32_t>();
    recs_.clear();
    if (index_.size() > 4096) index_ = std::vector<uint32_t>();
    std::fill(index_.begin(), index_.end(), 0);
    slot_ = -1;
    cursor_ = kNone;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // Records live in chunks of kChunk bytes; a record never straddles two.
  // A record is the link to the next older word of its slot (4 bytes), the
  // length (1 byte), the bytes, and a trailer of kTrailer bytes: the last
  // ordinal (4), the times the word stood (4), the bytes of its ordinals
  // (4), then those bytes when there are at most kInline, else the first of
  // their blocks (4) and where the next byte goes in the last (4). Blocks
  // lie at multiples of kBlock, so a cursor tells when its block is full.
  static constexpr uint32_t kChunk = 64 * 1024;
  static constexpr uint32_t kInline = 8, kTrailer = 12 + kInline;
  // Blocks of ordinals: the next block (4 bytes), then kBlockData bytes.
  static constexpr uint32_t kBlock = 32, kBlockData = kBlock - 4;
  unsigned char* at(uint32_t r) const { return chunks_[r / kChunk].get() + r % kChunk; }
  uint32_t link(uint32_t r) const {
    uint32_t v;
    memcpy(&v, at(r), 4);
    return v;
  }
  size_t len(uint32_t r) const { return at(r)[4]; }
  const char* text(uint32_t r) const { return reinterpret_cast<const char*>(at(r) + 5); }
  unsigned char* trailer(uint32_t r) const { return at(r) + 5 + len(r); }
  uint32_t field(uint32_t r, size_t off) const {
    uint32_t v;
    memcpy(&v, trailer(r) + off, 4);
    return v;
  }
  // The byte at b of the blocks: a block's start, or a byte within one.
  unsigned char* block(uint32_t b) const { return blockChunks_[b / kChunk].get() + b % kChunk; }
  uint32_t blockNext(uint32_t b) const {
    uint32_t v;
    memcpy(&v, block(b), 4);
    return v;
  }
  // A block's first 4 bytes link it to the next; a new one links nowhere.
  uint32_t newBlock() {
    if (blocksUsed_ / kChunk >= blockChunks_.size()) {
      if (blocksUsed_ > UINT32_MAX - 2 * kChunk) cannotAlloc("the ordinals of the words");
      blockChunks_.push_back(allocateArray<unsigned char>("the ordinals of the words", kChunk));
    }
    const uint32_t b = blocksUsed_;
    blocksUsed_ += kBlock;
    memset(block(b), 0xff, 4);
    return b;
  }
  // The n bytes of the ordinals of the record whose trailer is t, from
  // byte `pos` on, where they do not go in place: the ninth moves the first
  // kInline to a block, and a full block is followed by a new one.
  __attribute__((noinline)) void putOrdinalBytes(unsigned char* t, uint32_t pos, const unsigned char* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; i++, pos++) {
      if (pos < kInline) {
        t[12 + pos] = bytes[i];
        continue;
      }
      uint32_t cursor;
      if (pos == kInline) {
        const uint32_t b = newBlock();
        memcpy(block(b + 4), t + 12, kInline);
        memcpy(t + 12, &b, 4);
        cursor = b + 4 + kInline;
      } else {
        memcpy(&cursor, t + 16, 4);
        if ((cursor & (kBlock - 1)) == 0) {  // the block is full
          const uint32_t b = newBlock();
          memcpy(block(cursor - kBlock), &b, 4);
          cursor = b + 4;
        }
      }
      *block(cursor) = bytes[i];
      cursor++;
      memcpy(t + 16, &cursor, 4);
    }
  }

  uint32_t append(uint32_t older, const char* word, size_t n) {
    const uint32_t need = static_cast<uint32_t>(5 + n + kTrailer);
    if (used_ % kChunk + need > kChunk || used_ / kChunk >= chunks_.size()) {
      if (used_ % kChunk != 0) used_ = (used_ / kChunk + 1) * kChunk;
      if (used_ / kChunk >= chunks_.size()) {
        if (used_ > UINT32_MAX - 2 * kChunk) cannotAlloc("np in inhash()");
        chunks_.push_back(allocateArray<unsigned char>("np->key in inhash()", kChunk));
      }
    }
    const uint32_t r = used_;
    unsigned char* p = at(r);
    memcpy(p, &older, 4);
    p[4] = static_cast<unsigned char>(n);
    memcpy(p + 5, word, n);
    memset(p + 5 + n, 0, 12);
    used_ += need;
    return r;
  }

  void grow() {
    std::vector<uint32_t> old(index_.empty() ? 1024 : 2 * index_.size(), 0);
    old.swap(index_);
    const size_t mask = index_.size() - 1;
    for (uint32_t e : old) {
      if (e == 0) continue;
      size_t i = wordHash(text(e - 1), len(e - 1)) & mask;
      while (index_[i] != 0) i = (i + 1) & mask;
      index_[i] = e;
    }
  }

  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  uint32_t used_ = 0;
  size_t count_ = 0;
  uint32_t heads_[HASH_SLOTS];
  std::vector<uint32_t> recs_;   // the record of each word, by number
  std::vector<uint32_t> index_;  // record + 1; 0: empty
  std::vector<std::unique_ptr<unsigned char[]>> blockChunks_;
  uint32_t blocksUsed_ = 0;
  int slot_ = -1;                // the pass: the slot being delivered
  uint32_t cursor_ = kNone;      // and its record delivered next
};

WordSet words;

// Where each word stood is kept when asked for (in each word's record).
bool keepOrdinals = false;
bool ordinalsLost = false;  // an ordinal did not fit in 32 bits

}  // namespace

int hash(const char* word) { return slotOf(word, strlen(word)); }

// Empties the set. It is always called on an empty set (hfree ran last);
// should members be left, they are released rather than lost.
void inithash() { hfree(); }

void inhash(const char* word) {
  const size_t n = strlen(word);
  inhash(word, n, wordHash(word, n));
}

void inhash(const char* word, size_t n, uint64_t h) {
  try {
    words.add(word, n, h);
  } catch (const std::bad_alloc&) {
    cannotAlloc("np in inhash()");
  }
}

void inhashAt(const char* word, size_t n, uint64_t h, uint64_t ordinal) {
  try {
    unsigned char* t = words.add(word, n, h);
    if (!keepOrdinals) return;
    if (ordinal > UINT32_MAX) ordinalsLost = true;
    words.addOrdinal(t, static_cast<uint32_t>(ordinal));
  } catch (const std::bad_alloc&) {
    cannotAlloc("np in inhash()");
  }
}

void keepWordOrdinals(bool keep) { keepOrdinals = keep; }

bool ordinalsKept() { return keepOrdinals && !ordinalsLost; }

size_t setWordCount() { return words.size(); }

SetWord setWord(uint32_t k) { return {words.wordText(k), words.wordLength(k), words.wordCount(k), words.ordinalBytes(k)}; }

void copySetWordOrdinals(uint32_t k, unsigned char* out) { words.copyOrdinals(k, out); }

int hgetnext(char* word) { return words.next(word) ? 1 : -1; }

void hfree() {
  words.clear();
  ordinalsLost = false;
}

void hprint() {
  int slot = -1;
  words.forEach([&](int s, const char* w, size_t n) {
    if (s != slot) {
      if (slot >= 0) printf("\n");
      slot = s;
      printf("slot %d: ", slot);
    }
    printf("%.*s ", static_cast<int>(n), w);
  });
  if (slot >= 0) printf("\n");
}
