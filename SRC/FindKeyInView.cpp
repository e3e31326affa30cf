#include "PageView.h"
#include "ops.h"

// As FindInsertionPosition with Found = 1, on the entries of a page image:
// the entries are in ascending key order, so the walk stops at the first
// key that Key does not order after.
bool FindKeyInView(const PageView& page, const char* Key, POSTINGSPTR* posting) {
  const double weight = str2dbl(Key);
  bool found = false;
  page.forEach([&](const EntryView& e) {
    char key[MAX_KEY_LEN + 1];
    e.keyInto(key);
    const double other = str2dbl(key);
    if (weight > other) return true;
    if (weight == other) {
      found = true;
      *posting = e.Posting;
    }
    return false;
  });
  return found;
}
