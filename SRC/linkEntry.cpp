#include "ops.h"

KeyRecord* entryAt(PageHdr* page, int position) {
  KeyRecord* k = page->KeyListPtr.get();
  for (int i = 1; i < position; i++) k = k->Next.get();
  return k;
}

// Links the entry in so that `index` entries stand before it.
KeyRecord* linkEntry(PageHdr* page, std::unique_ptr<KeyRecord> entry, int index) {
  std::unique_ptr<KeyRecord>* slot = index == 0 ? &page->KeyListPtr : &entryAt(page, index)->Next;
  entry->Next = std::move(*slot);
  *slot = std::move(entry);
  return slot->get();
}
