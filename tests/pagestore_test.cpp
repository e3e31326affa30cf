// The page store: page images written and read back, page numbers, and the
// conditions that end the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "ops.h"

namespace {



// Key and link of one page entry, the plain form in which the tests state page contents. makePage
// turns a list of these into a linked page for FlushPage, entriesOf turns a fetched page back into
// such a list, and the tests compare lists or the raw bytes of B-TREE_FILE.
struct Entry {
  std::string key;
  int64_t link;  // child page (non-leaf) or posting record offset (leaf)
};

// Appends the entries in the order given, without sorting. link goes to the next-leaf field or to
// the final child pointer, by type; for another type it is dropped.
OwnedPage makePage(char type, PAGENO num, PAGENO link, const std::vector<Entry>& entries) {
  auto page = std::make_unique<PageHdr>();
  page->PgTypeID = type;
  page->PgNum = num;
  if (type == LEAF) page->PgNumOfNxtLfPg = link;
  if (type == NONLEAF) page->PtrToFinalRtgPg = link;
  page->NumBytes = -7;  // stale on purpose: FlushPage recomputes both
  page->NumKeys = 99;
  // tail points at the empty owner slot to fill next, so the first entry needs no special case.
  std::unique_ptr<KeyRecord>* tail = &page->KeyListPtr;
  for (const Entry& e : entries) {
    *tail = std::make_unique<KeyRecord>();
    (*tail)->KeyLen = static_cast<KEYLEN>(e.key.size());
    // One byte more than the key, to copy the terminating zero that the strlen in entriesOf relies
    // on.
    memcpy((*tail)->StoredKey, e.key.c_str(), e.key.size() + 1);
    (type == LEAF ? (*tail)->Posting : (*tail)->PgNum) = e.link;
    tail = &(*tail)->Next;
  }
  return page;
}

// Also checks the terminating zero of each stored key: a text longer or shorter than KeyLen fails
// here.
std::vector<Entry> entriesOf(const PageHdr& page) {
  std::vector<Entry> v;
  for (const KeyRecord* k = page.KeyListPtr.get(); k; k = k->Next.get()) {
    EXPECT_EQ(strlen(k->StoredKey), static_cast<size_t>(k->KeyLen));
    v.push_back({std::string(k->StoredKey, static_cast<size_t>(k->KeyLen)), page.PgTypeID == LEAF ? k->Posting : k->PgNum});
  }
  return v;
}

bool operator==(const Entry& a, const Entry& b) { return a.key == b.key && a.link == b.link; }
void PrintTo(const Entry& e, std::ostream* os) { *os << '{' << e.key << ", " << e.link << '}'; }

// Header of 25 bytes (type 1, number 8, next leaf 8, byte count 4, key count 4), then per entry
// length 4, text, posting 8: 25 + 15 + 15 = 55, and 9 bytes of filler make 64.
const std::string kLeafCatDog = std::string("L") + le64(1) + le64(-3) + le32(55) + le32(2) + le32(3) + "cat" +
                                le64(800) + le32(3) + "dog" + le64(816) + std::string(9, '0');
// A non-leaf stores its counts before the final child (3), and each child before its key: 17 + 8 +
// 15 = 40 bytes and 24 of filler.
const std::string kRootCat = std::string("N") + le64(1) + le32(40) + le32(1) + le64(3) + le64(2) + le32(3) + "cat" +
                             std::string(24, '0');

class PageStore : public testing::Test {
 protected:
  NoEnd noEnd;
  // Pages of 64 bytes: page n starts at offset 64 * (n - 1), which the poke calls and expected
  // file sizes rely on.
  OpenDb db{"64 1.5\n"};
  std::string tree() const { return db.dir.read("B-TREE_FILE"); }
  // Puts raw bytes at a place of the file through the program's own stream.
  void poke(int64_t off, const std::string& bytes) { fpbtree->writeAt(off, bytes.data(), bytes.size()); }
};

TEST_F(PageStore, EmptyRootOfANewFile) {
  OwnedPage root = FetchPage(1);
  EXPECT_EQ(root->PgTypeID, LEAF);
  EXPECT_EQ(root->PgNum, 1);
  EXPECT_EQ(root->PgNumOfNxtLfPg, NO_NEXT_LEAF);
  EXPECT_EQ(root->NumBytes, 25);
  EXPECT_EQ(root->NumKeys, 0);
  EXPECT_EQ(root->KeyListPtr, nullptr);
  FreePage(std::move(root));
}

TEST_F(PageStore, ExactImagesOfTheTwoExamplePages) {
  FlushPage(makePage(LEAF, 1, -3, {{"cat", 800}, {"dog", 816}}));
  EXPECT_EQ(hex(tree()), hex(kLeafCatDog));  // read by another handle: the page was flushed
  // The shorter page overwrites the longer one: bytes 40 to 54 held the dog entry and must become
  // filler.
  FlushPage(makePage(NONLEAF, 1, 3, {{"cat", 2}}));
  EXPECT_EQ(hex(tree()), hex(kRootCat));
}

TEST_F(PageStore, RoundTripOfBothPageTypes) {
  const std::string longest(100, 'q');
  struct Case {
    char type;
    PAGENO num, link;
    std::vector<Entry> entries;
    NUMBYTES bytes;
  };
  // Page numbers rise by one from 2 because each flush must lengthen the file by exactly one page
  // for the size check below. One posting needs more than 32 bits, and an empty key is valid: 25 +
  // 12 + 13 = 50 bytes.
  const Case cases[] = {
      {LEAF, 2, 5, {{"cat", 800}, {"dog", INT64_C(0x123456789abc)}}, 55},
      {NONLEAF, 3, 7, {{"ant", 2}, {"bee", 4}}, 55},
      {LEAF, 4, NO_NEXT_LEAF, {}, 25},
      {NONLEAF, 5, 9, {}, 25},
      {LEAF, 6, -3, {{"", 808}, {"x", -1}}, 50},
  };
  for (const Case& c : cases) {
    FlushPage(makePage(c.type, c.num, c.link, c.entries));
    ASSERT_EQ(tree().size(), static_cast<size_t>(64 * c.num));
    OwnedPage p = FetchPage(c.num);
    EXPECT_EQ(p->PgTypeID, c.type);
    EXPECT_EQ(p->PgNum, c.num);
    EXPECT_EQ(c.type == LEAF ? p->PgNumOfNxtLfPg : p->PtrToFinalRtgPg, c.link) << c.num;
    EXPECT_EQ(p->NumBytes, c.bytes) << c.num;
    EXPECT_EQ(p->NumKeys, static_cast<NUMKEYS>(c.entries.size())) << c.num;
    EXPECT_EQ(entriesOf(*p), c.entries) << c.num;
    FreePage(std::move(p));
  }

  // A key of 100 characters, the longest an entry holds, needs a larger page.
  PAGESIZE = 256;
  // Page 3 now starts at 512; the entry takes 4 + 100 + 8 bytes, 137 with the header.
  FlushPage(makePage(NONLEAF, 3, 8, {{longest, 6}}));
  OwnedPage p = FetchPage(3);
  EXPECT_EQ(entriesOf(*p), (std::vector<Entry>{{longest, 6}}));
  EXPECT_EQ(p->NumBytes, 137);
  PAGESIZE = 64;
}

TEST_F(PageStore, FillInCountsTheListAndIgnoresTheOldFields) {
  OwnedPage p = makePage(LEAF, 1, -3, {{"abc", 1}, {"abcde", 2}});
  fillIn(p.get());
  EXPECT_EQ(p->NumKeys, 2);
  // 25 + (12 + 3) + (12 + 5) = 57.
  EXPECT_EQ(p->NumBytes, 57);
  p = makePage(NONLEAF, 1, 2, {});
  fillIn(p.get());
  EXPECT_EQ(p->NumKeys, 0);
  EXPECT_EQ(p->NumBytes, 25);
}

TEST_F(PageStore, PageOfExactlyPageSizeIsWrittenWithNoFiller) {
  const std::string key(27, 'k');  // 25 + 12 + 27 = 64
  FlushPage(makePage(LEAF, 1, -3, {{key, 800}}));
  EXPECT_EQ(hex(tree()), hex(std::string("L") + le64(1) + le64(-3) + le32(64) + le32(1) + le32(27) + key + le64(800)));
}

TEST_F(PageStore, PageOneByteTooBigEndsTheProcessAndWritesNothing) {
  FlushPage(makePage(LEAF, 1, -3, {{"cat", 800}, {"dog", 816}}));
  const std::string key(28, 'k');
  for (PAGENO pg : {1, 2}) {  // an existing page keeps its image; a new one stays unwritten
    // The refusal ends the process, so it runs in a child; the page would take 25 + 12 + 28 = 65
    // bytes.
    RunResult r = inChild([&] { FlushPage(makePage(LEAF, pg, -3, {{key, 800}})); });
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "FlushPage: page " + std::to_string(pg) + " too big: 65 bytes\nexecution aborted\n");
    EXPECT_EQ(hex(tree()), hex(kLeafCatDog));
  }
}

