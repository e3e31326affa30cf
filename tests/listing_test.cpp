// End to end: the key listing "C", the in-order listing "T", and the lookup
// and listings on trees made by many splits and on hand-made (also damaged)
// tree files.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "ops.h"

namespace {


// Runs the commands in an existing database and returns the replies
// without the start-up text.
std::vector<std::string> commands(const TempDir& d, const std::string& input, int status = 0) {
  RunResult r = runIn(d.path(), input);
  EXPECT_EQ(r.status, status);
  // The text before the first menu must be empty, so anything the program prints at start-up fails
  // here; dropping that part leaves one element per command, in input order.
  std::vector<std::string> parts = replies(r.out);
  EXPECT_EQ(parts.front(), "");
  parts.erase(parts.begin());
  return parts;
}


const std::string kC = "\n*** Scanning... \n";
const std::string kT = "\n*** Printing tree in order .........\n";
const std::string kX = "\n*** Exiting .........\n";
// In the T listing each level below the root moves a leaf 15 columns to the right.
const std::string kIndent(15, ' ');

std::string sReply(const std::string& word, const std::string& result) {
  return "enter search-word: \n*** Searching for word " + word + " \n" + result;
}

// All three files joined into one string, so that comparing it before and after a run shows
// whether any of them changed.
std::string files(const TempDir& d) {
  return d.read("B-TREE_FILE") + "|" + d.read("POSTINGSFILE") + "|" + d.read("TEXTFILE");
}

TEST(Listing, NewDatabaseListsNothingAndOneEmptyLeaf) {
  TempDir d;
  d.write("parms", "1024 2\n");
  RunResult r = runIn(d.path(), "C T x\n");
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> got = replies(r.out);
  got.erase(got.begin());
  EXPECT_EQ(got, (std::vector<std::string>{kC, kT + "(0) \n", kX}));
}

// Leaves as made by insertion: one key, seven keys, a key in two documents.
TEST(Listing, OneLeafTrees) {
  // The T line of a leaf is its first key, its last key and the key count in parentheses; a leaf
  // of one key shows just that key. In C the number after the colon counts documents, so x in two
  // documents gives x:2 but is still one key in T.
  struct Case {
    std::vector<std::string> docs;
    std::string c, t;
  } cases[] = {
      {{"x\n"}, "x:1\n", "x (1) \n"},
      {{"gnu fox eel dog cat bee ant\n"}, "ant:1\nbee:1\ncat:1\ndog:1\neel:1\nfox:1\ngnu:1\n", "ant ... gnu (7) \n"},
      {{"x y\n", "y x\n"}, "x:2\ny:2\n", "x ... y (2) \n"},
  };
  for (const Case& c : cases) {
    TempDir d;
    insertDocs(d, c.docs);
    EXPECT_EQ(commands(d, "C T x\n"), (std::vector<std::string>{kC + c.c, kT + c.t, kX})) << c.t;
  }
}

TEST(Listing, ThreeLeavesUnderOneRoot) {
  TempDir d;
  insertDocs(d, {"b", "d", "f", "h", "j", "c", "k", "l", "m"}, "100 2\n");
  std::string before = files(d);
  // The root's separators stand alone between the leaves, each equal to the last key of the leaf
  // on its left: b c d, then d, then f h j, then j, then k l m.
  EXPECT_EQ(commands(d, "T C x\n"),
            (std::vector<std::string>{kT + kIndent + "b ... d (3) \nd \n" + kIndent + "f ... j (3) \nj \n" + kIndent +
                                          "k ... m (3) \n",
                                      kC + "b:1\nc:1\nd:1\nf:1\nh:1\nj:1\nk:1\nl:1\nm:1\n", kX}));
  EXPECT_EQ(files(d), before);
}

// Thousands of distinct keys in pages of two or three keys: the root splits
// again and again, and new leaves land all over the file.
TEST(ManySplits, EveryKeyListedOnceInOrderAndFound) {
  // CompareKeys gives 1 when a sorts before b and 0 when the two weigh the same, so the set treats
  // words of equal weight, such as document and documents, as duplicates, just as the index does.
  struct KeyOrder {
    bool operator()(const std::string& a, const std::string& b) const { return CompareKeys(a.c_str(), b.c_str()) == 1; }
  };
  std::set<std::string, KeyOrder> keys;  // one word per key
  std::vector<std::string> absent;
  // A fixed seed with wrapping unsigned arithmetic makes the same words on every run.
  uint64_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 6364136223846793005u + 1442695040888963407u) >> 33; };
  while (keys.size() < 3000 || absent.size() < 20) {
    std::string w(3 + next() % 10, ' ');
    for (char& ch : w) ch = static_cast<char>('a' + next() % 26);
    // The count test also applies to the absent words: one that weighs the same as an inserted key
    // would be found, and the not-found replies below would fail.
    if (iscommon(w.c_str()) || keys.count(w)) continue;
    if (keys.size() < 3000)
      keys.insert(w);
    else
      absent.push_back(w);
  }
  std::vector<std::string> docs(30);
  size_t i = 0;
  for (const std::string& w : keys) {
    // The set is walked in key order and dealt out in turn, so each of the 30 documents gets 100
    // words spread over the whole key range, and later documents insert between keys already
    // there.
    docs[i % docs.size()] += w + (i % 7 ? " " : ".\n");
    i++;
  }

  TempDir d;
  insertDocs(d, docs, "80 2\n");
  std::string expectC = kC, searches;
  std::vector<std::string> expectS;
  for (const std::string& w : keys) {
    expectC += w + ":1\n";
    searches += "s " + w + "\n";
    expectS.push_back(sReply(w, "Found the key!\n"));
  }
  for (const std::string& w : absent) {
    searches += "s " + w + "\n";
    expectS.push_back(sReply(w, "key \"" + w + "\": not found\n"));
  }
  expectS.push_back(kX);
  std::vector<std::string> got = commands(d, "C T x\n");
  // Must stop the test on failure, since got[0] and got[1] are read below.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], expectC);
  EXPECT_EQ(commands(d, searches + "x\n"), expectS);

  // The in-order listing holds every key in its leaves, and the tree is deep.
  long total = 0;
  size_t deepest = 0;
  std::string t = got[1].substr(kT.size());
  for (size_t at = 0, end; (end = t.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = t.substr(at, end - at);
    // Leaf lines end in ") " and separator lines do not, so only leaves are counted. The length
    // test comes first because size() - 2 would wrap on a shorter line.
    if (line.size() < 3 || line.compare(line.size() - 2, 2, ") ") != 0) continue;
    total += std::stol(line.substr(line.rfind('(') + 1));
    deepest = std::max(deepest, line.find_first_not_of(' '));
  }
  EXPECT_EQ(total, 3000);
  // The first non-blank column divided by 15 is the leaf's depth, so 60 columns means at least
  // four levels below the root.
  EXPECT_GE(deepest, 4 * kIndent.size());
}

