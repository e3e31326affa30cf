// The parameters from "parms" and the capacity table, and what start-up
// does with database files that are missing, empty, short or cannot be
// opened: end to end and in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "harness.h"
#include "ops.h"

namespace {

namespace fs = std::filesystem;

// What start-up prints in a directory with no database files. The order is that in which they are
// opened: postings, tree, text; a test that stops start-up early therefore knows which later files
// must be missing.
const std::string kCreated =
    "Creating postings file...\nInitializing Postings File...\nCreating B-tree file...\nCreating text file...\n";
const std::string kExit = "\n*** Exiting .........\n";
// 100 free-list heads of 8 bytes; eight bytes of 0xff are -1, an empty list.
const std::string kEmptyHeads(800, '\xff');

// Image of a root leaf with no entries: 25 header bytes with next leaf -3, then '0' as filler.
// pagesize must be at least 25, or the filler length turns into a huge unsigned number.
std::string emptyRoot(int pagesize) {
  return std::string("L") + le64(1) + le64(-3) + le32(25) + le32(0) + std::string(pagesize - 25, '0');
}

// Every entry of the directory: a file by its bytes, a directory as "<dir>".
std::map<std::string, std::string> snapshot(const TempDir& d) {
  // Keyed by name because directory_iterator gives no fixed order; two snapshots are equal only
  // when the names and the bytes are.
  std::map<std::string, std::string> s;
  for (const auto& e : fs::directory_iterator(d.path())) {
    std::string name = e.path().filename().string();
    s[name] = e.is_directory() ? "<dir>" : d.read(name);
  }
  return s;
}

// A database made by the program with one document holding "cat".
void makeDb(const TempDir& d, const std::string& parms) {
  d.write("parms", parms);
  d.write("doc", "the cat\n");
  RunResult r = runIn(d.path(), "i doc\nx\n");
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(r.status, 0) << r.out;
}

TEST(Parms, MissingParmsEndsBeforeAnyFileIsMade) {
  TempDir d;
  RunResult r = runIn(d.path(), "x\n");
  EXPECT_EQ(r.out, "file parms not found\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(snapshot(d).empty());
}

TEST(Parms, BadParmsAreRefusedBeforeAnyDatabaseFileIsOpened) {
  const std::string noPageSize = "parms: the first number, the page size, is missing or not a whole number\n";
  const std::string pageRange = "parms: the page size must be a whole number from 1 to 2147483647\n";
  const std::string noGrowth = "parms: the second number, the growth factor, is missing\n";
  const std::string small = "parms: the growth factor must be a number of at least 1.5\n";
  const std::string large =
      "parms: the growth factor is too large: a record of its second size class would be larger than 256 GiB\n";
  const std::string notNumber = "parms: the second number, the growth factor, is not a number\n";
  const std::string notWhole = "parms: the first number, the page size, is not a whole number\n";
  // The page size must end at white space, the growth factor need not. NaN compares false with 1.5
  // either way, so a plain test for less than 1.5 would let it through. In the case with the cut,
  // 2 digits and 65533 spaces leave room for one more character within 65536: the 1 is read and .5
  // is not. A record for n offsets takes 8 * (n + 1) bytes, which gives the sizes noted at the
  // large factors.
  const struct {
    std::string parms, message;
  } cases[] = {
      {"", noPageSize},
      {"\n\n", noPageSize},
      {"abc 2\n", noPageSize},
      {"- 2\n", noPageSize},
      {"64\n", noGrowth},
      {"64 \n\n\t\n", noGrowth},
      {"64 abc\n", notNumber},
      {"512 abc", notNumber},
      {"64 .\n", notNumber},
      {"64 -\n", notNumber},
      {"64" + std::string(5000, '\n') + "abc\n", notNumber},  // read past the first 4 KiB
      {"64" + std::string(5000, '\n') + "1\n", small},
      {std::string(64 * 1024, ' ') + "64 2\n", noPageSize},  // the numbers past the bound of 64 KiB: not read
      {"64" + std::string(64 * 1024 - 3, ' ') + "1.5", small},  // the bound cuts 1.5 to 1
      {"0 2\n", pageRange},
      {"-64 2\n", pageRange},
      {"2147483648 2\n", pageRange},
      {"99999999999999999999 2\n", pageRange},
      {"64 1.4999\n", small},
      {"64 1\n", small},
      {"64 -2\n", small},
      {"64 nan\n", small},
      {"64 inf\n", large},
      {"64 1e300\n", large},
      {"64 9223372036854775808\n", large},  // 2^63
      {"64 4e18\n", large},
      {"64 1152921504606846976\n", large},  // 2^60: a record of 8 * (2^60 + 1) bytes
      {"64 1152921504606846849\n", large},
      {"64 1e17\n", large},
      {"64 1e12\n", large},                 // a record of 8 TB, made when a word gets its second document
      {"64 34359738368\n", large},          // 2^35: a record of 256 GiB and 8 bytes
      {"1024x 2\n", notWhole},               // not "the growth factor is not a number"
      {"1024.5 2\n", notWhole},              // not "the growth factor must be at least 1.5"
      {"1024.5e3 2\n", notWhole},            // not a page size of 1024 and a growth factor of 500
      {"1024,2\n", notWhole},
      {"1024+2\n", notWhole},
  };
  for (const auto& c : cases) {
    // In a fresh directory nothing is created; in a database nothing changes
    // (a page size of 0 must be refused also when the files exist).
    TempDir fresh, db;
    // Made with good parameters first, since makeDb needs a run that succeeds; the bad ones
    // replace them afterwards.
    makeDb(db, "64 2\n");
    fresh.write("parms", c.parms);
    db.write("parms", c.parms);
    // Taken after the new parms is written, so that a difference found later can only come from
    // the program.
    const auto before = snapshot(db);
    for (const TempDir* d : {&fresh, &db}) {
      RunResult r = runIn(d->path(), "i doc\nx\n");
      EXPECT_EQ(r.out, c.message) << '"' << c.parms << '"';
      EXPECT_EQ(r.status, 255) << '"' << c.parms << '"';
    }
    EXPECT_EQ(snapshot(fresh).size(), 1u) << '"' << c.parms << '"';
    EXPECT_EQ(snapshot(db), before) << '"' << c.parms << '"';
  }
}

// The companion programs give the same message, after their name (status 2).
TEST(Parms, ToolsGiveTheSameMessages) {
  const struct {
    const char* parms;
    const char* message;
  } cases[] = {
      {"1024x 2\n", "parms: the first number, the page size, is not a whole number"},
      {"1024 1\n", "parms: the growth factor must be a number of at least 1.5"},
      {"1024\n", "parms: the second number, the growth factor, is missing"},
  };
  for (const auto& c : cases) {
    // Holds no database: the tools must judge parms before they look for its files, or the message
    // would be another.
    TempDir d;
    d.write("parms", c.parms);
    for (const char* tool : {"wordindex-check", "wordindex-rebuild", "wordindex-add"}) {
      const std::vector<std::string> args = strcmp(tool, "wordindex-add") == 0 ? std::vector<std::string>{"parms"}
                                                                                : std::vector<std::string>{};
      SplitRunResult r = runWithArgs(d.path(), "", args, std::string(WORDINDEX_TOOLS_DIR) + "/" + tool);
      EXPECT_EQ(r.err, std::string(tool) + ": " + c.message + "\n") << c.parms;
      EXPECT_EQ(r.status, 2) << tool;
    }
  }
}

TEST(Parms, AcceptedForms) {
  // White space, line ends included, may stand before and between the numbers, and what follows
  // the growth factor is ignored, even directly after it (2x). A page of 25 bytes has room for the
  // header of an empty root and no filler.
  const struct {
    std::string parms;
    int pagesize;
  } cases[] = {
      {"64 1.5\n", 64},
      {"64\n2\n", 64},
      {"\n  128\t\n\n 2 and then some words\n", 128},
      {"+64 2x\n", 64},
      {"25 2", 25},  // the root page fills its page exactly
      {"1024" + std::string(5000, '\n') + "2", 1024},  // well inside the bound of 64 KiB
      {std::string(8000, ' ') + "64 2\n", 64},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("parms", c.parms);
    RunResult r = runIn(d.path(), "x\n");
    EXPECT_EQ(r.out, kCreated + menu() + kExit) << '"' << c.parms << '"';
    EXPECT_EQ(r.status, 0) << '"' << c.parms << '"';
    EXPECT_EQ(hex(d.read("B-TREE_FILE")), hex(emptyRoot(c.pagesize))) << '"' << c.parms << '"';
  }
}

TEST(Parms, ParsedValues) {
  // The growth factors are compared exactly: each is a value a double holds without rounding. For
  // 34359738367, which is 2^35 - 1, a record takes 8 * 2^35 bytes, exactly 256 GiB.
  const struct {
    const char* text;
    int32_t pagesize;
    double gf;
  } accepted[] = {
      {"1024 2", 1024, 2.0},
      {"512\n1.5\n", 512, 1.5},
      {"  +7\t1.75 9 9", 7, 1.75},
      {"2147483647 1.5", INT32_MAX, 1.5},
      {"64 1.5e0junk", 64, 1.5},
      {"64 34359738367", 64, 34359738367.0},  // the largest whose second class is at most 256 GiB
  };
  for (const auto& c : accepted) {
    int32_t ps = 0;
    double gf = 0;
    EXPECT_EQ(setparmsFrom(c.text, &ps, &gf), 0) << c.text;
    EXPECT_EQ(ps, c.pagesize) << c.text;
    EXPECT_EQ(gf, c.gf) << c.text;
  }
  for (const char* text : {"1.5 2", "64 1.49999999999", "64 -inf", "64 0x1p63", "2147483648 2", "64 ."}) {
    // No accepted text can give -1, so finding it unchanged shows that a refusal leaves both
    // results alone.
    int32_t ps = -1;
    double gf = -1;
    EXPECT_NE(setparmsFrom(text, &ps, &gf), 0) << text;
    EXPECT_EQ(ps, -1) << text;  // nothing set on refusal
    EXPECT_EQ(gf, -1) << text;
  }
}

TEST(Parms, CapacityTableForGrowthFactorTwo) {
  OpenDb db("1024 2\n");
  EXPECT_EQ(PAGESIZE, 1024);
  EXPECT_EQ(GF, 2.0);
  EXPECT_EQ(MAXTEXTPTRS, 1);
  // Class i holds 2^i offsets up to 2^62; 2^63 is one more than an int64_t can hold.
  for (int i = 0; i < 63; i++) EXPECT_EQ(LISTSIZE[i], int64_t{1} << i) << i;
  // Beyond 64 bits: held at the largest value, never wrapped to a small one.
  for (int i = 63; i < NUM_SIZE_CLASSES; i++) EXPECT_EQ(LISTSIZE[i], INT64_MAX) << i;
}

TEST(Parms, CapacityTableForGrowthFactorOneAndAHalf) {
  OpenDb db("512 1.5\n");
  EXPECT_EQ(PAGESIZE, 512);
  EXPECT_EQ(GF, 1.5);
  // Powers of 1.5, each rounded up: 1.5^3 = 3.375 gives 4, 1.5^5 = 7.59 gives 8. Multiplying the
  // rounded values instead would drift: 6 * 1.5 = 9, not 8.
  const int64_t head[] = {1, 2, 3, 4, 6, 8, 12, 18, 26, 39, 58, 87, 130, 195, 292, 438};
  for (int i = 0; i < 16; i++) EXPECT_EQ(LISTSIZE[i], head[i]) << i;
  // A full list moves to the next class, so a class no larger than the one before would leave no
  // room for the new offset.
  for (int i = 1; i < NUM_SIZE_CLASSES; i++) EXPECT_GT(LISTSIZE[i], LISTSIZE[i - 1]) << i;
  // 1.5^99 is about 2.7e17, below INT64_MAX, so with this factor no class is capped.
  EXPECT_NEAR(static_cast<double>(LISTSIZE[99]), 2.7e17, 0.05e17);
}

TEST(Parms, CapacityTableForTheLargestGrowthFactor) {
  OpenDb db("64 34359738367\n");
  EXPECT_EQ(LISTSIZE[0], 1);
  EXPECT_EQ(LISTSIZE[1], 34359738367);
  // Already the square of the factor, about 2^70, is past 64 bits, so the cap starts at class 2.
  for (int i = 2; i < NUM_SIZE_CLASSES; i++) EXPECT_EQ(LISTSIZE[i], INT64_MAX) << i;
}

TEST(DatabaseFiles, FfsizeIsTheLengthAndKeepsThePosition) {
  OpenDb db("64 2\n");
  EXPECT_EQ(ffsize(fppost.get()), 800);
  EXPECT_EQ(ffsize(fpbtree.get()), 64);
  fptext->seek(0);
  fptext->write("0123456789", 10);  // still buffered
  fptext->seek(4);
  // The length must count bytes not yet written out, and asking for it must not move the stream:
  // the next getc still gives the character at 4.
  EXPECT_EQ(ffsize(fptext.get()), 10);
  EXPECT_EQ(fptext->tell(), 4);
  EXPECT_EQ(fptext->getc(), '4');
}

TEST(Parms, PageSizeBelowTheHeaderStopsAtTheRootAndALaterRunMendsTheEmptyTree) {
  // Both pass the range check on parms, but an empty root needs 25 bytes, so FlushPage ends the
  // process when the first page is to be written.
  for (const char* tiny : {"1 2\n", "24 2\n"}) {
    TempDir d;
    d.write("parms", tiny);
    RunResult r = runIn(d.path(), "x\n");
    EXPECT_EQ(r.out,
              "Creating postings file...\nInitializing Postings File...\nCreating B-tree file...\n"
              "FlushPage: page 1 too big: 25 bytes\nexecution aborted\n")
        << tiny;
    EXPECT_EQ(r.status, 254) << tiny;
    EXPECT_EQ(d.read("POSTINGSFILE"), kEmptyHeads) << tiny;
    EXPECT_TRUE(d.exists("B-TREE_FILE")) << tiny;
    // Created but empty: the size check comes before any byte is written. The text file, opened
    // after the tree, was not reached.
    EXPECT_EQ(d.read("B-TREE_FILE"), "") << tiny;
    EXPECT_FALSE(d.exists("TEXTFILE")) << tiny;

    d.write("parms", "64 2\n");
    d.write("doc", "the cat\n");
    r = runIn(d.path(), "i doc\nS cat\nx\n");
    // An empty tree file gets a root (Initializing) without being made anew (Creating); the
    // postings file is complete and goes unmentioned.
    EXPECT_EQ(r.out, "Initializing B-tree file...\nCreating text file...\n" + menu() +
                         "\tgive input file name: \n*** Inserting doc\n" + menu() +
                         "enter search-word: \n*** Searching for word cat \n-------document #1-----\nthe cat\n\n" +
                         menu() + kExit)
        << tiny;
    EXPECT_EQ(r.status, 0) << tiny;
  }
}

TEST(DatabaseFiles, OnlyTheMissingTextFileIsCreated) {
  TempDir d;
  d.write("parms", "64 2\n");
  ASSERT_EQ(runIn(d.path(), "x\n").status, 0);
  // The changed filler byte is a marker: had start-up written the root again, it would be back to
  // '0' and the comparison below would fail.
  d.write("B-TREE_FILE", emptyRoot(64).replace(25, 1, "1"));  // filler bytes are never read
  const std::string post = d.read("POSTINGSFILE"), tree = d.read("B-TREE_FILE");
  fs::remove(d.file("TEXTFILE"));
  RunResult r = runIn(d.path(), "x\n");
  EXPECT_EQ(r.out, "Creating text file...\n" + menu() + kExit);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(d.read("POSTINGSFILE"), post);
  EXPECT_EQ(d.read("B-TREE_FILE"), tree);
  EXPECT_TRUE(d.exists("TEXTFILE"));
  EXPECT_EQ(d.read("TEXTFILE"), "");
}

TEST(DatabaseFiles, EmptyPostingsFileGetsItsHeader) {
  TempDir d;
  makeDb(d, "64 2\n");
  // With tree and text gone as well, no key or offset is left that refers to the emptied postings
  // file.
  fs::remove(d.file("B-TREE_FILE"));
  fs::remove(d.file("TEXTFILE"));
  d.write("POSTINGSFILE", "");
  RunResult r = runIn(d.path(), "x\n");
  EXPECT_EQ(r.out, "Initializing Postings File...\nCreating B-tree file...\nCreating text file...\n" + menu() + kExit);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(d.read("POSTINGSFILE"), kEmptyHeads);
}

// A file that exists but is no usable database file ends start-up with
// nothing changed and nothing created: TEXTFILE is missing in each case and
// must stay so; a file that is refused before B-TREE_FILE is opened leaves
// B-TREE_FILE missing too.
TEST(DatabaseFiles, UnusableFilesAreRefusedAndLeftAlone) {
  // The tree cases have a complete postings header so that start-up gets as far as the tree. 63
  // bytes are one short of a page, and 64 bytes hold none when parms says 128.
  const struct {
    const char* what;
    const char* parms;
    std::string posting;  // "<dir>" makes a directory of that name
    std::string tree;     // "" leaves B-TREE_FILE missing
    std::string message;
  } cases[] = {
      {"POSTINGSFILE a directory", "64 2", "<dir>", "",
       "cannot open for reading and writing POSTINGSFILE: Is a directory\n"},
      {"POSTINGSFILE of 1 byte", "64 2", "\xff", "", "POSTINGSFILE is damaged: 1 bytes, shorter than its header of 800\n"},
      {"POSTINGSFILE of 799 bytes", "64 2", std::string(799, '\xff'), "",
       "POSTINGSFILE is damaged: 799 bytes, shorter than its header of 800\n"},
      {"B-TREE_FILE a directory", "64 2", kEmptyHeads, "<dir>",
       "cannot open for reading and writing B-TREE_FILE: Is a directory\n"},
      {"B-TREE_FILE of 1 byte", "64 2", kEmptyHeads, "L",
       "B-TREE_FILE holds no whole page of 64 bytes (it has 1 bytes): is this parms the one it was made with?\n"},
      {"B-TREE_FILE of 63 bytes", "64 2", kEmptyHeads, emptyRoot(64).substr(0, 63),
       "B-TREE_FILE holds no whole page of 64 bytes (it has 63 bytes): is this parms the one it was made with?\n"},
      {"B-TREE_FILE made with a smaller page", "128 2", kEmptyHeads, emptyRoot(64),
       "B-TREE_FILE holds no whole page of 128 bytes (it has 64 bytes): is this parms the one it was made with?\n"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("parms", c.parms);
    for (const auto& [name, bytes] : {std::pair{"POSTINGSFILE", c.posting}, std::pair{"B-TREE_FILE", c.tree}}) {
      if (bytes == "<dir>")
        fs::create_directory(d.file(name));
      else if (!bytes.empty())
        d.write(name, bytes);
    }
    const auto before = snapshot(d);
    RunResult r = runIn(d.path(), "x\n");
    EXPECT_EQ(r.out, c.message) << c.what;
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(snapshot(d), before) << c.what;
  }
}

// A TEXTFILE that is no regular file is not taken as a read-only text file.
TEST(DatabaseFiles, TextFileThatIsADirectoryIsRefused) {
  TempDir d;
  d.write("parms", "64 2");
  d.write("POSTINGSFILE", kEmptyHeads);
  d.write("B-TREE_FILE", emptyRoot(64));
  // A directory cannot be opened for writing but can be for reading, so the fallback to read only
  // succeeds and a separate check for a regular file has to refuse it.
  fs::create_directory(d.file("TEXTFILE"));
  const auto before = snapshot(d);
  RunResult r = runIn(d.path(), "x\n");
  EXPECT_EQ(r.out,
            "Creating text file...\nNo write access on TEXTFILE - opening for read only\n"
            "TEXTFILE is not a regular file\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(snapshot(d), before);
}

TEST(DatabaseFiles, ReadOnlyTextFileIsOpenedForReadingAndInsertionRefused) {
  TempDir d;
  makeDb(d, "64 2\n");
  d.write("doc2", "the cat again\n");
  // The program will run without privileges, so the other files are opened to everybody: TEXTFILE
  // must be the only one without write access.
  for (const char* f : {"POSTINGSFILE", "B-TREE_FILE", "doc2"}) chmod(d.file(f).c_str(), 0666);
  chmod(d.file("TEXTFILE").c_str(), 0444);
  const auto before = snapshot(d);
  auto r = runUnprivileged(d.path(), "S cat\ni doc2\nx\n");
  // Permission bits do not bind the superuser, hence the run without privileges; where that cannot
  // be set up the test is skipped.
  if (!r) GTEST_SKIP() << r.whyNot;
  // Searching needs only reading and still works; the insertion is refused before postings or tree
  // change, and the program goes back to the menu.
  EXPECT_EQ(r->out, "Creating text file...\nNo write access on TEXTFILE - opening for read only\n" + menu() +
                        "enter search-word: \n*** Searching for word cat \n-------document #1-----\nthe cat\n\n" +
                        menu() +
                        "\tgive input file name: \n*** Inserting doc2\n"
                        "Error: TEXTFILE is open for reading only, nothing inserted: doc2\n" +
                        menu() + kExit);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(snapshot(d), before);
}

TEST(DatabaseFiles, IndexFilesWithoutWriteAccessAreNeverRecreated) {
  for (const char* name : {"POSTINGSFILE", "B-TREE_FILE"}) {
    TempDir d;
    makeDb(d, "64 2\n");
    // All are made writable first, then the one under test read only; the other order would undo
    // it.
    for (const char* f : {"POSTINGSFILE", "B-TREE_FILE", "TEXTFILE"}) chmod(d.file(f).c_str(), 0666);
    chmod(d.file(name).c_str(), 0444);
    const auto before = snapshot(d);
    auto r = runUnprivileged(d.path(), "x\n");
    if (!r) GTEST_SKIP() << r.whyNot;
    // Unlike the text file, an index file has no fallback to reading only: start-up ends, and the
    // data is not replaced by a new empty file.
    EXPECT_EQ(r->out, std::string("cannot open for reading and writing ") + name + ": Permission denied\n");
    EXPECT_EQ(r->status, 255) << name;
    EXPECT_EQ(snapshot(d), before) << name;
  }
}

TEST(DatabaseFiles, FilesThatCannotBeCreated) {
  // A directory the user may not write into: the first file cannot be made.
  TempDir fresh;
  fresh.write("parms", "64 2\n");
  // Only TEXTFILE missing in such a directory: it cannot be made nor read.
  TempDir noText;
  noText.write("parms", "64 2\n");
  ASSERT_EQ(runIn(noText.path(), "x\n").status, 0);
  fs::remove(noText.file("TEXTFILE"));
  // Start-up must get past both index files to reach TEXTFILE.
  for (const char* f : {"POSTINGSFILE", "B-TREE_FILE"}) chmod(noText.file(f).c_str(), 0666);

  const struct {
    const TempDir* d;
    std::string out;
  } cases[] = {
      {&fresh, "Creating postings file...\ncannot create POSTINGSFILE: Permission denied\n"},
      {&noText,
       "Creating text file...\nNo write access on TEXTFILE - opening for read only\n"
       "cannot open TEXTFILE: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const auto before = snapshot(*c.d);
    // 0555 takes write permission from the directory: files in it can still be opened, but none
    // created.
    auto r = runUnprivileged(c.d->path(), "x\n", 0555);
    if (!r) GTEST_SKIP() << r.whyNot;
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->status, 255);
    EXPECT_EQ(snapshot(*c.d), before);
  }
}

}  // namespace
