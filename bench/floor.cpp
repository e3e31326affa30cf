// The floor of ingestion on this machine: the same word -> documents map as
// wordindex builds, held in memory only. Reads the file names on standard
// input (one a line), cuts each file into runs of the letters A-Z and a-z
// (the first 99 letters of a longer run), passes over the common words as
// read, lower-cases the rest and appends the document's number to the
// word's list once per document. Prints the number of words and postings.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../SRC/comwords.h"

namespace {

struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

int main() {
  std::unordered_set<std::string_view> common(std::begin(comwords), std::end(comwords));
  std::unordered_map<std::string, std::vector<int>, Hash, std::equal_to<>> index;
  std::vector<unsigned char> text;
  std::string name;
  long postings = 0;
  int doc = 0;
  while (std::getline(std::cin, name)) {
    FILE* f = fopen(name.c_str(), "rb");
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0) {
      perror(name.c_str());
      return 2;
    }
    text.resize(static_cast<size_t>(st.st_size));
    text.resize(fread(text.data(), 1, text.size(), f));
    fclose(f);
    doc++;
    const unsigned char* p = text.data();
    const unsigned char* end = p + text.size();
    char word[100];
    while (p < end) {
      while (p < end && !letter(*p)) p++;
      if (p == end) break;
      const unsigned char* start = p;
      while (p < end && letter(*p)) p++;
      size_t n = std::min<size_t>(static_cast<size_t>(p - start), 99);
      std::string_view as_read(reinterpret_cast<const char*>(start), n);
      if (common.count(as_read)) continue;
      for (size_t i = 0; i < n; i++) word[i] = static_cast<char>(start[i] <= 'Z' ? start[i] + 32 : start[i]);
      std::string_view w(word, n);
      auto it = index.find(w);
      if (it == index.end()) it = index.emplace(std::string(w), std::vector<int>()).first;
      if (it->second.empty() || it->second.back() != doc) {
        it->second.push_back(doc);
        postings++;
      }
    }
  }
  printf("%zu words, %ld postings\n", index.size(), postings);
  return 0;
}
