// The page dump: stored page images printed field by field, as they are.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "ops.h"

namespace {

// Fills an image up to one page with '0' characters. The image must not be longer than pagesize,
// since the unsigned subtraction would wrap and the string constructor would throw.
std::string padded(std::string image, size_t pagesize) { return image + std::string(pagesize - image.size(), '0'); }

// A leaf is type (1 byte), page number (8), next leaf (8), bytes used (4) and key count (4), a
// header of 25 bytes. An entry is key length (4), key and postings offset (8), so cat and dog take
// 15 bytes each, and 25 + 30 gives the stored 55.
const std::string kLeafCatDog = padded(std::string("L") + le64(1) + le64(-3) + le32(55) + le32(2) + le32(3) + "cat" +
                                           le64(800) + le32(3) + "dog" + le64(816),
                                       64);
// A non-leaf has no next-leaf field; its final child (here 3) follows the key count instead. Each
// entry puts its child page before the key length: 17 + 8 + (8 + 4 + 3) = 40 bytes used.
const std::string kRootCat = padded(std::string("N") + le64(1) + le32(40) + le32(1) + le64(3) + le64(2) + le32(3) + "cat", 64);

const std::string kLeafCatDogDump =
    "Leafstatus:L\nPage#:1\nPtrtoNextLeafPage:-3\nNumber of bytes occcupied:55\nNumber of keys:2\n"
    "Keylength:3, key:cat, Postings offset:800\nKeylength:3, key:dog, Postings offset:816\n\n";
const std::string kRootCatDump =
    "Leafstatus:N\nPage#:1\nNumber of bytes occcupied:40\nNumber of keys:1\nPtrToFinalRtgPg3\n"
    "NextPage:2, key:cat, length:3\n\n";
const std::string kEmptyRootDump =
    "Leafstatus:L\nPage#:1\nPtrtoNextLeafPage:-3\nNumber of bytes occcupied:25\nNumber of keys:0\n\n";
const std::string kFromOne = "page numbers start from 1 and on\n";
const std::string kPastLast = "page numbers start from 1 and not exceed the last one \n";

// Writes bytes at a place of B-TREE_FILE through the program's own stream.
void poke(int64_t off, const std::string& bytes) { fpbtree->writeAt(off, bytes.data(), bytes.size()); }

// Reads fpbtree at the time of the call, so a stream reopened by a test is the one dumped.
std::string dump(PAGENO i) {
  return captureStdout([&] { printPage(i, fpbtree.get()); });
}


class Dump : public testing::Test {
 protected:
  // Declared before db, so it is destroyed after it and covers the database's whole life.
  NoEnd noEnd;
  OpenDb db{"64 1.5\n"};
};

TEST_F(Dump, ExamplePagesAndTheEmptyRoot) {
  EXPECT_EQ(dump(1), kEmptyRootDump);
  poke(0, kLeafCatDog);
  EXPECT_EQ(dump(1), kLeafCatDogDump);
  poke(0, kRootCat);
  EXPECT_EQ(dump(1), kRootCatDump);
}

// Page i starts at (i - 1) * 64, so the two pokes make a file of three pages and 4 is the first
// number past the end.
TEST_F(Dump, PageNumbersOutsideTheFileAreRefused) {
  poke(64, kLeafCatDog);
  poke(128, kLeafCatDog);
  EXPECT_EQ(dump(3), kLeafCatDogDump);  // its stored number 1 is shown, not checked
  for (PAGENO i : {PAGENO{0}, PAGENO{-1}, PAGENO{INT64_MIN}}) EXPECT_EQ(dump(i), kFromOne) << i;
  // For INT64_MAX / 64 + 2 the page's offset would be 2^57 * 64 = 2^63, one more than int64_t
  // holds, so a bound judged on the multiplied offset could overflow.
  for (PAGENO i : {PAGENO{4}, PAGENO{5}, PAGENO{INT64_MAX}, PAGENO{INT64_MAX / 64 + 2}}) EXPECT_EQ(dump(i), kPastLast) << i;
}

TEST_F(Dump, PrintTreeDumpsEveryWholePageAndLeavesTheSharedStreamAlone) {
  poke(0, kRootCat);
  // This image stores page number 1 although it lies at page 2; the expected output repeats that
  // 1.
  poke(64, kLeafCatDog);
  poke(128, padded(std::string("L") + le64(3) + le64(2) + le32(25) + le32(0), 64));
  poke(192, "LLLLLLLLLLLLLLLLLL");  // an incomplete tail is no page
  const std::string page3 =
      "Leafstatus:L\nPage#:3\nPtrtoNextLeafPage:2\nNumber of bytes occcupied:25\nNumber of keys:0\n\n";
  // Starts at a value other than 0, so the check below proves that PrintTree returned 0.
  int rc = -1;
  EXPECT_EQ(captureStdout([&] { rc = PrintTree(); }),
            "Here is the B-Tree By Page (starting with the root):\n\n" + kRootCatDump + kLeafCatDogDump + page3);
  EXPECT_EQ(rc, 0);
  // Reading single pages again after the full dump shows that fpbtree is still open and usable.
  EXPECT_EQ(dump(1), kRootCatDump);
  OwnedPage p = FetchPage(3);
  EXPECT_EQ(p->PgNumOfNxtLfPg, 2);
}

// Damaged pages print as far as they can be read; the first bad entry is
// marked and ends the dump, and no key is copied past the key buffer.
TEST(DumpDamaged, PrintsWhatItCanAndNeverReadsPastItsBuffers) {
  NoEnd noEnd;
  OpenDb db("256 1.5\n");
  const std::string k99(99, 'k'), k100(100, 'k');
  const std::string head = "Leafstatus:L\nPage#:2\nPtrtoNextLeafPage:-3\n";
  // Bytes used is stored as 0 even when entries follow, so the expected dumps show that the key
  // count, not this field, decides how many entries are printed.
  auto leaf = [](int32_t keys, const std::string& entries) {
    return std::string("L") + le64(2) + le64(-3) + le32(0) + le32(keys) + entries;
  };
  auto entry = [](const std::string& key) { return le32(static_cast<int32_t>(key.size())) + key + le64(800); };
  struct Case {
    const char* what;
    std::string image;  // page 2, padded with filler unless `tail`
    bool tail;          // the image is the incomplete last bytes of the file
    std::string out;
  };
  // The sizes are chosen to hit exact edges of the 256-byte page. An entry with a 99-letter key
  // takes 4 + 99 + 8 = 111 bytes, so two end at 25 + 222 = 247 and a third key length at 251. Five
  // bytes remain: a key of 9 does not fit, while "abcde" fits exactly and leaves nothing for its
  // posting. The length 808464432 is 0x30303030, four '0' filler characters read as a number.
  // Cutting the cat leaf to 36 bytes keeps 4 of the posting's 8.
  const Case cases[] = {
      {"key of 99 characters", leaf(1, entry(k99)), false,
       head + "Number of bytes occcupied:0\nNumber of keys:1\nKeylength:99, key:" + k99 + ", Postings offset:800\n\n"},
      {"key length 100 fits the page, not the buffer", leaf(1, entry(k100)), false,
       head + "Number of bytes occcupied:0\nNumber of keys:1\nKeylength:100, key:?? (length 100 does not fit)\n\n"},
      {"negative key length", leaf(2, entry("cat") + le32(-1)), false,
       head + "Number of bytes occcupied:0\nNumber of keys:2\nKeylength:3, key:cat, Postings offset:800\n"
              "Keylength:-1, key:?? (length -1 does not fit)\n\n"},
      {"key count beyond the entries: length read from filler", leaf(2, entry("cat")), false,
       head + "Number of bytes occcupied:0\nNumber of keys:2\nKeylength:3, key:cat, Postings offset:800\n"
              "Keylength:808464432, key:?? (length 808464432 does not fit)\n\n"},
      {"key runs past the page end", leaf(3, entry(k99) + entry(k99) + le32(9) + "abcde"), false,
       head + "Number of bytes occcupied:0\nNumber of keys:3\nKeylength:99, key:" + k99 + ", Postings offset:800\n" +
           "Keylength:99, key:" + k99 + ", Postings offset:800\nKeylength:9, key:?? (length 9 does not fit)\n\n"},
      {"posting runs past the page end", leaf(3, entry(k99) + entry(k99) + le32(5) + "abcde"), false,
       head + "Number of bytes occcupied:0\nNumber of keys:3\nKeylength:99, key:" + k99 + ", Postings offset:800\n" +
           "Keylength:99, key:" + k99 + ", Postings offset:800\nKeylength:5, key:abcde, \n\n"},
      {"file ends inside the posting", leaf(1, entry("cat")).substr(0, 36), true,
       head + "Number of bytes occcupied:0\nNumber of keys:1\nKeylength:3, key:cat, \n\n"},
      {"file ends before the key length", leaf(1, ""), true, head + "Number of bytes occcupied:0\nNumber of keys:1\n\n"},
      {"file ends inside the header", leaf(1, "").substr(0, 20), true, head + "\n"},
      {"file ends inside the page number", "L1234", true, "Leafstatus:L\n\n"},
      {"non-leaf key length 100", std::string("N") + le64(2) + le32(0) + le32(1) + le64(3) + le64(2) + le32(100) + k100,
       false, "Leafstatus:N\nPage#:2\nNumber of bytes occcupied:0\nNumber of keys:1\nPtrToFinalRtgPg3\n"
              "NextPage:2, key:?? (length 100 does not fit)\n\n"},
      {"file ends before a non-leaf key length", std::string("N") + le64(2) + le32(0) + le32(1) + le64(3) + le64(2), true,
       "Leafstatus:N\nPage#:2\nNumber of bytes occcupied:0\nNumber of keys:1\nPtrToFinalRtgPg3\nNextPage:2, \n\n"},
      {"file ends before a non-leaf child", std::string("N") + le64(2) + le32(0) + le32(1) + le64(3), true,
       "Leafstatus:N\nPage#:2\nNumber of bytes occcupied:0\nNumber of keys:1\nPtrToFinalRtgPg3\n\n"},
      {"unknown type: fields as stored, no entries", std::string("X") + le64(7) + le32(40) + le32(2) + entry("cat"), false,
       "Leafstatus:X\nPage#:7\nNumber of bytes occcupied:40\nNumber of keys:2\n\n"},
  };
  for (const Case& c : cases) {
    // Cuts the file back to page 1, so that no bytes of the previous case's page 2 remain behind a
    // shorter tail image.
    ASSERT_EQ(ftruncate(fpbtree->fd(), 256), 0);
    fpbtree = Stream::open("B-TREE_FILE", Stream::Mode::ReadWrite);  // the stream takes the size at open
    poke(256, c.tail ? c.image : padded(c.image, 256));
    // Makes sure the file ends where the case intends, for example at 256 + 36 = 292 for the cut
    // posting; otherwise a tail case could pass or fail for another reason.
    ASSERT_EQ(fpbtree->size(), 256 + static_cast<int64_t>(c.tail ? c.image.size() : 256)) << c.what;
    EXPECT_EQ(dump(2), c.out) << c.what;
  }
}

}  // namespace
