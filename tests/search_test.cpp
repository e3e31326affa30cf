// End to end: the word searches "s" and "S" on documents inserted by the
// program, and on posting and text files damaged by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {



std::string files(const TempDir& d) {
  return d.read("B-TREE_FILE") + "|" + d.read("POSTINGSFILE") + "|" + d.read("TEXTFILE");
}

struct Query {
  std::string command, word, result;
};

// Runs the queries in one process and checks each reply exactly, and that
// the database files are as they were.
void expectReplies(const TempDir& d, const std::vector<Query>& queries) {
  std::string in;
  std::vector<std::string> want{""};
  for (const Query& q : queries) {
    in += q.command + " " + q.word + "\n";
    want.push_back("enter search-word: \n*** Searching for word " + q.word + " \n" + q.result);
  }
  want.push_back("\n*** Exiting .........\n");
  const std::string before = files(d);
  RunResult r = runIn(d.path(), in + "x\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(replies(r.out), want);
  EXPECT_EQ(files(d), before);
}

const std::string kDoc1 = "Dogs chase cats.\n";
const std::string kDoc2 = "The cat saw the Cat.\n";

std::string docs(const std::vector<std::string>& texts) {
  std::string s;
  for (size_t i = 0; i < texts.size(); i++) s += "-------document #" + std::to_string(i + 1) + "-----\n" + texts[i];
  return s + "\n";
}

TEST(Search, TwoDocuments) {
  TempDir d;
  insertDocs(d, {kDoc1, kDoc2});
  expectReplies(d, {
                       {"s", "cats", "Found the key!\n"},
                       {"S", "cats", docs({kDoc1})},
                       {"S", "Cat", docs({kDoc2})},
                       {"s", "the", "\"the\" is a common word - no searching is done\n"},
                       {"S", "The", docs({kDoc2})},
                       {"S", "SAW", docs({kDoc2})},
                       {"s", "apple", "key \"apple\": not found\n"},
                       {"s", "Apple", "key \"apple\": not found\n"},
                       {"S", "ca", "key \"ca\": not found\n"},
                       {"s", "abc1", "illegal word:|abc1|\n"},
                       {"S", "The1", "illegal word:|The1|\n"},
                   });
}

TEST(Search, NewDatabaseFindsNothing) {
  TempDir d;
  insertDocs(d, {});
  expectReplies(d, {{"s", "cats", "key \"cats\": not found\n"}, {"S", "Zebra", "key \"zebra\": not found\n"}});
}

// document and documents are one key: both add the document to one list,
// which then holds the second document twice.
TEST(Search, WordsOfOneKeyShareOnePostingList) {
  TempDir d;
  const std::string one = "Plain document.\n", two = "Documents and a document\n";
  insertDocs(d, {one, two});
  expectReplies(d, {
                       {"S", "documents", docs({one, two, two})},
                       {"S", "documentation", docs({one, two, two})},
                       {"s", "documen", "key \"documen\": not found\n"},
                   });
  RunResult r = runIn(d.path(), "C x\n");
  EXPECT_EQ(replies(r.out).at(1), "\n*** Scanning... \ndocument:3\nplain:1\n");
}

// Damaged files: the search reports what is wrong and changes nothing.
TEST(Search, DamagedPostingCountIsReported) {
  const std::string huge = le64(int64_t{1} << 62), pastEnd = le64(5), negative = le64(-1);
  for (const std::string& count : {huge, pastEnd, negative}) {
    TempDir d;
    insertDocs(d, {"x\n"}, "1024 1.5\n");  // no record of this table holds 2 to the power 62
    std::string post = d.read("POSTINGSFILE");
    ASSERT_EQ(post.size(), 816u);
    d.write("POSTINGSFILE", post.replace(800, 8, count));
    expectReplies(d, {{"S", "x", "getpostings: damaged posting record at 800\n"}});
    RunResult r = runIn(d.path(), "C x\n");
    EXPECT_EQ(replies(r.out).at(1), "\n*** Scanning... \nx: damaged posting record at 800\n") << hex(count);
  }
}

TEST(Search, DocumentOffsetWithoutTagIsReported) {
  TempDir d;
  insertDocs(d, {kDoc1, kDoc2});  // chase, the first key inserted, has the first record
  std::string post = d.read("POSTINGSFILE");
  ASSERT_EQ(post.substr(800, 16), le64(1) + le64(0));
  struct Case {
    int64_t offset;
    std::string printed;
  } cases[] = {{6, "hase cats.\n"}, {40, ""}, {1000, ""}};
  for (const Case& c : cases) {
    d.write("POSTINGSFILE", post.replace(808, 8, le64(c.offset)));
    expectReplies(d, {{"S", "chase",
                       "-------document #1-----\npr_msg: WARNING -document does not start with TAG at " +
                           std::to_string(c.offset) + "\n" + c.printed + "\n"}});
  }
}

}  // namespace
