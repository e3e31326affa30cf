// The set of the distinct words of one document. Words come out as from a
// chained table of HASH_SLOTS slots (the slot is hash(word)): by slot in
// ascending order, newest first within a slot. Membership is decided by one
// open-addressed table over all the words instead of a walk along the
// word's slot, so a document of n distinct words costs n look-ups rather
// than about n * n / HASH_SLOTS comparisons; the delivery order is made
// when a pass begins, by counting the words of each slot.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ops.h"

namespace {

int slotOf(const char* word, size_t n) {
  int32_t sum = 0;
  for (size_t i = 0; i < n; i++) sum += static_cast<signed char>(word[i]);
  int slot = sum % HASH_SLOTS;
  return slot < 0 ? slot + HASH_SLOTS : slot;
}

struct Member {
  uint32_t start;  // the word's bytes in text
  uint8_t len;     // words are at most WORD_SIZE - 1 bytes
  uint8_t slot;
};

class WordSet {
 public:
  void add(const char* word, size_t n) {
    const uint32_t h = hashOf(word, n);
    if (2 * (members_.size() + 1) > index_.size()) grow();
    const size_t mask = index_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint64_t e = index_[i];
      if (e == 0) {
        index_[i] = (static_cast<uint64_t>(h) << 32) | (members_.size() + 1);
        members_.push_back({static_cast<uint32_t>(text_.size()), static_cast<uint8_t>(n),
                            static_cast<uint8_t>(slotOf(word, n))});
        text_.insert(text_.end(), word, word + n);
        order_.clear();  // a pass that began before this word is over
        return;
      }
      if (static_cast<uint32_t>(e >> 32) != h) continue;
      const Member& m = members_[(e & 0xffffffffu) - 1];
      if (m.len == n && memcmp(text_.data() + m.start, word, n) == 0) return;
    }
  }

  // The members in delivery order, made at the first call of a pass.
  const std::vector<uint32_t>& order() {
    if (order_.size() == members_.size()) return order_;
    uint32_t first[HASH_SLOTS + 1] = {};
    for (const Member& m : members_) first[m.slot + 1]++;
    for (int s = 0; s < HASH_SLOTS; s++) first[s + 1] += first[s];
    order_.resize(members_.size());
    for (size_t i = members_.size(); i-- > 0;) order_[first[members_[i].slot]++] = static_cast<uint32_t>(i);
    return order_;
  }

  size_t size() const { return members_.size(); }
  const Member& member(uint32_t i) const { return members_[i]; }
  const char* text(const Member& m) const { return text_.data() + m.start; }

  void clear() {
    members_.clear();
    text_.clear();
    order_.clear();
    index_.assign(index_.size() > 4096 ? 0 : index_.size(), 0);  // a large document's table goes
  }

 private:
  static uint32_t hashOf(const char* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  void grow() {
    std::vector<uint64_t> old(index_.empty() ? 1024 : 2 * index_.size(), 0);
    old.swap(index_);
    const size_t mask = index_.size() - 1;
    for (uint64_t e : old) {
      if (e == 0) continue;
      size_t i = (e >> 32) & mask;
      while (index_[i] != 0) i = (i + 1) & mask;
      index_[i] = e;
    }
  }

  std::vector<Member> members_;  // in the order they came
  std::vector<char> text_;
  std::vector<uint64_t> index_;   // hash << 32 | member number + 1; 0: empty
  std::vector<uint32_t> order_;   // delivery order of the pass, or empty
};

WordSet words;
size_t cursor = 0;  // members of this pass delivered so far
bool inPass = false;

}  // namespace

int hash(const char* word) { return slotOf(word, strlen(word)); }

// Empties the set. It is always called on an empty set (hfree ran last);
// should members be left, they are released rather than lost.
void inithash() { hfree(); }

void inhash(const char* word) { inhash(word, strlen(word)); }

void inhash(const char* word, size_t n) {
  try {
    words.add(word, n);
  } catch (const std::bad_alloc&) {
    cannotAlloc("np in inhash()");
  }
}

int hgetnext(char* word) {
  const std::vector<uint32_t>* order;
  try {
    order = &words.order();
  } catch (const std::bad_alloc&) {
    cannotAlloc("np in inhash()");
  }
  if (!inPass) {
    inPass = true;
    cursor = 0;
  }
  if (cursor >= order->size()) {
    inPass = false;
    return -1;
  }
  const Member& m = words.member((*order)[cursor++]);
  memcpy(word, words.text(m), m.len);
  word[m.len] = '\0';
  return 1;
}

void hfree() {
  words.clear();
  inPass = false;
  cursor = 0;
}

void hprint() {
  const std::vector<uint32_t>& order = words.order();
  int slot = -1;
  for (uint32_t i : order) {
    const Member& m = words.member(i);
    if (m.slot != slot) {
      if (slot >= 0) printf("\n");
      slot = m.slot;
      printf("slot %d: ", slot);
    }
    printf("%.*s ", m.len, words.text(m));
  }
  if (slot >= 0) printf("\n");
}
