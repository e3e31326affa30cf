/*
 * Lower-cases ASCII capitals in place, 'A' (65) to 'a' (97); other bytes stay.
 */
#include "ops.h"

void strtolow(char* s) {
  for (; *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s + 32);
}
