#include "isLetter.h"
#include "query.h"

size_t countWords(std::string_view text) {
  size_t n = 0;
  bool inWord = false;
  for (char c : text) {
    bool letter = isLetter(static_cast<unsigned char>(c));
    n += letter && !inWord;
    inWord = letter;
  }
  return n;
}
