// The word scanner on arbitrary bytes, checked against a plain model of
// it: every maximal run of letters is one word, cut to its first 99
// letters, and every TAG byte between words is reported. WordCutter must
// find the same, the bytes whole or in two pieces. The words then go
// through the filters and the word set as an insertion sends them; the
// whole input, taken as a typed word, also through the key weight.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz.h"
#include "isLetter.h"
#include "wordCutter.h"

namespace {

// The expected tokens: a word, or "" for a TAG.
std::vector<std::string> model(const uint8_t* data, size_t size) {
  std::vector<std::string> out;
  std::string run;
  bool inRun = false;
  for (size_t i = 0; i <= size; i++) {
    int c = i < size ? data[i] : -1;
    if (c >= 0 && isLetter(c)) {
      if (run.size() < WORD_SIZE - 1) run += static_cast<char>(c);
      inRun = true;
      continue;
    }
    if (inRun) out.push_back(run), run.clear(), inRun = false;
    if (c == TAG) out.push_back("");
  }
  return out;
}

// Character k (from 1, a signed byte) over 128^(k-1), summed in order with
// one rounding per operation.
double plainWeight(const char* str) {
  volatile double value = 0.0;  // kept in memory: no wider or fused arithmetic
  double denominator = 1.0;
  for (const char* p = str; *p; p++) {
    value = static_cast<double>(static_cast<signed char>(*p)) / denominator + value;
    denominator = 128.0 * denominator;
  }
  return value;
}

// WordCutter's tokens, the input cut in two at `split`.
std::vector<std::string> cutterTokens(const uint8_t* data, size_t size, size_t split) {
  std::vector<std::string> out;
  WordCutter cutter;
  cutter.feed(data, split, split == size);
  bool second = split == size;
  CutWord w;
  for (int r; (r = cutter.next(&w)) != WordCutter::kEnd;) {
    if (r == WordCutter::kMore) {
      FUZZ_CHECK(!second);
      cutter.feed(data + split, size - split, true);
      second = true;
    } else {
      out.push_back(r == WordCutter::kTag ? std::string() : std::string(w.word()));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzInit();
  auto fp = Stream::adopt(memFile("input", data, size), "input", false);
  const std::vector<std::string> expected = model(data, size);
  FUZZ_CHECK(cutterTokens(data, size, size) == expected);
  FUZZ_CHECK(cutterTokens(data, size, size == 0 ? 0 : data[0] % (size + 1)) == expected);
  char word[WORD_SIZE];
  size_t got = 0;
  inithash();
  for (;;) {
    memset(word, 'X', sizeof word);
    int r = getword(fp.get(), word);
    if (r == -1) break;
    FUZZ_CHECK(r == 1 || r == TAG);
    FUZZ_CHECK(got < expected.size());
    FUZZ_CHECK(memchr(word, '\0', sizeof word) != nullptr);
    FUZZ_CHECK(word == expected[got]);
    got++;
    if (r == TAG) continue;
    FUZZ_CHECK(check_word(word) == 1);
    if (iscommon(word)) continue;
    strtolow(word);
    int slot = hash(word);
    FUZZ_CHECK(slot >= 0 && slot < HASH_SLOTS);
    inhash(word);
  }
  FUZZ_CHECK(got == expected.size());
  FUZZ_CHECK(getword(fp.get(), word) == -1);  // the end stays the end
  while (hgetnext(word) == 1) FUZZ_CHECK(strlen(word) < WORD_SIZE);
  hfree();

  // The filters of a search word, on the raw bytes as a typed word, and its
  // key weight against the plain sum that stored trees are ordered by.
  std::string typed(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const double w = str2dbl(typed.c_str()), plain = plainWeight(typed.c_str());
  FUZZ_CHECK(memcmp(&w, &plain, sizeof w) == 0);
  iscommon(typed.c_str());
  if (check_word(typed.c_str())) {
    strtolow(typed.data());
    for (char c : typed) FUZZ_CHECK(c >= 'a' && c <= 'z');
  }
  return 0;
}
