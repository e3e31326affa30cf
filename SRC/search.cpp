#include <cstdio>
#include <cstring>

#include "ops.h"

// Filters the word as typed (common word, then letters only), lower-cases
// it in place and looks it up; flag nonzero also prints its documents.
void search(char* key, int flag) {
  if (strlen(key) > 100) {
    puts("ERROR in \"search\":  Length of key Exceeds Maximum Allowed");
    puts(" and key May Be Truncated");
  }
  if (iscommon(key)) {
    printf("\"%s\" is a common word - no searching is done\n", key);
    return;
  }
  if (!check_word(key)) return;
  strtolow(key);
  POSTINGSPTR pptr = treesearch(1, key);
  if (pptr == NOT_FOUND) {
    printf("key \"%s\": not found\n", key);
    return;
  }
  if (flag)
    getpostings(pptr);
  else
    puts("Found the key!");
}
