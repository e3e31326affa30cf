// The error model: inside a CatchStops an operation that reaches one of its
// ends throws Stopped, its message already on the message stream, and the
// program that caught it goes on with the files as the end left them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness.h"
#include "ops.h"

namespace {

std::string readAll(FILE* f) {
  std::string s;
  rewind(f);
  for (int c; (c = fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

// Four one-letter keys and four of 99 letters in pages of 450 bytes: the
// last insertion would split a leaf into a half of 469 bytes. Caught, the
// stop leaves the files byte for byte as the same end leaves them when it
// ends the process (the tree's pages are judged before any is written; the
// new key's posting record is written before), says why on the stream it
// was given and nothing on standard output, and the tree still answers.
// Under the sanitizers the unwinding through the insertion must free what
// it held.
TEST(Errors, PageTooBigIsCaughtWithTheFilesAsTheEndLeavesThem) {
  const std::string keys[] = {"b", "c", "d", "e", std::string(99, 'p'), std::string(99, 'q'), std::string(99, 'r'),
                              std::string(99, 's')};
  auto insertFirst = [&](size_t n) {
    for (size_t i = 0; i < n; i++) InsertTree(keys[i].c_str(), static_cast<TEXTPTR>(2 * i));
  };
  std::string endedTree, endedPost;
  {
    OpenDb ended("450 2\n");
    RunResult r = inChild([&] { insertFirst(std::size(keys)); });
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "FlushPage: page 2 too big: 469 bytes\nexecution aborted\n");
    endedTree = ended.dir.read("B-TREE_FILE");
    endedPost = ended.dir.read("POSTINGSFILE");
  }
  OpenDb db("450 2\n");
  insertFirst(std::size(keys) - 1);
  const std::string tree = db.dir.read("B-TREE_FILE");
  FILE* messages = tmpfile();
  ASSERT_NE(messages, nullptr);
  setMessageStream(messages);
  int status = 0;
  std::string out = captureStdout([&] {
    try {
      CatchStops stops;
      InsertTree(keys[7].c_str(), 14);
    } catch (const Stopped& s) {
      status = s.status;
    }
  });
  setMessageStream(nullptr);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(readAll(messages), "FlushPage: page 2 too big: 469 bytes\nexecution aborted\n");
  fclose(messages);
  EXPECT_TRUE(db.dir.read("B-TREE_FILE") == tree);
  EXPECT_TRUE(db.dir.read("B-TREE_FILE") == endedTree);
  EXPECT_TRUE(db.dir.read("POSTINGSFILE") == endedPost);
  NoEnd guard;
  EXPECT_GT(treesearch(1, keys[6].c_str()), 0);
}

// Outside every CatchStops (and inside an EndOnStops within one) the end
// is the interactive program's: its message on standard output and the
// process ended with its status.
TEST(Errors, WithoutCatchStopsTheEndEndsTheProcess) {
  CatchStops outer;
  RunResult r = inChild([] {
    setMessageStream(nullptr);
    cannotAlloc("a test");
  });
  EXPECT_EQ(r.out, "cannot alloc. a test\n");
  EXPECT_EQ(r.status, 255);
}

}  // namespace
