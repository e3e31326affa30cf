// End to end: start-up, the command loop and the files a first run makes.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "harness.h"
#include "ops.h"
#include "cli/cli.h"

namespace {

// Runs the program in temporary directories with scripted standard input and compares its whole
// output, exit status and files with exact expected text. Expected outputs are put together from
// menu() and the message constants, in the order in which the command loop prints them. The Shell
// fixture first builds a small database through the program itself; expectRuns then plays tables
// of inputs against it and compares the files with their state before the table. The last test
// calls pageNumberOf directly, with no process around it.
const std::string kCreated =
    "Creating postings file...\nInitializing Postings File...\nCreating B-tree file...\nCreating text file...\n";
const std::string kExit = "\n*** Exiting .........\n";
const std::string kTooLong = "\n*** Token of 100 or more characters ignored\n";

// Builds the bytes of a root leaf without keys: type byte, page number 1, next leaf -3, byte count
// 25 and key count 0 take 1 + 8 + 8 + 4 + 4 = 25 bytes. The rest is the character '0', not NUL, so
// a page of 64 bytes ends in 39 of them. The page size must be at least 25, or the filler length
// would turn negative.
std::string emptyRoot(int pagesize) {
  return std::string("L") + le64(1) + le64(-3) + le32(25) + le32(0) + std::string(pagesize - 25, '0');
}

TEST(Startup, FirstRunCreatesTheThreeFilesAndSecondRunChangesNothing) {
  TempDir d;
  d.write("parms", "64 1.5\n");
  RunResult r = runIn(d.path(), "x\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kCreated + menu() + "\n*** Exiting .........\n");
  // The new postings file is 800 bytes with all bits set, which read as 8-byte integers is one
  // hundred times -1.
  EXPECT_EQ(d.read("POSTINGSFILE"), std::string(800, '\xff'));
  EXPECT_EQ(hex(d.read("B-TREE_FILE")), hex(emptyRoot(64)));
  EXPECT_TRUE(d.exists("TEXTFILE"));
  EXPECT_EQ(d.read("TEXTFILE"), "");

  // The files now exist, so the creation lines must be missing from the output and the root page
  // must still be the empty one.
  r = runIn(d.path(), "x\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, menu() + "\n*** Exiting .........\n");
  EXPECT_EQ(hex(d.read("B-TREE_FILE")), hex(emptyRoot(64)));
}

// Arguments are answered before parms or any database file is opened, so
// the directory holds afterwards only what it held before.
TEST(Startup, ArgumentsAreAnsweredBeforeAnyFileIsOpened) {
  const std::string usage = "usage: wordindex [--help | --version] (commands are read from standard input)\n";
  const std::string help = "usage: wordindex\n...";
  // An entry gives the complete standard error, so an accepted argument must leave it empty and a
  // refused one must print the usage line and nothing else.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // out ending in "..." is its first line
  } cases[] = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--version"}, 0, std::string("wordindex ") + wordindexVersion() + "\n", ""},
      {{"--bogus"}, 2, "", usage},
      {{"-"}, 2, "", usage},
      {{"--"}, 2, "", usage},
      {{""}, 2, "", usage},
      {{"data"}, 2, "", usage},
      {{"--help", "x"}, 2, "", usage},
      {{"--version", "--version"}, 2, "", usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir d;
    d.write("parms", "64 2\n");
    d.write("doc", "the cat\n");
    // The input would index doc if the program went on to its command loop, so an argument that
    // was merely ignored would show up as menu output and as new files.
    SplitRunResult r = runWithArgs(d.path(), "i doc\nx\n", c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.out.ends_with("...")) {
      // The three dots are cut off before the comparison; of the remaining help text just the
      // parts listed below are required, so its wording can change freely.
      EXPECT_TRUE(r.out.starts_with(c.out.substr(0, c.out.size() - 3))) << r.out;
      for (const char* part : {"standard input", "wordindex-check", "wordindex-rebuild", "man wordindex"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    for (const char* f : {"POSTINGSFILE", "B-TREE_FILE", "TEXTFILE"}) EXPECT_FALSE(d.exists(f)) << f;
  }
  // Without a parms file too, --help is answered.
  TempDir empty;
  EXPECT_EQ(runWithArgs(empty.path(), "", {"--help"}).status, 0);
}

// One scripted run: what labels a failure, and input must lead to an exit, either through a
// command beginning with x or through the end of input.
struct Case {
  const char* what;
  std::string input;
  std::string out;  // everything the run prints
};

// A database of the one document "cat dog eel" in pages of 64 bytes: a
// root (page 1) over the leaves 3 (cat, dog) and 2 (eel). None of the cases
// run on it may change a file.
class Shell : public testing::Test {
 protected:
  void SetUp() override {
    d.write("parms", "64 2\n");
    d.write("d", "cat dog eel\n");
    RunResult r = runIn(d.path(), "i d\nx\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // Three pages of 64 bytes. This confirms that the leaf has split, which the expected outputs
    // for pages, tree and key order rely on.
    ASSERT_EQ(d.read("B-TREE_FILE").size(), 192u);
  }

  void expectRuns(const std::vector<Case>& cases) {
    // The files are read once, before the loop, so each run is compared with the fixture's state
    // and not with what the case before it left behind. A case that changes a file therefore makes
    // the later ones fail too; look at the first failure.
    const std::string post = d.read("POSTINGSFILE"), tree = d.read("B-TREE_FILE"), text = d.read("TEXTFILE");
    for (const Case& c : cases) {
      RunResult r = runIn(d.path(), c.input);
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(r.out, c.out) << c.what;
      EXPECT_EQ(d.read("POSTINGSFILE"), post) << c.what;
      EXPECT_EQ(d.read("B-TREE_FILE"), tree) << c.what;
      EXPECT_EQ(d.read("TEXTFILE"), text) << c.what;
    }
  }

  TempDir d;
  const std::string M = menu();
};

// The 55 bytes are the header of 25 and two entries of 15: 4 for the length, 3 for the letters and
// 8 for the postings offset.
const std::string kPage3 =
    "Leafstatus:L\nPage#:3\nPtrtoNextLeafPage:2\nNumber of bytes occcupied:55\nNumber of keys:2\n"
    "Keylength:3, key:cat, Postings offset:816\nKeylength:3, key:dog, Postings offset:832\n\n";
// Numbers below 1 and numbers beyond the last page get different messages, which lets the cases
// below tell at which end a number was held.
const std::string kPage0 = "page numbers start from 1 and on\n";
const std::string kPastEnd = "page numbers start from 1 and not exceed the last one \n";

TEST_F(Shell, MenuBeforeEveryCommandAndDispatchOnTheFirstCharacter) {
  const std::string searchCat = "enter search-word: \n*** Searching for word cat \n";
  // The menu M stands before each command read, including the one that ends the run, but not
  // before an argument. Some cases hang on exact lengths: 4094 blanks and "n1" fill the first
  // block of 4096 bytes, so "23456" arrives with the next read and must be joined to it.
  expectRuns({
      {"x ends at once; later tokens are not read", "x\nn\nC\n", M + kExit},
      {"xit runs x", "xit", M + kExit},
      {"n is no command", "n\nx\n", M + "\n*** Illegal command \"n\"\n" + M + kExit},
      {"the whole token is echoed; case matters", "zebra9 X\tc\nx",
       M + "\n*** Illegal command \"zebra9\"\n" + M + "\n*** Illegal command \"X\"\n" + M +
           "\n*** Illegal command \"c\"\n" + M + kExit},
      {"any white space separates tokens", "\t\r\v\f n\n\n  \tx",
       M + "\n*** Illegal command \"n\"\n" + M + kExit},
      {"search runs s", "search cat\nx", M + searchCat + "Found the key!\n" + M + kExit},
      {"Scan runs S, not C", "Scan cat\nx",
       M + searchCat + "-------document #1-----\ncat dog eel\n\n" + M + kExit},
      {"C", "C x", M + "\n*** Scanning... \ncat:1\ndog:1\neel:1\n" + M + kExit},
      {"T", "T x",
       M + "\n*** Printing tree in order .........\n               cat ... dog (2) \ndog \n"
           "               eel (1) \n" + M + kExit},
      {"insert runs i, the name taken from the same line", "insert nosuch x",
       M + "\tgive input file name: \n*** Inserting nosuch\nError: Cannot Open Input Word File: nosuch\n" + M +
           kExit},
      {"a name with a blank: i takes my, file runs f", "i my file\nfrom to\nx\n",
       M + "\tgive input file name: \n*** Inserting my\nError: Cannot Open Input Word File: my\n" + M +
           "enter first keyword: \nenter second keyword: "
           "\n*** Finding the keywords between from and to (including bounds).\n"
           "!!!! Please Implement keysRange !!!!\n" + M + kExit},
      {"b", "b\nzz\naa\nx",
       M + "enter first keyword: \nenter second keyword: "
           "\n*** Finding the keywords between zz and aa (including bounds) in reverse alphabetical order.\n"
           "!!!! Please Implement keysRangeRev !!!!\n" + M + kExit},
      {"B is not in the menu but answers", "B cat x",
       M + "enter search-word: \n*** Finding brackets for word cat \n!!!! Please Implement Me !!!!\n" + M + kExit},
      {"p reads its number; the menu follows", "p 3\np 3x\nx",
       M + "pagenumber=?\n" + kPage3 + M + "pagenumber=?\n" + kPage3 + M + kExit},
      {"p with no digit asks for page 0", "p abc p -7 p + x",
       M + "pagenumber=?\n" + kPage0 + M + "pagenumber=?\n" + kPage0 + M + "pagenumber=?\n" + kPage0 + M + kExit},
      {"p past the last page", "p 4 p +4 x",
       M + "pagenumber=?\n" + kPastEnd + M + "pagenumber=?\n" + kPastEnd + M + kExit},
      // 4294967299 would wrap to 3 and -4294967295 to 1 if cut to 32 bits.
      {"p beyond 32 bits is held at the ends", "p 4294967299 p -4294967295 p 99999999999999999999999 x",
       M + "pagenumber=?\n" + kPastEnd + M + "pagenumber=?\n" + kPage0 + M + "pagenumber=?\n" + kPastEnd + M +
           kExit},
      // Standard input is read in blocks of 4096: a token across the seam.
      {"a token across a read block", std::string(4094, ' ') + "n123456\nx",
       M + "\n*** Illegal command \"n123456\"\n" + M + kExit},
  });
}

// A token that the end of input cuts off still counts, so "n" without a newline is run. A command
// whose argument is missing prints its prompt and then the exit line; the newline that begins
// kExit ends the prompt's line.
TEST_F(Shell, EndOfInputActsAsExitAndRunsNoUnfinishedCommand) {
  expectRuns({
      {"no input at all", "", M + kExit},
      {"only white space", " \n\t\n", M + kExit},
      {"last token without newline", "n", M + "\n*** Illegal command \"n\"\n" + M + kExit},
      {"i without its name", "i\n", M + "\tgive input file name: " + kExit},
      {"f without its second keyword", "f a", M + "enter first keyword: \nenter second keyword: " + kExit},
      {"b without keywords", "b", M + "enter first keyword: " + kExit},
      {"p without its number", "p", M + "pagenumber=?\n" + kExit},
      {"s without its word", "s \n", M + "enter search-word: " + kExit},
      {"S without its word", "S", M + "enter search-word: " + kExit},
      {"B without its word", "B", M + "enter search-word: " + kExit},
  });
}

TEST_F(Shell, TokenOfHundredCharactersIsDroppedAndTheCommandAbandoned) {
  const std::string n99(99, 'n'), a99(99, 'a'), a100(100, 'a');
  // The limit is tested from both sides, 99 and 100 characters. After a dropped argument the next
  // token is read as a new command: in "f a", 100 letters, "b c d x", the f is given up and b runs
  // with c and d. The number for p is one digit 3 and 99 zeros, so it is refused for its length
  // before its value matters.
  expectRuns({
      {"99 characters make a token", n99 + "\nx", M + "\n*** Illegal command \"" + n99 + "\"\n" + M + kExit},
      {"99 as an argument", "s " + a99 + " x",
       M + "enter search-word: \n*** Searching for word " + a99 + " \nkey \"" + a99 + "\": not found\n" + M + kExit},
      {"100 as a command", std::string(100, 'n') + "\nx", M + kTooLong + M + kExit},
      // Split into pieces, the token would run illegal commands or "x".
      {"5000 across read blocks", std::string(5000, 'n') + " x", M + kTooLong + M + kExit},
      {"x followed by 199 more", "x" + std::string(199, 'n') + " x", M + kTooLong + M + kExit},
      {"as the name of i", "i /" + a100 + " x", M + "\tgive input file name: " + kTooLong + M + kExit},
      {"as the second keyword of f", "f a " + a100 + " b c d x",
       M + "enter first keyword: \nenter second keyword: " + kTooLong + M +
           "enter first keyword: \nenter second keyword: "
           "\n*** Finding the keywords between c and d (including bounds) in reverse alphabetical order.\n"
           "!!!! Please Implement keysRangeRev !!!!\n" + M + kExit},
      {"as the word of S", "S " + a100 + " x", M + "enter search-word: " + kTooLong + M + kExit},
      {"as the number of p", "p 3" + std::string(99, '0') + " x", M + "pagenumber=?\n" + kTooLong + M + kExit},
      {"and then end of input", std::string(120, 'n'), M + kTooLong + M + kExit},
  });
}

// This case changes the files, so it stands outside expectRuns. It shows that a document inserted
// by one command is found by the next one in the same run, with the older document listed first.
TEST_F(Shell, InsertAndSearchOnOneLine) {
  d.write("d2", "the dog\n");
  RunResult r = runIn(d.path(), "insert d2 Scan dog x\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, M + "\tgive input file name: \n*** Inserting d2\n" + M +
                       "enter search-word: \n*** Searching for word dog \n-------document #1-----\ncat dog eel\n"
                       "-------document #2-----\nthe dog\n\n" + M + kExit);
  // The first literal is split after \x16 because a hex escape takes in all hex digits that
  // follow, and the c of cat is one. The second needs no split, since t is not a hex digit.
  EXPECT_EQ(d.read("TEXTFILE"), "\x16" "cat dog eel\n\x16the dog\n");
}

TEST(PageNumber, SignDigitsAndClampToInt32) {
  // One sign may come first, then digits count up to the first other character: "1-2" gives 1, and
  // "--5" gives 0 because a second sign is no digit. The pairs around 2147483647 and -2147483648
  // test the last value that fits and the first that is clamped.
  const struct {
    const char* token;
    int32_t page;
  } cases[] = {
      {"3x", 3},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"+12", 12},
      {"-12", -12},
      {"007", 7},
      {"1-2", 1},
      {"--5", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"4294967299", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-4294967295", INT32_MIN},
      {"999999999999999999999999999999", INT32_MAX},
      {"-999999999999999999999999999999", INT32_MIN},
  };
  // The token is printed with a failure, since the numbers alone would not tell which entry went
  // wrong.
  for (const auto& c : cases) EXPECT_EQ(pageNumberOf(c.token), c.page) << '"' << c.token << '"';
}

}  // namespace