TEST_F(PageStore, PageNumberOutOfRangeIsACorruptedPage) {
  FlushPage(makePage(LEAF, 2, -3, {}));
  const std::string before = tree();
  // With two pages in the file, 3 is the next new number and not yet readable. For the two
  // extremes the offset calculation would overflow, so the range has to be checked first.
  for (PAGENO pg : {PAGENO{0}, PAGENO{-1}, PAGENO{3}, PAGENO{4}, PAGENO{INT64_MIN}, PAGENO{INT64_MAX}}) {
    RunResult r = inChild([&] { (void)FetchPage(pg); });
    const std::string n = std::to_string(pg);
    EXPECT_EQ(r.status, 255) << n;
    EXPECT_EQ(r.out, "FetchPage: Pagenum " + n + " out of range (1,2)\nFetchPage: corrupted Page " + n + "\n");
  }
  EXPECT_EQ(tree(), before);
}

// Images of page 2 that FetchPage must refuse without reading past them.
TEST_F(PageStore, DamagedImagesAreCorruptedPages) {
  auto leaf = [](PAGENO num, int32_t keys, int32_t len1) {
    std::string img = std::string("L") + le64(num) + le64(-3) + le32(55) + le32(keys) + le32(len1) + "cat" + le64(800) +
                      le32(3) + "dog" + le64(816);
    return img + std::string(64 - img.size(), '0');
  };
  auto root = [](int32_t keys, int32_t len) {
    std::string img = std::string("N") + le64(2) + le32(40) + le32(keys) + le64(3) + le64(2) + le32(len) + "cat";
    return img + std::string(64 - img.size(), '0');
  };
  struct Case {
    const char* what;
    std::string image;
  };
  // The filler character is 0x30, so a length read from filler is 0x30303030, far past the page. A
  // leaf's first text starts at byte 29: length 40 would end at 69, and length 28 ends at 57, from
  // where the 8-byte posting would reach 65. The number 2 + 2^32 equals 2 in its low 32 bits, so
  // the comparison must use all 64.
  const Case cases[] = {
      {"stored number 3", leaf(3, 2, 3)},
      {"stored number 2 + 2^32", leaf(2 + (INT64_C(1) << 32), 2, 3)},
      {"3 keys: the third length is filler", leaf(2, 3, 3)},
      {"more keys than the page can hold", leaf(2, INT32_MAX, 3)},
      {"negative key count", leaf(2, -1, 3)},
      {"key length past the image", leaf(2, 2, 40)},
      {"key length leaves no room for the posting", leaf(2, 1, 28)},
      {"negative key length", leaf(2, 2, -1)},
      {"non-leaf key length past the image", root(1, 40)},
      {"non-leaf with a second entry in the filler", root(2, 3)},
  };
  FlushPage(makePage(LEAF, 2, -3, {}));
  for (const Case& c : cases) {
    ASSERT_EQ(c.image.size(), 64u);
    poke(64, c.image);
    RunResult r = inChild([] { (void)FetchPage(2); });
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, "FetchPage: corrupted Page 2\n") << c.what;
  }

  // The same builders make pages that are read: the cases differ from
  // sound pages only in the damaged field.
  poke(64, leaf(2, 2, 3));
  OwnedPage p = FetchPage(2);
  EXPECT_EQ(entriesOf(*p), (std::vector<Entry>{{"cat", 800}, {"dog", 816}}));
  FreePage(std::move(p));
  poke(64, root(1, 3));
  p = FetchPage(2);
  EXPECT_EQ(entriesOf(*p), (std::vector<Entry>{{"cat", 2}}));
  FreePage(std::move(p));

  // A key longer than any entry holds, on a page large enough for it.
  PAGESIZE = 256;
  // The entry fits the page, 25 + 4 + 101 + 8 = 138 of 256 bytes, so only the limit on key length
  // can refuse it.
  poke(256, std::string("L") + le64(2) + le64(-3) + le32(138) + le32(1) + le32(101) + std::string(101, 'k') + le64(800) +
                std::string(118, '0'));
  RunResult r = inChild([] { (void)FetchPage(2); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "FetchPage: corrupted Page 2\n");
  PAGESIZE = 64;
}

