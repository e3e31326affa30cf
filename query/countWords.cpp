#include "isLetter.h"
#include "query.h"

size_t countWords(const DocumentText& doc) {
  const std::string_view t = doc.text;
  TextPass pass(doc);
  size_t n = 0;
  bool inWord = false;
  for (size_t i = 0; i < t.size(); i++) {
    bool letter = isLetter(static_cast<unsigned char>(t[i]));
    n += letter && !inWord;
    inWord = letter;
    if ((i & (TextPass::kChunk - 1)) == 0) pass.at(i);
  }
  return n;
}
