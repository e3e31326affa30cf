// The depth bound of a descent, judged alike by every reader of the tree:
// the interactive lookup, wordindex-search and wordindex-check take a tree
// of MAX_TREE_DEPTH levels and refuse one of a level more. The trees are a
// chain of non-leaf pages without keys (each passes the descent on to its
// only child) over the one leaf of a real database.
#include <gtest/gtest.h>

#include <string>

#include "def.h"
#include "harness.h"

namespace {

const std::string kTools = WORDINDEX_TOOLS_DIR;
constexpr int kPage = 128;

// A database of one document whose tree has `levels` levels: pages 1 to
// levels - 1 non-leaf, page `levels` the leaf.
void chainDatabase(const TempDir& d, int levels) {
  d.write("parms", "128 2\n");
  d.write("doc", "cat\n");
  ASSERT_EQ(runIn(d.path(), "i doc x\n").status, 0);
  std::string leaf = d.read("B-TREE_FILE");
  ASSERT_EQ(leaf.size(), static_cast<size_t>(kPage));
  std::string tree;
  for (int pg = 1; pg < levels; pg++) {
    std::string page = std::string(1, NONLEAF) + le64(pg) + le32(PAGE_HEADER_BYTES) + le32(0) + le64(pg + 1);
    tree += page + std::string(kPage - page.size(), PAGE_FILLER);
  }
  tree += leaf.replace(PAGE_NUM_AT, 8, le64(levels));
  d.write("B-TREE_FILE", tree);
}

TEST(Descent, EveryReaderTakesTheSameDepth) {
  struct Case {
    int levels;
    bool sound;
  };
  for (const Case c : {Case{2, true}, Case{MAX_TREE_DEPTH, true}, Case{MAX_TREE_DEPTH + 1, false}}) {
    SCOPED_TRACE(c.levels);
    TempDir d;
    chainDatabase(d, c.levels);
    const std::string deepest = std::to_string(c.levels);

    RunResult lookup = runIn(d.path(), "s cat x\n");
    SplitRunResult search = runWithArgs(d.path(), "", {"-c", "cat"}, kTools + "/wordindex-search");
    SplitRunResult check = runWithArgs(d.path(), "", {}, kTools + "/wordindex-check");
    if (c.sound) {
      EXPECT_EQ(lookup.status, 0) << lookup.out;
      EXPECT_EQ(lookup.out.find("corrupted"), std::string::npos) << lookup.out;
      EXPECT_EQ(search.status, 0) << search.err;
      EXPECT_EQ(search.out, "1\n");
      EXPECT_EQ(check.status, 0) << check.out;
    } else {
      EXPECT_NE(lookup.out.find("FetchPage: corrupted Page " + deepest + "\n"), std::string::npos) << lookup.out;
      EXPECT_EQ(lookup.status, 255);
      EXPECT_EQ(search.status, 2);
      EXPECT_EQ(search.out, "");
      EXPECT_NE(search.err.find("B-TREE_FILE is damaged: page " + deepest + " lies more than " +
                                std::to_string(MAX_TREE_DEPTH) + " levels below page 1"),
                std::string::npos)
          << search.err;
      EXPECT_EQ(check.status, 1);
      EXPECT_NE(check.out.find("B-TREE_FILE page " + deepest + ": more than " + std::to_string(MAX_TREE_DEPTH) +
                               " levels below page 1\n"),
                std::string::npos)
          << check.out;
    }
  }
}

}  // namespace