// Tree files written by hand. Every leaf key gets a posting record of its
// own that lists the one document of TEXTFILE.
constexpr int kPage = 128;

// Builds the page images and the posting records side by side in memory; writeTo then stores them
// as a database. Pages are appended, so they must be added in the order 1, 2, 3 and so on.
struct Crafted {
  std::string tree, post = std::string(800, '\xff');

  void leaf(PAGENO pg, PAGENO next, const std::vector<std::string>& keys) {
    std::string e;
    for (const std::string& k : keys) {
      // The entry stores the offset at which the next record will start, so it must be built
      // before post grows. Records are 16 bytes: the first key gets offset 800, the second 816.
      e += le32(static_cast<int32_t>(k.size())) + k + le64(static_cast<int64_t>(post.size()));
      post += le64(1) + le64(0);
    }
    // The header takes 1 + 8 + 8 + 4 + 4 = 25 bytes; with the one-letter keys a and b the byte
    // count is 25 + 2 * 13 = 51.
    add(pg, std::string("L") + le64(pg) + le64(next) + le32(bytes(e)) +
                le32(static_cast<int32_t>(keys.size())) + e);
  }
  // Each pair is a child and the largest key looked for in it; keys above the last separator go to
  // the child `last`. The fields differ from a leaf's, but the header is 25 bytes here too.
  void nonLeaf(PAGENO pg, PAGENO last, const std::vector<std::pair<PAGENO, std::string>>& seps) {
    std::string e;
    for (const auto& [child, k] : seps) e += le64(child) + le32(static_cast<int32_t>(k.size())) + k;
    add(pg, std::string("N") + le64(pg) + le32(bytes(e)) + le32(static_cast<int32_t>(seps.size())) +
                le64(last) + e);
  }
  void other(PAGENO pg, char type) { add(pg, std::string(1, type) + le64(pg) + le32(25) + le32(0)); }

  // Every entry, leaf or not, takes 12 bytes besides its key.
  static int32_t bytes(const std::string& entries) { return static_cast<int32_t>(25 + entries.size()); }
  void add(PAGENO pg, const std::string& image) {
    // Page pg starts at (pg - 1) * kPage, so page 3 must begin at byte 256; a page added out of
    // order would answer to the wrong number.
    ASSERT_EQ(static_cast<size_t>(pg - 1) * kPage, tree.size());
    ASSERT_LE(image.size(), static_cast<size_t>(kPage));
    // The rest of the page is filled with the character '0', not with NUL bytes.
    tree += image + std::string(kPage - image.size(), '0');
  }
  void writeTo(const TempDir& d) const {
    d.write("parms", std::to_string(kPage) + " 2\n");
    d.write("B-TREE_FILE", tree);
    d.write("POSTINGSFILE", post);
    // The escape ends at the t, which is no hexadecimal digit, so the document starts with the
    // single byte 0x16; the replies to S show the text after it.
    d.write("TEXTFILE", "\x16the document\n");
  }
};

