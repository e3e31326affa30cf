// Insertion into the tree: new keys and repeated keys, leaf and non-leaf
// splits, root growth, the key-length bound, and an insertion that stops
// because a page would be too big.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "ops.h"

namespace {



struct E {
  std::string key;
  int64_t link;  // posting record (leaf) or child page (non-leaf)
};

std::string filler(size_t bytes) { return std::string(static_cast<size_t>(PAGESIZE) - bytes, '0'); }

// Expected page images, built from the layout of the file.
std::string leaf(PAGENO pg, PAGENO next, const std::vector<E>& es) {
  std::string body;
  for (const E& e : es) body += le32(static_cast<int32_t>(e.key.size())) + e.key + le64(e.link);
  std::string head = std::string("L") + le64(pg) + le64(next) + le32(static_cast<int32_t>(25 + body.size())) +
                     le32(static_cast<int32_t>(es.size()));
  return head + body + filler(head.size() + body.size());
}

std::string node(PAGENO pg, PAGENO final, const std::vector<E>& es) {
  std::string body;
  for (const E& e : es) body += le64(e.link) + le32(static_cast<int32_t>(e.key.size())) + e.key;
  std::string head = std::string("N") + le64(pg) + le32(static_cast<int32_t>(25 + body.size())) +
                     le32(static_cast<int32_t>(es.size())) + le64(final);
  return head + body + filler(head.size() + body.size());
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string treeFile() { return readFile("B-TREE_FILE"); }

std::vector<std::string> pagesOf(const std::string& file) {
  std::vector<std::string> v;
  for (size_t off = 0; off + static_cast<size_t>(PAGESIZE) <= file.size(); off += static_cast<size_t>(PAGESIZE))
    v.push_back(file.substr(off, static_cast<size_t>(PAGESIZE)));
  return v;
}

void expectPages(const std::vector<std::string>& want, const std::string& step) {
  const std::string file = treeFile();
  EXPECT_EQ(file.size(), want.size() * static_cast<size_t>(PAGESIZE)) << step;
  std::vector<std::string> got = pagesOf(file);
  for (size_t i = 0; i < want.size() && i < got.size(); i++)
    EXPECT_EQ(hex(got[i]), hex(want[i])) << step << ": page " << i + 1;
}

// Inserts and returns the pages that the insertion wrote. Before the call
// the last byte of every page (a filler byte, which no reader looks at) is
// marked; a page written again has its filler back.
std::set<PAGENO> insertSeeingWrites(const std::string& key, TEXTPTR off) {
  const PAGENO before = FindNumPagesInTree();
  int fd = open("B-TREE_FILE", O_RDWR);
  EXPECT_GE(fd, 0);
  const char mark = '\xee', fill = PAGE_FILLER;
  std::set<PAGENO> marked;
  for (PAGENO pg = 1; pg <= before; pg++) {
    char c = 0;
    EXPECT_EQ(pread(fd, &c, 1, pg * PAGESIZE - 1), 1);
    if (c != fill) continue;  // a full page: it cannot be told
    EXPECT_EQ(pwrite(fd, &mark, 1, pg * PAGESIZE - 1), 1);
    marked.insert(pg);
  }
  InsertTree(key.c_str(), off);
  std::set<PAGENO> written;
  for (PAGENO pg = 1; pg <= FindNumPagesInTree(); pg++) {
    if (pg > before) {
      written.insert(pg);
      continue;
    }
    if (!marked.count(pg)) continue;
    char c = 0;
    EXPECT_EQ(pread(fd, &c, 1, pg * PAGESIZE - 1), 1);
    if (c == mark) {
      EXPECT_EQ(pwrite(fd, &fill, 1, pg * PAGESIZE - 1), 1);
    } else {
      written.insert(pg);
    }
  }
  close(fd);
  return written;
}

std::vector<int64_t> listAt(POSTINGSPTR p) {
  int64_t n = 0, v = 0;
  EXPECT_TRUE(fppost->readI64At(p, &n)) << p;
  std::vector<int64_t> list;
  for (int64_t j = 0; j < n && fppost->readI64At(p + 8 + 8 * j, &v); j++) list.push_back(v);
  return list;
}

using Pages = std::set<PAGENO>;

// PAGESIZE 100, one-letter keys of 13 bytes per entry; with a growth factor
// of 2 each new key's record of 16 bytes follows the last one from 800 on.
TEST(Insert, OneLetterKeysFromTheFirstRootSplitToARepeatedKey) {
  OpenDb db("100 2\n");
  NoEnd guard;
  for (const char* k : {"b", "d", "f", "h", "j"}) EXPECT_EQ(insertSeeingWrites(k, 0), Pages{1}) << k;
  expectPages({leaf(1, -3, {{"b", 800}, {"d", 816}, {"f", 832}, {"h", 848}, {"j", 864}})}, "b d f h j");

  EXPECT_EQ(insertSeeingWrites("c", 0), (Pages{1, 2, 3}));
  const std::string p3 = leaf(3, 2, {{"b", 800}, {"c", 880}, {"d", 816}});
  expectPages({node(1, 2, {{"d", 3}}), leaf(2, -3, {{"f", 832}, {"h", 848}, {"j", 864}}), p3}, "c");

  EXPECT_EQ(insertSeeingWrites("k", 0), Pages{2});
  EXPECT_EQ(insertSeeingWrites("l", 0), Pages{2});
  EXPECT_EQ(insertSeeingWrites("m", 0), (Pages{1, 2, 4}));
  const std::string root = node(1, 4, {{"d", 3}, {"j", 2}});
  EXPECT_EQ(root.substr(9, 4), le32(51));
  const std::string p2 = leaf(2, 4, {{"f", 832}, {"h", 848}, {"j", 864}});
  const std::string p4 = leaf(4, -3, {{"k", 896}, {"l", 912}, {"m", 928}});
  expectPages({root, p2, p3, p4}, "k l m");

  // d equals a separator and lies left of it, in page 3. Its one-offset
  // record is full: the list moves to a class-1 record at the end (944),
  // the old one goes on free list 0, and page 3 is written with the move.
  EXPECT_EQ(insertSeeingWrites("d", 1), Pages{3});
  expectPages({root, p2, leaf(3, 2, {{"b", 800}, {"c", 880}, {"d", 944}}), p4}, "d again");
  EXPECT_EQ(listAt(944), (std::vector<int64_t>{0, 1}));
  int64_t head0 = 0;
  fppost->readI64At(0, &head0);
  EXPECT_EQ(head0, 816);

  EXPECT_EQ(insertSeeingWrites("d", 2), Pages{3});  // full again: moves to 968
  const std::vector<std::string> last = {root, p2, leaf(3, 2, {{"b", 800}, {"c", 880}, {"d", 968}}), p4};
  expectPages(last, "d a third time");
  EXPECT_EQ(insertSeeingWrites("d", 3), Pages{});  // room in the record: no page written
  expectPages(last, "d a fourth time");
  EXPECT_EQ(listAt(968), (std::vector<int64_t>{0, 1, 2, 3}));
}

// The states B-TREE_FILE passes through while `key` is inserted after
// `setup`, seen by ending the process after each write in turn. `post` gets
// POSTINGSFILE as it was at the first change of the tree.
std::vector<std::string> treeStatesDuring(const std::vector<std::string>& setup, const std::string& key,
                                          std::string* post) {
  std::vector<std::string> states;
  for (long k = 1; k < 100; k++) {
    TempDir d;
    d.write("parms", "100 2\n");
    RunResult r = inChild([&] {
      if (chdir(d.path().c_str()) != 0) _exit(122);
      setparms();
      dbopen();
      for (const std::string& w : setup) InsertTree(w.c_str(), 0);
      d.write("before", readFile("B-TREE_FILE"));
      Stream::crashAfterWrites(k);
      InsertTree(key.c_str(), 0);
      Stream::crashAfterWrites(0);
    });
    EXPECT_TRUE(r.status == 99 || r.status == 121) << r.status << r.out;
    const std::string tree = d.read("B-TREE_FILE");
    if (states.empty()) states.push_back(d.read("before"));
    if (tree != states.back()) {
      if (states.size() == 1) *post = d.read("POSTINGSFILE");
      states.push_back(tree);
    }
    if (r.status != 99) break;
  }
  return states;
}

std::string concat(const std::vector<std::string>& pages) {
  std::string s;
  for (const std::string& p : pages) s += p;
  return s;
}

// The posting record first, then the old half of a split, the new half,
// the parent, and for a root split page 1 before the page it moved to.
TEST(Insert, OrderOfWrites) {
  OpenDb db("100 2\n");  // sets PAGESIZE for the expected images
  const std::string b5 = leaf(1, -3, {{"b", 800}, {"d", 816}, {"f", 832}, {"h", 848}, {"j", 864}});
  const std::string low = leaf(1, 2, {{"b", 800}, {"c", 880}, {"d", 816}});
  const std::string high = leaf(2, -3, {{"f", 832}, {"h", 848}, {"j", 864}});
  const std::string root = node(1, 2, {{"d", 3}});
  const std::string moved = leaf(3, 2, {{"b", 800}, {"c", 880}, {"d", 816}});
  std::string post;
  std::vector<std::string> states = treeStatesDuring({"b", "d", "f", "h", "j"}, "c", &post);
  std::vector<std::string> want = {b5, low, low + high, root + high, root + high + moved};
  ASSERT_EQ(states.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(hex(states[i]), hex(want[i])) << "state " << i;
  EXPECT_EQ(hex(post.substr(880)), hex(le64(1) + le64(0))) << "the record of c is written before any page";

  // A leaf split below a root that takes the key: page 3 is not written.
  const std::string p3 = leaf(3, 2, {{"b", 800}, {"c", 880}, {"d", 816}});
  const std::string full2 = leaf(2, -3, {{"f", 832}, {"h", 848}, {"j", 864}, {"k", 896}, {"l", 912}});
  const std::string left2 = leaf(2, 4, {{"f", 832}, {"h", 848}, {"j", 864}});
  const std::string p4 = leaf(4, -3, {{"k", 896}, {"l", 912}, {"m", 928}});
  const std::string root2 = node(1, 4, {{"d", 3}, {"j", 2}});
  states = treeStatesDuring({"b", "d", "f", "h", "j", "c", "k", "l"}, "m", &post);
  want = {concat({root, full2, p3}), concat({root, left2, p3}), concat({root, left2, p3, p4}),
          concat({root2, left2, p3, p4})};
  ASSERT_EQ(states.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(hex(states[i]), hex(want[i])) << "state " << i;
}

TEST(Insert, KeyLengthBound) {
  struct Case {
    const char* parms;
    size_t length;
    bool accepted;
  };
  const Case cases[] = {
      {"100 2\n", 40, true},  {"100 2\n", 41, false}, {"160 2\n", 100, true}, {"160 2\n", 101, false},
      {"1024 2\n", 100, true}, {"1024 2\n", 101, false}, {"59 2\n", 0, false},  {"59 2\n", 1, false},
      {"60 2\n", 0, true},    {"60 2\n", 1, false},
  };
  for (const Case& c : cases) {
    OpenDb db(c.parms);
    NoEnd guard;
    const std::string key(c.length, 'k'), what = "parms " + std::string(c.parms) + "length " + std::to_string(c.length);
    const std::string post = db.dir.read("POSTINGSFILE"), tree = db.dir.read("B-TREE_FILE");
    std::string out = captureStdout([&] { InsertTree(key.c_str(), 0); });
    if (c.accepted) {
      EXPECT_EQ(out, "") << what;
      EXPECT_EQ(treesearch(1, key.c_str()), 800) << what;
      EXPECT_EQ(db.dir.read("B-TREE_FILE").size(), static_cast<size_t>(PAGESIZE)) << what;
    } else {
      EXPECT_EQ(out, "ERROR: key is too long-operation aborted\noffending key:\"" + key + "\"\n") << what;
      EXPECT_EQ(db.dir.read("POSTINGSFILE"), post) << what;
      EXPECT_EQ(db.dir.read("B-TREE_FILE"), tree) << what;
    }
  }
}

// 40-letter keys in pages of 100 bytes: one entry takes 77 bytes, two 129,
// so every leaf and every non-leaf page holds one key. The second key of
// the root splits it into a page with no key and a page with one.
TEST(Insert, FortyLetterKeysAndTheNonLeafLeftWithNoKey) {
  OpenDb db("100 2\n");
  NoEnd guard;
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c'), d(40, 'd');
  EXPECT_EQ(insertSeeingWrites(b, 0), Pages{1});
  EXPECT_EQ(insertSeeingWrites(c, 0), (Pages{1, 2, 3}));
  expectPages({node(1, 2, {{b, 3}}), leaf(2, -3, {{c, 816}}), leaf(3, 2, {{b, 800}})}, "second key");

  // Leaf 2 splits (c up); the root then holds b and c, splits with n = 2:
  // page 1 keeps no key and points at page 3, page 5 takes c, b goes up.
  EXPECT_EQ(insertSeeingWrites(d, 0), (Pages{1, 2, 4, 5, 6}));
  const std::string root = node(1, 5, {{b, 6}});
  const std::string p2 = leaf(2, 4, {{c, 816}}), p4 = leaf(4, -3, {{d, 832}}), p5 = node(5, 4, {{c, 2}});
  expectPages({root, p2, leaf(3, 2, {{b, 800}}), p4, p5, node(6, 3, {})}, "third key");
  EXPECT_EQ(treesearch(1, b.c_str()), 800);  // through the page with no key

  // Below the page with no key, leaf 3 splits; the page takes the key again.
  EXPECT_EQ(insertSeeingWrites(a, 0), (Pages{3, 6, 7}));
  expectPages({root, p2, leaf(3, 7, {{a, 848}}), p4, p5, node(6, 7, {{a, 3}}), leaf(7, 2, {{b, 800}})},
              "key below the page with no key");
}

TEST(Insert, LeafOfExactlyPageSizeIsNotSplit) {
  for (size_t len : {11, 12}) {  // 25 + 4 * 13 + (12 + len): 100 and 101 bytes
    OpenDb db("100 2\n");
    NoEnd guard;
    const std::string last(len, 'j');
    for (const std::string& k : {std::string("b"), std::string("d"), std::string("f"), std::string("h"), last})
      InsertTree(k.c_str(), 0);
    if (len == 11) {
      expectPages({leaf(1, -3, {{"b", 800}, {"d", 816}, {"f", 832}, {"h", 848}, {last, 864}})}, "100 bytes");
    } else {
      expectPages({node(1, 2, {{"f", 3}}), leaf(2, -3, {{"h", 848}, {last, 864}}),
                   leaf(3, 2, {{"b", 800}, {"d", 816}, {"f", 832}})},
                  "101 bytes");
    }
  }
}

TEST(Insert, SameKeyAgainAddsTheOffsetEvenWhenAlreadyListed) {
  OpenDb db("100 2\n");
  NoEnd guard;
  InsertTree("document", 7);
  InsertTree("document", 7);
  InsertTree("documents", 9);  // the same key: equal weight
  POSTINGSPTR p = treesearch(1, "document");
  EXPECT_EQ(listAt(p), (std::vector<int64_t>{7, 7, 9}));
  expectPages({leaf(1, -3, {{"document", p}})}, "one entry, its text as first stored");
}

// An insertion that would write a page too big writes no page: the
// message names the first such page in the order of writes.
void expectAbortLeavingTheTree(const std::string& key, const std::string& message) {
  const std::string before = treeFile();
  RunResult r = inChild([&] { InsertTree(key.c_str(), 0); });
  EXPECT_EQ(r.out, message + "execution aborted\n");
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(hex(treeFile()), hex(before));
}

// Four short keys and three of 99 letters (410 bytes), then a fourth long
// one: the new half would take the four long keys, 469 bytes.
TEST(Insert, TooBigNewHalfOfALeafWritesNoPage) {
  OpenDb db("450 2\n");
  NoEnd guard;
  for (const std::string& k : {std::string("b"), std::string("c"), std::string("d"), std::string("e"),
                               std::string(99, 'w'), std::string(99, 'x'), std::string(99, 'y')})
    InsertTree(k.c_str(), 0);
  ASSERT_EQ(treeFile().size(), 450u);
  ASSERT_EQ(treeFile().substr(17, 4), le32(410));
  expectAbortLeavingTheTree(std::string(99, 'z'), "FlushPage: page 2 too big: 469 bytes\n");
}

// The same shape one level up: the leaf split is fine, but the root then
// holds four short and four long separators and its new half is too big.
// A stop after the leaf's halves were written would leave page 10 linked
// from no parent and the keys moved to it lost.
TEST(Insert, TooBigNewHalfOfTheParentWritesNoPageOfTheLeafBelow) {
  OpenDb db("450 2\n");
  NoEnd guard;
  const std::string P(99, 'p'), Q(99, 'q'), R(99, 'r'), S(99, 's'), T(99, 't'), U(99, 'u');
  const std::vector<std::string> keys = {"b", "c", "d", "e", P, Q, R, S, T, U};
  std::vector<POSTINGSPTR> post;
  for (size_t i = 0; i < keys.size(); i++) {
    post.push_back(0);
    CreatePosting(0, &post.back());
  }
  std::vector<std::string> pages = {node(1, 9, {{"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {P, 6}, {Q, 7}, {R, 8}})};
  for (PAGENO pg = 2; pg <= 8; pg++) pages.push_back(leaf(pg, pg + 1, {{keys[pg - 2], post[pg - 2]}}));
  pages.push_back(leaf(9, -3, {{S, post[7]}, {T, post[8]}, {U, post[9]}}));
  for (size_t i = 0; i < pages.size(); i++)
    fpbtree->writeAt(static_cast<int64_t>(i) * PAGESIZE, pages[i].data(), pages[i].size());
  fpbtree->flush();
  for (size_t i = 0; i < keys.size(); i++) ASSERT_EQ(treesearch(1, keys[i].c_str()), post[i]) << keys[i];

  // Leaf 9 splits into 9 and 10, t goes up; the root's split keeps b c d in
  // page 1 and would give p q r t to page 11.
  expectAbortLeavingTheTree(std::string(99, 'v'), "FlushPage: page 11 too big: 469 bytes\n");
}

}  // namespace
