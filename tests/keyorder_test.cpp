// The key order: weights, comparison, and positioning inside one page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ops.h"

namespace {

struct Order {
  const char* a;
  const char* b;
  int result;  // CompareKeys(a, b)
};

// Several rows hold only under a first-to-last sum rounded at every step:
// summing from the last character, or in a wider type, makes documents
// heavier than document and abcdefgdz heavier than abcdefgd.
const Order kOrder[] = {
    {"a", "b", 1},
    {"abc", "abd", 1},
    {"ab", "abc", 1},
    {"b", "abcdefgh", 2},
    {"program", "programs", 1},
    {"document", "documents", 0},
    {"abcdefga", "abcdefgd", 0},
    {"abcdefgd", "abcdefge", 1},
    {"abcdefgl", "abcdefgt", 0},
    {"abcdefgt", "abcdefgu", 1},
    {"abcdefghij", "abcdefghzz", 0},
    {"abcdefgh", "abcdefgi", 0},
    {"abcdefgk", "abcdefgl", 1},
    {"abcdefgd", "abcdefgdz", 0},
    {"abcdefgdz", "abcdefge", 1},
    {"computer", "computing", 1},
    {"international", "internet", 1},
    {"information", "informatics", 0},
    {"programs", "programming", 0},
    {"", "a", 1},
};

TEST(KeyOrder, CompareKeysOnTheTableBothWays) {
  for (const Order& o : kOrder) {
    EXPECT_EQ(CompareKeys(o.a, o.b), o.result) << o.a << " vs " << o.b;
    EXPECT_EQ(CompareKeys(o.b, o.a), o.result == 0 ? 0 : 3 - o.result) << o.b << " vs " << o.a;
    EXPECT_EQ(CompareKeys(o.a, o.a), 0) << o.a;
    EXPECT_EQ(strdist(o.a, o.b) == 0, o.result == 0) << o.a << " vs " << o.b;
  }
}

// The weight recomputed step by step; volatile keeps every intermediate a
// rounded double.
double forwardSum(const char* s) {
  volatile double value = 0.0, denominator = 1.0;
  for (; *s; s++) {
    volatile double c = static_cast<double>(static_cast<signed char>(*s));
    volatile double term = c / denominator;
    value = term + value;
    denominator = 128.0 * denominator;
  }
  return value;
}

TEST(KeyOrder, WeightIsTheRoundedFirstToLastSum) {
  EXPECT_EQ(str2dbl("a"), 97.0);
  EXPECT_EQ(str2dbl(""), 0.0);
  EXPECT_FALSE(std::signbit(str2dbl("")));
  EXPECT_EQ(str2dbl("\x80"), -128.0);  // bytes count as signed
  EXPECT_EQ(str2dbl("\xff" "a"), -1.0 + 97.0 / 128.0);

  // Worked out beforehand, bit for bit.
  EXPECT_EQ(str2dbl("abcdefgd"), 0x1.87163c997367cp+6);
  EXPECT_EQ(str2dbl("abcdefgdz"), 0x1.87163c997367cp+6);
  EXPECT_EQ(str2dbl("abcdefge"), 0x1.87163c997367dp+6);
  EXPECT_EQ(str2dbl("documents"), 0x1.937e3ebb72eeep+6);

  for (const char* k : {"abcdefgdzzzzzz", "documents", "zzzzzzzzzzzz", "programming", "informatics",
                        "\xff\x80zzzzzzzzz", "a\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"}) {
    EXPECT_EQ(str2dbl(k), forwardSum(k)) << k;
    EXPECT_EQ(strdist(k, "abc"), forwardSum(k) - forwardSum("abc")) << k;
  }
}

// The weight of a stored key (its bytes and length, as a page holds them)
// is str2dbl of the key as a string: up to a NUL among the bytes, whatever
// its length, with bytes counted as signed.
TEST(KeyOrder, StoredKeyWeightIsTheWeightOfTheString) {
  std::vector<std::string> keys = {"", "a", "abcdefg", "abcdefgd", "abcdefgdz", "documents",
                                   std::string(100, 'z'), std::string("ab\0cd", 5),
                                   std::string("abcdefg\0z", 9), std::string("abcdefgh\0zz", 11),
                                   std::string("\0abc", 4), "\xff\x80zzzzzzzzz", "a\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f",
                                   "\x80\x80\x80\x80\x80\x80\x80\x80\x80"};
  unsigned seed = 18;
  for (int i = 0; i < 2000; i++) {  // and lengths 0-20 of arbitrary bytes, NULs and high bytes included
    std::string k(static_cast<size_t>(i % 21), '\0');
    for (char& c : k) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16 & 0xff);
    if (i % 3 == 0)
      for (char& c : k) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    keys.push_back(k);
  }
  for (const std::string& k : keys) {
    std::vector<unsigned char> bytes(k.begin(), k.end());
    bytes.push_back(0x7a);  // a byte past the key that must not count
    EXPECT_EQ(keyWeight(bytes.data(), static_cast<KEYLEN>(k.size())), str2dbl(k.c_str())) << testing::PrintToString(k);
  }
}