TEST_F(PageStore, PageOfUnknownTypeIsReadAsLengthsAndTexts) {
  // No link follows the key count here: the header is 17 bytes and the first length comes right
  // after it.
  std::string img = std::string("X") + le64(2) + le32(32) + le32(1) + le32(3) + "cat";
  poke(64, img + std::string(64 - img.size(), '0'));
  OwnedPage p = FetchPage(2);
  EXPECT_EQ(p->PgTypeID, 'X');
  EXPECT_EQ(p->NumKeys, 1);
  ASSERT_NE(p->KeyListPtr, nullptr);
  EXPECT_STREQ(p->KeyListPtr->StoredKey, "cat");
  EXPECT_EQ(p->KeyListPtr->Next, nullptr);
}

// Asking for a page number does not reserve it: it is the count of whole pages plus one. Code that
// needs two new pages must flush the first before it asks for the second number.
TEST_F(PageStore, NewPageNumberIsTheSameUntilThatPageIsWritten) {
  EXPECT_EQ(FindNumPagesInTree(), 1);
  EXPECT_EQ(getNewPageNum(), 2);
  OwnedPage p = makePage(LEAF, getNewPageNum(), -3, {{"cat", 800}});
  EXPECT_EQ(getNewPageNum(), 2);
  FlushPage(std::move(p));
  EXPECT_EQ(FindNumPagesInTree(), 2);
  EXPECT_EQ(getNewPageNum(), 3);

  // An incomplete tail is no page; the next new page is written over it.
  poke(128, "LLLLLLLLLLLL");
  // 140 bytes divided by 64 give two whole pages.
  EXPECT_EQ(FindNumPagesInTree(), 2);
  EXPECT_EQ(getNewPageNum(), 3);
  FlushPage(makePage(NONLEAF, 3, 2, {}));
  EXPECT_EQ(tree().size(), 192u);
  EXPECT_EQ(getNewPageNum(), 4);
  p = FetchPage(3);
  EXPECT_EQ(p->PgTypeID, NONLEAF);
}

}  // namespace
