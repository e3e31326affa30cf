#include "isLetter.h"
#include "query.h"

// Words as getword cuts them: runs of the letters A-Z and a-z; every other
// byte separates them. Lines are counted by their newlines.
void cutWords(DocumentText* doc) {
  const std::string_view t = doc->text;
  doc->folded.assign(t);
  doc->words.clear();
  size_t line = 1;
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (!isLetter(c)) {
      if (c == '\n') line++;
      i++;
      continue;
    }
    size_t j = i;
    for (; j < t.size() && isLetter(static_cast<unsigned char>(t[j])); j++)
      if (t[j] <= 'Z') doc->folded[j] = static_cast<char>(t[j] + 32);
    doc->words.push_back({static_cast<size_t>(i), static_cast<size_t>(j - i), line});
    i = j;
  }
}
