#include "ops.h"

// Found = 1: returns the 1-based position of the entry equal to Key.
// Found = 0: returns the 0-based index at which Key is to be inserted.
// Key's weight is computed once; comparing two finite weights directly
// gives exactly what CompareKeys gives from their difference.
int FindInsertionPosition(KeyRecord* KeyListTraverser, const char* Key, int* Found, NUMKEYS NumKeys,
                          int Count) {
  const double weight = str2dbl(Key);
  int position = Count;
  for (NUMKEYS i = 0; i < NumKeys && KeyListTraverser; i++, KeyListTraverser = KeyListTraverser->Next.get()) {
    double other = str2dbl(KeyListTraverser->StoredKey);
    if (weight == other) {
      *Found = 1;
      return position + 1;
    }
    if (weight < other) break;
    position++;
  }
  *Found = 0;
  return position;
}