// A key list built from (key, child) pairs; the child is ignored on leaves.
std::unique_ptr<KeyRecord> keyList(const std::vector<std::pair<const char*, PAGENO>>& keys) {
  std::unique_ptr<KeyRecord> head;
  std::unique_ptr<KeyRecord>* tail = &head;
  for (const auto& [key, child] : keys) {
    *tail = std::make_unique<KeyRecord>();
    (*tail)->KeyLen = static_cast<KEYLEN>(strlen(key));
    memcpy((*tail)->StoredKey, key, strlen(key) + 1);
    (*tail)->PgNum = child;
    tail = &(*tail)->Next;
  }
  return head;
}

TEST(KeyOrder, FindInsertionPosition) {
  auto bdf = keyList({{"b", 0}, {"d", 0}, {"f", 0}});
  struct Case {
    const char* key;
    NUMKEYS numKeys;
    int position;
    int found;
  };
  const Case cases[] = {
      {"a", 3, 0, 0}, {"b", 3, 1, 1}, {"c", 3, 1, 0}, {"d", 3, 2, 1},
      {"f", 3, 3, 1}, {"g", 3, 3, 0},
      {"g", 2, 2, 0},  // only the first NumKeys entries are searched
      {"f", 2, 2, 0},
  };
  for (const Case& c : cases) {
    int found = 7;
    EXPECT_EQ(FindInsertionPosition(bdf.get(), c.key, &found, c.numKeys, 0), c.position) << c.key;
    EXPECT_EQ(found, c.found) << c.key;
  }

  int found = 7;
  EXPECT_EQ(FindInsertionPosition(nullptr, "a", &found, 0, 0), 0);
  EXPECT_EQ(found, 0);

  auto document = keyList({{"document", 0}});
  found = 7;
  EXPECT_EQ(FindInsertionPosition(document.get(), "documents", &found, 1, 0), 1);
  EXPECT_EQ(found, 1);
}

TEST(KeyOrder, FindPageNumOfChild) {
  PageHdr page;
  page.PgTypeID = NONLEAF;
  page.PtrToFinalRtgPg = 30;

  page.KeyListPtr = keyList({{"b", 10}, {"d", 20}});
  for (auto [key, child] : std::vector<std::pair<const char*, PAGENO>>{
           {"a", 10}, {"b", 10}, {"c", 20}, {"d", 20}, {"e", 30}, {"", 10}})
    EXPECT_EQ(FindPageNumOfChild(&page, page.KeyListPtr.get(), key, 2), child) << key;

  page.KeyListPtr = keyList({{"d", 20}});
  EXPECT_EQ(FindPageNumOfChild(&page, page.KeyListPtr.get(), "d", 1), 20);
  EXPECT_EQ(FindPageNumOfChild(&page, page.KeyListPtr.get(), "e", 1), 30);

  page.KeyListPtr.reset();
  for (const char* key : {"", "a", "zzzzzzzzzzzz"}) EXPECT_EQ(FindPageNumOfChild(&page, nullptr, key, 0), 30) << key;

  // The key is compared as long as KeyLen says: bytes behind it are cut off.
  page.KeyListPtr = keyList({{"dzz", 20}});
  page.KeyListPtr->KeyLen = 1;
  EXPECT_EQ(FindPageNumOfChild(&page, page.KeyListPtr.get(), "da", 1), 30);
  EXPECT_STREQ(page.KeyListPtr->StoredKey, "d");
}

}  // namespace
