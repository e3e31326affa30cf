#include "def.h"

// Unlinks the key list one entry at a time, so a long list never recurses.
PageHdr::~PageHdr() {
  std::unique_ptr<KeyRecord> p = std::move(KeyListPtr);
  while (p) p = std::move(p->Next);
}
