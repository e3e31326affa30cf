// The set of the distinct words of one document. Words come out as from a
// chained table of HASH_SLOTS slots, slot hash(word): by slot in ascending
// order, newest first within a slot. The chains are kept, but membership
// is decided by one open-addressed index over every word, so a document of
// n distinct words costs n look-ups, not a walk along a slot's chain (about
// n * n / HASH_SLOTS comparisons).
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
  // word's number in the set (0, 1, ... in the order first added).
  uint32_t add(const char* word, size_t n, uint64_t h) {
    if (4 * (count_ + 1) > 3 * index_.size()) grow();
    const size_t mask = index_.size() - 1;
    size_t i = h & mask;
    for (; index_[i] != 0; i = (i + 1) & mask) {
      const uint32_t r = recs_[index_[i] - 1];
      if (len(r) == n && sameBytes(text(r), word, n)) return index_[i] - 1;
    }
    const int slot = slotOf(word, n);
    const uint32_t r = append(heads_[slot], word, n);
    heads_[slot] = r;
    recs_.push_back(r);
    index_[i] = static_cast<uint32_t>(recs_.size());
    count_++;
    return index_[i] - 1;
  }

  size_t size() const { return count_; }
  // The word numbered k: its bytes and length.
  const char* wordText(uint32_t k) const { return text(recs_[k]); }
  size_t wordLength(uint32_t k) const { return len(recs_[k]); }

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
  // length (1 byte) and the bytes.
  static constexpr uint32_t kChunk = 64 * 1024;
  unsigned char* at(uint32_t r) const { return chunks_[r / kChunk].get() + r % kChunk; }
  uint32_t link(uint32_t r) const {
    uint32_t v;
    memcpy(&v, at(r), 4);
    return v;
  }
  size_t len(uint32_t r) const { return at(r)[4]; }
  const char* text(uint32_t r) const { return reinterpret_cast<const char*>(at(r) + 5); }

  uint32_t append(uint32_t older, const char* word, size_t n) {
    const uint32_t need = static_cast<uint32_t>(5 + n);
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
    used_ += need;
    return r;
  }

  void grow() {
    std::vector<uint32_t> old(index_.empty() ? 1024 : 2 * index_.size(), 0);
    old.swap(index_);
    const size_t mask = index_.size() - 1;
    for (uint32_t e : old) {
      if (e == 0) continue;
      size_t i = wordHash(text(recs_[e - 1]), len(recs_[e - 1])) & mask;
      while (index_[i] != 0) i = (i + 1) & mask;
      index_[i] = e;
    }
  }

  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  uint32_t used_ = 0;
  size_t count_ = 0;
  uint32_t heads_[HASH_SLOTS];
  std::vector<uint32_t> recs_;   // the record of each word, by number
  std::vector<uint32_t> index_;  // number + 1; 0: empty
  int slot_ = -1;                // the pass: the slot being delivered
  uint32_t cursor_ = kNone;      // and its record delivered next
};

WordSet words;

// Where each word stood, when asked for: per word read (in order) its
// number in the set and its ordinal, packed as number << 32 | ordinal.
bool keepOrdinals = false;
bool ordinalsLost = false;  // an ordinal did not fit in 32 bits
std::vector<uint64_t> ordinals;
std::vector<uint32_t> grouped;  // scannedWords' ordinals, word after word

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
    const uint32_t k = words.add(word, n, h);
    if (!keepOrdinals) return;
    if (ordinal > UINT32_MAX) ordinalsLost = true;
    ordinals.push_back(uint64_t{k} << 32 | (ordinal & UINT32_MAX));
  } catch (const std::bad_alloc&) {
    cannotAlloc("np in inhash()");
  }
}

void keepWordOrdinals(bool keep) { keepOrdinals = keep; }

bool scannedWords(std::vector<ScannedWord>* out) {
  out->clear();
  if (!keepOrdinals || ordinalsLost) return false;
  try {
    // A counting sort of the ordinals by word: each word's come out ascending.
    const size_t n = words.size();
    std::vector<uint32_t> start(n + 1, 0);
    for (uint64_t e : ordinals) start[(e >> 32) + 1]++;
    for (size_t k = 0; k < n; k++) start[k + 1] += start[k];
    grouped.resize(ordinals.size());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint64_t e : ordinals) grouped[fill[e >> 32]++] = static_cast<uint32_t>(e);
    out->reserve(n);
    for (uint32_t k = 0; k < n; k++)
      out->push_back({words.wordText(k), words.wordLength(k), grouped.data() + start[k], start[k + 1] - start[k]});
  } catch (const std::bad_alloc&) {
    cannotAlloc("the ordinals of the words");
  }
  return true;
}

int hgetnext(char* word) { return words.next(word) ? 1 : -1; }

void hfree() {
  words.clear();
  ordinals.clear();
  ordinalsLost = false;
  if (ordinals.capacity() > (size_t{1} << 20)) {  // a large document's storage goes
    ordinals = std::vector<uint64_t>();
    grouped = std::vector<uint32_t>();
  }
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
