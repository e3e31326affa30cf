// The set of the distinct words of one document: a chained hash table of
// HASH_SLOTS slots with one iteration cursor. Words come out by slot in
// ascending order, newest first within a slot.
#include <cstdio>
#include <cstring>

#include "allocate.h"
#include "ops.h"

namespace {

struct nlist {
  std::unique_ptr<char[]> key;
  std::unique_ptr<nlist> next;
};

std::unique_ptr<nlist> hashtab[HASH_SLOTS];
int32_t position = -1;
nlist* np = nullptr;

}  // namespace

int hash(const char* word) {
  int32_t sum = 0;
  for (const char* p = word; *p; p++) sum += static_cast<signed char>(*p);
  int slot = sum % HASH_SLOTS;
  return slot < 0 ? slot + HASH_SLOTS : slot;
}

// Empties the set. It is always called on an empty set (hfree ran last);
// should members be left, they are released rather than lost.
void inithash() { hfree(); }

void inhash(const char* word) {
  int slot = hash(word);
  for (nlist* m = hashtab[slot].get(); m; m = m->next.get())
    if (strcmp(m->key.get(), word) == 0) return;
  auto member = allocate<nlist>("np in inhash()");
  size_t n = strlen(word) + 1;
  member->key = allocateArray<char>("np->key in inhash()", n);
  memcpy(member->key.get(), word, n);
  member->next = std::move(hashtab[slot]);
  hashtab[slot] = std::move(member);
}

int hgetnext(char* word) {
  if (!np) {
    int slot = position + 1;
    while (slot < HASH_SLOTS && !hashtab[slot]) slot++;
    if (slot == HASH_SLOTS) {
      position = -1;
      np = nullptr;
      return -1;
    }
    position = slot;
    np = hashtab[slot].get();
  }
  strcpy(word, np->key.get());
  np = np->next.get();
  return 1;
}

void hfree() {
  for (auto& head : hashtab) {
    std::unique_ptr<nlist> m = std::move(head);
    while (m) m = std::move(m->next);
  }
}

void hprint() {
  for (int slot = 0; slot < HASH_SLOTS; slot++) {
    if (!hashtab[slot]) continue;
    printf("slot %d: ", slot);
    for (nlist* m = hashtab[slot].get(); m; m = m->next.get()) printf("%s ", m->key.get());
    printf("\n");
  }
}
