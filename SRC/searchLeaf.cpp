#include "PageView.h"
#include "ops.h"

// The posting record of the entry of the leaf equal to key, or NOT_FOUND.
POSTINGSPTR searchLeaf(const PageView& PagePtr, const char* key) {
  POSTINGSPTR posting = NOT_FOUND;
  return FindKeyInView(PagePtr, key, &posting) ? posting : NOT_FOUND;
}
