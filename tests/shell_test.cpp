// End to end: start-up, the command loop and the files a first run makes.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string kCreated =
    "Creating postings file...\nInitializing Postings File...\nCreating B-tree file...\nCreating text file...\n";

std::string emptyRoot(int pagesize) {
  return std::string("L") + le64(1) + le64(-3) + le32(25) + le32(0) + std::string(pagesize - 25, '0');
}

TEST(Startup, FirstRunCreatesTheThreeFilesAndSecondRunChangesNothing) {
  TempDir d;
  d.write("parms", "64 1.5\n");
  RunResult r = runIn(d.path(), "x\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kCreated + menu() + "\n*** Exiting .........\n");
  EXPECT_EQ(d.read("POSTINGSFILE"), std::string(800, '\xff'));
  EXPECT_EQ(hex(d.read("B-TREE_FILE")), hex(emptyRoot(64)));
  EXPECT_TRUE(d.exists("TEXTFILE"));
  EXPECT_EQ(d.read("TEXTFILE"), "");

  r = runIn(d.path(), "x\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, menu() + "\n*** Exiting .........\n");
  EXPECT_EQ(hex(d.read("B-TREE_FILE")), hex(emptyRoot(64)));
}

}  // namespace