TEST(CraftedTree, LeafOfTwoKeysAtLevelOne) {
  TempDir d;
  Crafted c;
  c.nonLeaf(1, 3, {{2, "b"}});
  c.leaf(2, 3, {"a", "b"});
  // A next page of -3 ends the leaf chain.
  c.leaf(3, -3, {"c"});
  c.writeTo(d);
  EXPECT_EQ(commands(d, "T C S b s c x\n"),
            (std::vector<std::string>{kT + kIndent + "a ... b (2) \nb \n" + kIndent + "c (1) \n",
                                      kC + "a:1\nb:1\nc:1\n",
                                      sReply("b", "-------document #1-----\nthe document\n\n"),
                                      sReply("c", "Found the key!\n"), kX}));
}

// A non-leaf page without keys has one child, its right-most one; page 2 is
// a leaf no pointer leads to, and must not be searched.
TEST(CraftedTree, NonLeafWithoutKeysIsPassedThroughItsRightMostChild) {
  TempDir d;
  Crafted c;
  c.nonLeaf(1, 3, {});
  c.leaf(2, -3, {"q"});
  c.leaf(3, -3, {"m", "n"});
  c.writeTo(d);
  EXPECT_EQ(commands(d, "s m s n s q T C x\n"),
            (std::vector<std::string>{sReply("m", "Found the key!\n"), sReply("n", "Found the key!\n"),
                                      sReply("q", "key \"q\": not found\n"), kT + kIndent + "m ... n (2) \n",
                                      kC + "m:1\nn:1\n", kX}));
}

// Damaged trees: each read-only command says what is wrong and stops,
// and no file changes.
TEST(CraftedTree, LeafChainCycleEndsTheScan) {
  TempDir d;
  Crafted c;
  c.nonLeaf(1, 3, {{2, "c"}});
  c.leaf(2, 3, {"b", "c"});
  c.leaf(3, 2, {"d"});
  c.writeTo(d);
  const std::string before = files(d), cycle = "scanTree: the leaf chain does not end (a cycle through page ";
  // The scan lists each leaf once and names the page it comes back to: 2, 3, then 2 again. The
  // program goes on, and d is still found because a search descends by child pointers.
  EXPECT_EQ(commands(d, "C s d x\n"), (std::vector<std::string>{kC + "b:1\nc:1\nd:1\n" + cycle + "2)\n",
                                                                 sReply("d", "Found the key!\n"), kX}));
  EXPECT_EQ(files(d), before);

  // The shortest cycle: a root leaf that names itself as the next one.
  TempDir self;
  Crafted one;
  one.leaf(1, 1, {"x"});
  one.writeTo(self);
  EXPECT_EQ(commands(self, "C x\n"), (std::vector<std::string>{kC + "x:1\n" + cycle + "1)\n", kX}));
}

TEST(CraftedTree, ChildPointersInACycleEndTheDescent) {
  TempDir d;
  Crafted c;
  c.nonLeaf(1, 3, {{2, "m"}});
  c.nonLeaf(2, 3, {{1, "f"}});
  c.leaf(3, -3, {"n"});
  c.writeTo(d);
  const std::string before = files(d);
  // n sorts after m, so the search goes from page 1 straight to leaf 3 and never enters the cycle.
  EXPECT_EQ(commands(d, "s n x\n"), (std::vector<std::string>{sReply("n", "Found the key!\n"), kX}));
  struct Case {
    std::string input, reply;
  } cases[] = {
      {"s b\n", sReply("b", "FetchPage: corrupted Page 1\n")},
      {"T\n", kT + "FetchPage: corrupted Page 1\n"},
      {"C\n", kC + "FetchPage: corrupted Page 1\n"},
  };
  for (const Case& k : cases) {
    // b, T and C all take the left-most pointers, 1 to 2 and back to 1. Here the program ends with
    // status 255, so the x is never answered and a single reply remains.
    EXPECT_EQ(commands(d, k.input + "x\n", 255), std::vector<std::string>{k.reply}) << k.input;
    EXPECT_EQ(files(d), before) << k.input;
  }

  TempDir self;
  Crafted loop;
  loop.nonLeaf(1, 1, {});
  loop.writeTo(self);
  EXPECT_EQ(commands(self, "s b\n", 255), std::vector<std::string>{sReply("b", "FetchPage: corrupted Page 1\n")});
}

TEST(CraftedTree, PageOfIllegalTypeIsReported) {
  TempDir d;
  Crafted c;
  c.nonLeaf(1, 3, {{2, "c"}});
  c.other(2, 'X');
  c.leaf(3, -3, {"d"});
  c.writeTo(d);
  const std::string before = files(d);
  // Unlike the cycle of child pointers, a page of unknown type does not end the program. T reports
  // it and goes on with the separator c and the leaf d, while C stops at once because page 2 is
  // where its scan starts.
  EXPECT_EQ(commands(d, "s b T C s d x\n"),
            (std::vector<std::string>{
                sReply("b", "treesearch: Illegal PageType:X in page# 2\nkey \"b\": not found\n"),
                kT + "PrintTreeInOrder: Illegal PageType:X in page# 2\nc \n" + kIndent + "d (1) \n",
                kC + "scanTree: page 2 on the leaf chain is not a leaf\n", sReply("d", "Found the key!\n"), kX}));
  EXPECT_EQ(files(d), before);
}

}  // namespace
