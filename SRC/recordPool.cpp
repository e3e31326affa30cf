// Pools for the page and entry records. Every fetch decodes a page into a
// fresh record with fresh entries and releases them soon after, so their
// storage is kept and handed out again instead of going back to the heap.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "def.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Slots of one record type, taken in chunks and kept for the life of the
// process. The pool grows to the largest number of records held at once
// (the pages of one insertion path), not with the size of the tree. A free
// slot holds the address of the next free slot in its first bytes.
template <class T>
class RecordPool {
 public:
  void* take() {
    if (!free_) grow();
    void* p = free_;
    POOL_UNPOISON(p, sizeof(Slot));
    memcpy(&free_, p, sizeof free_);
    return p;
  }

  void give(void* p) {
    memcpy(p, &free_, sizeof free_);
    POOL_POISON(p, sizeof(Slot));
    free_ = p;
  }

 private:
  struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  static constexpr size_t kChunkSlots = 128;

  [[gnu::noinline]] void grow() {  // kept out of take's short path
    chunks_.push_back(std::make_unique_for_overwrite<Slot[]>(kChunkSlots));
    Slot* chunk = chunks_.back().get();
    for (size_t i = kChunkSlots; i > 0; i--) give(&chunk[i - 1]);
  }

  std::vector<std::unique_ptr<Slot[]>> chunks_;
  void* free_ = nullptr;
};

RecordPool<KeyRecord> keyRecords;
RecordPool<PageHdr> pages;

}  // namespace

// Neither record has derived records, so every request is for one slot.
void* KeyRecord::operator new(std::size_t) { return keyRecords.take(); }
void KeyRecord::operator delete(void* p) noexcept {
  if (p) keyRecords.give(p);
}

void* PageHdr::operator new(std::size_t) { return pages.take(); }
void PageHdr::operator delete(void* p) noexcept {
  if (p) pages.give(p);
}
