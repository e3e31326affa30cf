// The companion tools as a user runs them: wordindex-check on sound and
// damaged databases, wordindex-rebuild, their exit codes and their locks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "harness.h"
#include "ops.h"
#include "check/check.h"
#include "cli/cli.h"

namespace {

// Runs the companion programs as child processes on small databases and compares their output,
// exit status and the resulting files. Most tests start from makeFixture, whose page and record
// offsets are fixed, so that patch can damage one chosen field and the expected report can be
// written out in full. The lock tests hold the database either through a live wordindex process or
// through a flock taken by the test itself. Changing the fixture's words, their order or its parms
// moves the offsets and breaks the damage table and the summaries.
const std::string kCheck = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-check";
const std::string kRebuild = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-rebuild";
const std::string kSearch = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-search";

// Two documents, "b d f" at offset 0 and "h j c d" at offset 7, indexed in
// the order b d f h j c d with PAGESIZE 100 and growth factor 1.5:
//   page 1: the root, key d (child page 3), right-most child page 2
//   page 2: leaf f h j, the last leaf; entries at 125, 138, 151
//   page 3: leaf b c d, next leaf 2; entries at 225, 238, 251
//   POSTINGSFILE: b 800, f 832, h 848, j 864, c 880, d 896 (two offsets);
//   d's first record at 816 is on the free list of class 0.
// The fixture is built in a child process, so that no lock stays behind.
void makeFixture(const TempDir& d) {
  // PAGESIZE and the growth factor decide where pages split and how large records are, so the
  // offsets used by the damage table hold for these two values alone.
  d.write("parms", "100 1.5\n");
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending test
  // output and could print it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(d.path().c_str()) != 0) _exit(120);
    setparms();
    dbopen();
    // The offsets are those of the TAG bytes in the TEXTFILE written below: the first document
    // takes 1 + 6 = 7 bytes, so the second begins at 7. The key d goes in under both, which makes
    // its list outgrow its first record and leaves that record free.
    for (const char* k : {"b", "d", "f"}) InsertTree(k, 0);
    for (const char* k : {"h", "j", "c", "d"}) InsertTree(k, 7);
    dbclose();
    // Leaves without running exit handlers or returning into the test code, which must go on in
    // the parent alone.
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A fatal assertion returns from this function and not from the test that called it, so after a
  // failure here the later failures of that test mean little.
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The documents come after the index: beside documents, missing index
  // files would be refused.
  d.write("TEXTFILE",
          "\x16"
          "b d f\n"
          "\x16"
          "h j c d\n");
}

// Seven postings from six keys, since d occurs in both documents; the free record is the one that
// d left at 816.
const std::string kSoundSummary = "pages 3, keys 6, postings 7, documents 2, free records 1\n";

// Overwrites bytes in place and never changes the file's size; a patch that would run past the end
// fails the test instead of growing the file. The whole file is written again, so take a snapshot
// after the patch and not before it.
void patch(const TempDir& d, const std::string& file, size_t off, const std::string& bytes) {
  std::string s = d.read(file);
  ASSERT_LE(off + bytes.size(), s.size());
  s.replace(off, bytes.size(), bytes);
  d.write(file, s);
}

// Every name in the directory with its bytes and modification time.
std::string snapshot(const TempDir& d) {
  std::string s;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) {
    struct stat st;
    stat(e.path().c_str(), &st);
    // The time goes in to the nanosecond, so that a file rewritten with the same bytes still
    // counts as changed. The text serves for comparison with another snapshot and nothing else.
    s += e.path().filename().string() + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + hex(d.read(e.path().filename().string())) + "\n";
  }
  return s;
}

TEST(Tools, HelpUsageAndErrorsOfBoth) {
  TempDir d;
  makeFixture(d);
  TempDir noParms;
  // A directory without parms, and below it one that has everything but the B-tree file. They show
  // which missing file a tool names, and that a refused run does not create it.
  noParms.write("TEXTFILE", "");
  TempDir noBtree;
  noBtree.write("parms", "100 1.5\n");
  noBtree.write("POSTINGSFILE", std::string(800, '\xff'));
  noBtree.write("TEXTFILE", "");
  const std::string checkUsage = "usage: wordindex-check [--deep] [--wait SECONDS] [-C DIR | DIR]\n";
  const std::string rebuildUsage = "usage: wordindex-rebuild [--compact] [-C DIR | DIR]\n";
  const std::string sound = kSoundSummary + "no problems found\n";
  // Builds the three lines of a usage error. The tool's name is what follows the last slash of its
  // path, because the programs print their names without a directory.
  auto usage = [](const std::string& tool, const std::string& line, const std::string& why) {
    const std::string name = tool.substr(tool.rfind('/') + 1);
    return name + ": " + why + "\n" + line + "Try '" + name + " --help' for more information.\n";
  };
  // The directory is where the tool is started, which may differ from the database it works on:
  // the entries with "/" reach the fixture through an argument.
  struct Case {
    std::string tool, dir;
    std::vector<std::string> args;
    int status;
    std::string out, err;  // expected outputs; out is its first line when it ends in "..."
  } cases[] = {
      {kCheck, d.path(), {"--help"}, 0, checkUsage + "...", ""},
      {kRebuild, d.path(), {"--help"}, 0, rebuildUsage + "...", ""},
      {kCheck, d.path(), {"--version"}, 0, std::string("wordindex-check ") + wordindexVersion() + "\n", ""},
      {kRebuild, d.path(), {"--version"}, 0, std::string("wordindex-rebuild ") + wordindexVersion() + "\n", ""},
      // --help and --version are answered where they stand; a long name may
      // be shortened.
      {kCheck, d.path(), {"x", "--help"}, 0, checkUsage + "...", ""},
      {kRebuild, d.path(), {"--he", "-x"}, 0, rebuildUsage + "...", ""},
      // A usage error: why, the usage line, and where the help is.
      {kCheck, d.path(), {"--bogus"}, 2, "", usage(kCheck, checkUsage, "unknown option --bogus")},
      {kRebuild, d.path(), {"-x"}, 2, "", usage(kRebuild, rebuildUsage, "unknown option -x")},
      {kCheck, d.path(), {"-C"}, 2, "", usage(kCheck, checkUsage, "-C needs a directory")},
      {kRebuild, d.path(), {"-C", ".", "."}, 2, "", usage(kRebuild, rebuildUsage, "a second directory: .")},
      {kCheck, d.path(), {".", "."}, 2, "", usage(kCheck, checkUsage, "a second directory: .")},
      {kCheck, d.path(), {"--deep=yes"}, 2, "", usage(kCheck, checkUsage, "--deep takes no value")},
      {kRebuild, d.path(), {"--compact=yes"}, 2, "", usage(kRebuild, rebuildUsage, "--compact takes no value")},
      {kRebuild, d.path(), {"--wait", "1"}, 2, "", usage(kRebuild, rebuildUsage, "unknown option --wait")},
      {kCheck, d.path(), {"--wait"}, 2, "",
       usage(kCheck, checkUsage, "--wait needs a number of seconds (0: do not wait)")},
      {kCheck, d.path(), {"--wait", "soon"}, 2, "",
       usage(kCheck, checkUsage, "--wait needs a number of seconds (0: do not wait)")},
      // After --, a directory, even one that begins with -.
      {kCheck, d.path(), {"--", "--deep"}, 2, "", "wordindex-check: cannot enter --deep: No such file or directory\n"},
      {kCheck, d.path(), {"nowhere"}, 2, "", "wordindex-check: cannot enter nowhere: No such file or directory\n"},
      {kRebuild, d.path(), {"-C", "nowhere"}, 2, "",
       "wordindex-rebuild: cannot enter nowhere: No such file or directory\n"},
      {kCheck, noParms.path(), {}, 2, "", "wordindex-check: cannot open parms: No such file or directory\n"},
      {kRebuild, noParms.path(), {}, 2, "", "wordindex-rebuild: cannot open parms: No such file or directory\n"},
      {kCheck, noBtree.path(), {}, 2, "", "wordindex-check: cannot open ./B-TREE_FILE: No such file or directory\n"},
      {kCheck, d.path(), {}, 0, sound, ""},
      {kCheck, "/", {d.path()}, 0, sound, ""},
      {kCheck, "/", {"-C", d.path()}, 0, sound, ""},
      {kCheck, "/", {"-C" + d.path(), "--deep"}, 0, sound, ""},
      {kCheck, "/", {"--deep", "-C", d.path()}, 0, sound, ""},
      {kCheck, "/", {"--wait=0", "--dee", "--", d.path()}, 0, sound, ""},
      // Options after the directory, whatever POSIXLY_CORRECT says.
      {"/usr/bin/env", "/", {"POSIXLY_CORRECT=1", kCheck, d.path(), "--deep"}, 0, sound, ""},
  };
  for (const Case& c : cases) {
    std::string line = c.tool;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line + " in " + c.dir);
    // Standard output and standard error are captured apart here, so an error message on the wrong
    // stream fails the case.
    SplitRunResult r = runWithArgs(c.dir, "", c.args, c.tool);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.out.ends_with("...")) {
      std::string first = c.out.substr(0, c.out.size() - 3);
      EXPECT_EQ(r.out.substr(0, first.size()), first);
      // At least 41 more characters must follow the usage line, so a help text that consists of
      // that line alone does not pass.
      EXPECT_GT(r.out.size(), first.size() + 40);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // Neither the refused runs nor the check made or changed a file.
  EXPECT_FALSE(noBtree.exists("B-TREE_FILE"));
  // Opening the database in the ordinary way could have created the missing file, so its absence
  // shows that the tool stopped earlier.
  EXPECT_FALSE(noParms.exists("B-TREE_FILE"));
}

// The report both tools print: the check's with the problems beyond those
// kept and its verdict, the rebuild's without them; a line ends at a NUL.
TEST(Tools, OneReportForCheckAndRebuild) {
  CheckReport r;
  // The length 24 is given because the constructor would otherwise stop at the NUL: 14 characters
  // before it, the NUL itself and 9 after it. The expected report shows just the first 14.
  r.problems = {"page 2: bad", std::string("page 3: a key \0 cut here", 24)};
  // The count is larger than the number of kept texts: 7 problems with 2 kept give the line about
  // 5 more.
  r.problemCount = 7;
  r.notes = {"a note"};
  const std::string summary = summaryLine(r.summary);
  // Collects the report as text. The callback receives a plain C string, and each call becomes one
  // line.
  auto lines = [&](bool verdict, const std::string& exact) {
    std::string text;
    reportLines(r, exact, verdict, [&](const char* line) { text += std::string(line) + "\n"; });
    return text;
  };
  // The order is fixed: kept problems, the count of the others, notes, summary, the EXACTFILE line
  // and the verdict. An empty EXACTFILE text gives no line at all, as the next call shows.
  EXPECT_EQ(lines(true, "EXACTFILE: x"), "page 2: bad\npage 3: a key \n... and 5 more problems\na note\n" + summary +
                                             "\nEXACTFILE: x\n7 problems found\n");
  EXPECT_EQ(lines(false, ""), "page 2: bad\npage 3: a key \na note\n" + summary + "\n");
  r.problems.resize(1);
  // The kept list and the count now agree, so no line about more problems appears, and the verdict
  // uses the singular.
  r.problemCount = 1;
  EXPECT_EQ(lines(true, ""), "page 2: bad\na note\n" + summary + "\n1 problem found\n");
  // A fresh report has no problems and no notes, which leaves the summary and the verdict.
  r = CheckReport();
  EXPECT_EQ(lines(true, ""), summaryLine(r.summary) + "\nno problems found\n");
}

TEST(Tools, CheckReadsOnly) {
  TempDir d;
  makeFixture(d);
  std::string before = snapshot(d);
  EXPECT_EQ(runIn(d.path(), "", kCheck).status, 0);
  EXPECT_EQ(snapshot(d), before);
  // Page 2 begins at 100 and its type byte takes one byte, so 101 is the start of its stored page
  // number.
  patch(d, "B-TREE_FILE", 101, le64(9));  // a damaged page is not mended either
  // The patch itself rewrote the file, so the comparison needs a new starting point.
  before = snapshot(d);
  EXPECT_EQ(runIn(d.path(), "", kCheck).status, 1);
  EXPECT_EQ(snapshot(d), before);
}

// One way to damage the fixture and the complete report expected for it. The change is made to a
// freshly built database, so the entries do not affect each other.
struct Damage {
  const char* name;
  std::function<void(const TempDir&)> apply;
  std::string out;  // the problem lines, then the summary
};

// The counts of the undamaged fixture, used where the damage leaves all keys and postings
// readable. Entries that lose a page or a record spell out their smaller counts. It must stay
// defined before kDamages, which copies it during start-up.
const std::string kSummary = "pages 3, keys 6, postings 7, documents 2, free records 1\n";

// GoogleTest finds this function through the namespace of Damage and uses it to show a parameter
// by name; it has to stay beside the type.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class CheckDamage : public testing::TestWithParam<Damage> {};

TEST_P(CheckDamage, ReportsEachProblemOnItsOwnLine) {
  TempDir d;
  makeFixture(d);
  GetParam().apply(d);
  RunResult r = runIn(d.path(), "", kCheck);
  // Status 1 means that the check ran and found problems; a check that could not run at all ends
  // with 2, as the usage and lock tests show.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, GetParam().out);
}

// Makes a file longer, which patch refuses to do.
void append(const TempDir& d, const std::string& file, const std::string& bytes) {
  d.write(file, d.read(file) + bytes);
}

// Page n begins at (n - 1) * 100. In a leaf the type is at 0, the page number at 1, the next leaf
// at 9, the byte count at 17, the key count at 21 and the entries at 25; an entry is a 4-byte
// length, the letters and an 8-byte postings offset. So 130 = 100 + 25 + 4 + 1 is the postings
// offset of f. The root has no next leaf, and its first child number is at 17. With a key count of
// 9, key 4 is read from the filler: four characters '0' are 0x30303030, or 808464432.
const Damage kDamages[] = {
    {"PartPage", [](const TempDir& d) { append(d, "B-TREE_FILE", "0000000000"); },
     "B-TREE_FILE: size 310 is not a whole number of pages of 100 bytes\n" + kSummary + "1 problem found\n"},
    {"StoredPageNumber", [](const TempDir& d) { patch(d, "B-TREE_FILE", 101, le64(9)); },
     "B-TREE_FILE page 2: stored page number is 9\n"
     "pages 3, keys 3, postings 4, documents 2, free records 1\n1 problem found\n"},
    {"PageType", [](const TempDir& d) { patch(d, "B-TREE_FILE", 100, "X"); },
     "B-TREE_FILE page 2: type byte 0x58 is neither 'L' (leaf) nor 'N' (non-leaf)\n"
     "pages 3, keys 3, postings 4, documents 2, free records 1\n1 problem found\n"},
    {"ByteCount", [](const TempDir& d) { patch(d, "B-TREE_FILE", 117, le32(65)); },
     "B-TREE_FILE page 2: byte count 65, but the header and entries take 64 bytes\n" + kSummary + "1 problem found\n"},
    {"Filler", [](const TempDir& d) { patch(d, "B-TREE_FILE", 170, "AB"); },
     "B-TREE_FILE page 2: byte 70 behind the entries is 0x41, not the filler '0' (2 such bytes)\n" + kSummary +
         "1 problem found\n"},
    {"KeyCount", [](const TempDir& d) { patch(d, "B-TREE_FILE", 121, le32(9)); },
     "B-TREE_FILE page 2: key 4 has length 808464432 (0 to 100)\n"
     "pages 3, keys 3, postings 4, documents 2, free records 1\n1 problem found\n"},
    {"NegativeKeyCount", [](const TempDir& d) { patch(d, "B-TREE_FILE", 121, le32(-1)); },
     "B-TREE_FILE page 2: key count -1 is negative\n"
     "pages 3, keys 3, postings 4, documents 2, free records 1\n1 problem found\n"},
    {"KeyRunsPastThePage", [](const TempDir& d) { patch(d, "B-TREE_FILE", 125, le32(90)); },
     "B-TREE_FILE page 2: key count 3: key 1 runs past the end of the page\n"
     "pages 3, keys 3, postings 4, documents 2, free records 1\n1 problem found\n"},
    {"KeyOrderInPageAndUnderSeparator", [](const TempDir& d) { patch(d, "B-TREE_FILE", 229, "e"); },
     "B-TREE_FILE page 3: key 1 \"e\" orders after \"d\", the separator above this subtree in page 1\n"
     "B-TREE_FILE page 3: key 2 \"c\" does not order after key 1 \"e\"\n" +
         kSummary + "2 problems found\n"},
    {"KeyLetters", [](const TempDir& d) { patch(d, "B-TREE_FILE", 142, "H"); },
     "B-TREE_FILE page 2: key 2 \"H\" holds the byte 0x48 at position 1, not a lower-case letter\n"
     "B-TREE_FILE page 2: key 2 \"H\" does not order after key 1 \"f\"\n"
     "B-TREE_FILE page 2: key 2 \"H\" does not order after \"d\", the separator left of this subtree in page 1\n" +
         kSummary + "3 problems found\n"},
    {"ChildOutOfRange", [](const TempDir& d) { patch(d, "B-TREE_FILE", 17, le64(7)); },
     "B-TREE_FILE page 1: child page 7 is out of range (1 to 3)\n"
     "B-TREE_FILE page 3: next leaf is 2, but it is the last leaf in key order (-3 expected)\n"
     "B-TREE_FILE page 2: not reached from page 1\n"
     "pages 3, keys 3, postings 4, documents 2, free records 1\n3 problems found\n"},
    {"Cycle", [](const TempDir& d) { patch(d, "B-TREE_FILE", 17, le64(1)); },
     "B-TREE_FILE page 1: child page 1 lies above it on the path from page 1 (a cycle)\n"
     "B-TREE_FILE page 3: next leaf is 2, but it is the last leaf in key order (-3 expected)\n"
     "B-TREE_FILE page 2: not reached from page 1\n"
     "pages 3, keys 3, postings 4, documents 2, free records 1\n3 problems found\n"},
    {"PageReachedTwice", [](const TempDir& d) { patch(d, "B-TREE_FILE", 17, le64(3)); },
     "B-TREE_FILE page 1: child page 3 was already reached from page 1\n"
     "B-TREE_FILE page 3: next leaf is 2, but it is the last leaf in key order (-3 expected)\n"
     "B-TREE_FILE page 2: not reached from page 1\n"
     "pages 3, keys 3, postings 4, documents 2, free records 1\n3 problems found\n"},
    {"LeafChain", [](const TempDir& d) { patch(d, "B-TREE_FILE", 209, le64(-3)); },
     "B-TREE_FILE page 3: next leaf is -3, but the next leaf in key order is page 2\n" + kSummary +
         "1 problem found\n"},
    {"Orphan",
     [](const TempDir& d) {
       // Copies page 2 whole and gives the copy the number 4, which fits its place at the end of
       // the file. Its content is then valid, and the one problem left is that no page leads to
       // it.
       std::string page2 = d.read("B-TREE_FILE").substr(100, 100);
       append(d, "B-TREE_FILE", page2.replace(1, 8, le64(4)));
     },
     "B-TREE_FILE page 4: not reached from page 1\n"
     "pages 4, keys 6, postings 7, documents 2, free records 1\n1 problem found\n"},
    {"PostingOffAnyRecord", [](const TempDir& d) { patch(d, "B-TREE_FILE", 130, le64(801)); },
     "B-TREE_FILE page 2: key 1 \"f\" has its posting record at 801, which is not the start of a record in "
     "POSTINGSFILE (800 to 912, in steps of 8)\n"
     "pages 3, keys 6, postings 6, documents 2, free records 1\n1 problem found\n"},
    {"CountZero", [](const TempDir& d) { patch(d, "POSTINGSFILE", 832, le64(0)); },
     "POSTINGSFILE offset 832 (key \"f\" of page 2): count 0; a list in use holds at least 1 offset\n"
     "pages 3, keys 6, postings 6, documents 2, free records 1\n1 problem found\n"},
    {"OffsetNoDocument", [](const TempDir& d) { patch(d, "POSTINGSFILE", 840, le64(3)); },
     "POSTINGSFILE offset 832 (key \"f\" of page 2): slot 0 holds 3, which is not the offset of a document in "
     "TEXTFILE\n" +
         kSummary + "1 problem found\n"},
    {"OffsetsDecrease", [](const TempDir& d) { patch(d, "POSTINGSFILE", 904, le64(7) + le64(0)); },
     "POSTINGSFILE offset 896 (key \"d\" of page 3): slot 1 holds 0, less than 7 in the slot before it; the "
     "offsets must not decrease\n" +
         kSummary + "1 problem found\n"},
    {"RecordsOverlap", [](const TempDir& d) { patch(d, "POSTINGSFILE", 880, le64(2)); },
     "POSTINGSFILE offset 880 (key \"c\" of page 3): slot 1 holds 2, which is not the offset of a document in "
     "TEXTFILE\n"
     "POSTINGSFILE offset 880 (key \"c\" of page 3): slot 1 holds 2, less than 7 in the slot before it; the "
     "offsets must not decrease\n"
     "POSTINGSFILE offset 896: the record of key \"d\" of page 3 overlaps the record at offset 880 of key \"c\" of "
     "page 3 (24 bytes)\n"
     "pages 3, keys 6, postings 8, documents 2, free records 1\n3 problems found\n"},
    {"FreeListCycle", [](const TempDir& d) { patch(d, "POSTINGSFILE", 816, le64(816)); },
     "POSTINGSFILE free list of class 0: the link at offset 816 returns to offset 816, which is already on the "
     "list (a cycle)\n" +
         kSummary + "1 problem found\n"},
    {"FreeAndInUse", [](const TempDir& d) { patch(d, "POSTINGSFILE", 0, le64(800)); },
     "POSTINGSFILE free list of class 0: the link at offset 800 is 1, which is not the start of a record (800 to "
     "912, in steps of 8)\n"
     "POSTINGSFILE offset 800: the record is on the free list of class 0 and in use by key \"b\" of page 3\n" +
         kSummary + "2 problems found\n"},
    {"FreeRecordOfAClassTooBig", [](const TempDir& d) { patch(d, "POSTINGSFILE", 8 * 5, le64(896)); },
     "POSTINGSFILE free list of class 5: the head is 896, where a record of class 5 (8 slots) runs past the end "
     "of the file (920 bytes)\n" +
         kSummary + "1 problem found\n"},
    {"PostingsHeaderCut", [](const TempDir& d) { d.write("POSTINGSFILE", d.read("POSTINGSFILE").substr(0, 500)); },
     "POSTINGSFILE: size 500 is shorter than its header of 800 bytes\n"
     "pages 3, keys 6, postings 0, documents 2, free records 0\n1 problem found\n"},
    {"TextWithoutLeadingTag", [](const TempDir& d) { patch(d, "TEXTFILE", 0, "x"); },
     "TEXTFILE offset 0: byte 0x78 is not a TAG (22); the index cannot be rebuilt from this file\n"
     "POSTINGSFILE offset 800 (key \"b\" of page 3): slot 0 holds 0, which is not the offset of a document in "
     "TEXTFILE\n"
     "POSTINGSFILE offset 896 (key \"d\" of page 3): slot 0 holds 0, which is not the offset of a document in "
     "TEXTFILE\n"
     "POSTINGSFILE offset 832 (key \"f\" of page 2): slot 0 holds 0, which is not the offset of a document in "
     "TEXTFILE\n"
     "pages 3, keys 6, postings 7, documents 1, free records 1\n4 problems found\n"},
    {"UnfinishedRebuild", [](const TempDir& d) { d.write("B-TREE_FILE.rebuild", ""); },
     "B-TREE_FILE.rebuild: a rebuild stopped after it replaced POSTINGSFILE and before it replaced B-TREE_FILE; "
     "run wordindex-rebuild again\n" +
         kSummary + "1 problem found\n"},
};

// The entry's name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tools, CheckDamage, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// Whether another process holds a lock on dir that keeps a shared one out.
bool lockedExclusively(const std::string& dir) {
  // A flock belongs to the open file description, so the probe opens the directory anew; its
  // shared request then meets the other process's lock like that of a stranger.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  // Closing also gives back the shared lock if the probe got it; kept, it would shut out the very
  // program whose start is being awaited.
  close(fd);
  return held;
}

// wordindex running in a directory, waiting for commands on a pipe.
class Running {
 public:
  // Starts the program and returns once it holds its lock or after about 10 seconds (1000 probes,
  // 10 ms apart). The wait ends silently either way, so the test has to check the lock itself.
  explicit Running(const std::string& dir) {
    int p[2];
    if (pipe(p) != 0) abort();
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // The output is thrown away, so the program cannot block on a pipe that nobody reads.
      int null = open("/dev/null", O_WRONLY);
      if (dup2(p[0], 0) < 0 || dup2(null, 1) < 0 || chdir(dir.c_str()) != 0) _exit(120);
      // The child must not keep the writing end of its own input, or it would never see the end of
      // input after the parent closes its copy.
      close(p[1]);
      execl(WORDINDEX_BIN, WORDINDEX_BIN, static_cast<char*>(nullptr));
      // The codes 120 and 121 tell a failed preparation from a failed exec when end() returns
      // them.
      _exit(121);
    }
    // The parent keeps the writing end alone; holding that open is what keeps the program waiting
    // for a command.
    close(p[0]);
    in_ = p[1];
    for (int i = 0; i < 1000 && !lockedExclusively(dir); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asks the program to exit, reaps it and returns its exit status, or -1 if the write failed or
  // the program did not exit normally. Call it once: the pipe is closed afterwards and the child
  // is gone.
  int end() {
    if (write(in_, "x\n", 2) != 2) return -1;
    close(in_);
    int st = 0;
    waitpid(pid_, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_;
  // The writing end of the program's standard input, owned by this object until end() closes it.
  int in_;
};

TEST(Tools, NeitherToolRunsWhileWordindexHasTheDatabase) {
  TempDir d;
  makeFixture(d);
  // The fixture has to be complete before this line, because building it opens the same database.
  Running program(d.path());
  ASSERT_TRUE(lockedExclusively(d.path()));
  // Here standard error arrives in the same text as standard output, which is why the refusal is
  // looked for in r.out. The database is still locked through all three refused runs.
  RunResult r = runIn(d.path(), "", kCheck, "--wait=0");  // refused at once
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "wordindex-check: the database in " + d.path() + " is in use by another process\n");
  // Fractions of a second are accepted, and the message repeats the time that was waited.
  r = runIn(d.path(), "", kCheck, "--wait=0.2");  // refused once the time has passed
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "wordindex-check: the database in " + d.path() + " is in use by another process (waited 0.2 seconds)\n");
  r = runIn(d.path(), "", kRebuild);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "wordindex-rebuild: the database in " + d.path() + " is in use by another process\n");
  // Once the program has ended, its lock is gone and the same check succeeds, so the refusals
  // above came from the lock and not from the files.
  EXPECT_EQ(program.end(), 0);
  EXPECT_EQ(runIn(d.path(), "", kCheck).status, 0);
}

TEST(Tools, ChecksRunTogetherButKeepWriters) {
  TempDir d;
  makeFixture(d);
  int fd = open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
  // A shared lock lets other shared ones in and keeps exclusive ones out. The check therefore runs
  // beside it, while wordindex with status 255 and the rebuild with status 2 are turned away.
  ASSERT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);  // as a running check holds it
  EXPECT_EQ(runIn(d.path(), "", kCheck).out, kSoundSummary + "no problems found\n");
  RunResult r = runIn(d.path(), "x\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "the database in " + d.path() + " is in use by another process\n");
  EXPECT_EQ(runIn(d.path(), "", kRebuild).status, 2);
  // The lock lasts as long as the descriptor, so it must not be closed before the last of the runs
  // above.
  close(fd);
}

TEST(Tools, RebuildRestoresSearchAfterDamage) {
  TempDir d;
  makeFixture(d);
  // Kept for the comparison after the rebuild: TEXTFILE is the source of the new index and must
  // come out byte for byte the same.
  const std::string text = d.read("TEXTFILE");
  patch(d, "B-TREE_FILE", 101, le64(9));                    // page 2 (f h j) lost
  patch(d, "POSTINGSFILE", 816, le64(816));                 // a free list in a cycle
  d.write("B-TREE_FILE.rebuild", "left by a stopped run");  // and leftovers of an earlier rebuild
  d.write("POSTINGSFILE.rebuild", "left by a stopped run");
  // Makes sure that the damage is really there; otherwise a rebuild that did nothing could pass.
  ASSERT_EQ(runIn(d.path(), "", kCheck).status, 1);

  // The documents' words go in as ingestion orders them, so d's freed record
  // is taken again by a later new key.
  const std::string rebuilt = "pages 3, keys 6, postings 7, documents 2, free records 0\n";
  RunResult r = runIn(d.path(), "", kRebuild);
  EXPECT_EQ(r.status, 0);
  // EXACTFILE is made anew as well: six words, seven postings.
  const std::string exact = "EXACTFILE: documents 2, words 6, postings 7\n";
  EXPECT_EQ(r.out, "rebuilt B-TREE_FILE, POSTINGSFILE and EXACTFILE from TEXTFILE\n" + rebuilt + exact);
  // The check counts the new files for itself and must arrive at the figures that the rebuild
  // printed.
  EXPECT_EQ(runIn(d.path(), "", kCheck).out, rebuilt + exact + "no problems found\n");
  EXPECT_FALSE(d.exists("B-TREE_FILE.rebuild"));
  EXPECT_FALSE(d.exists("POSTINGSFILE.rebuild"));
  EXPECT_EQ(d.read("TEXTFILE"), text);

  r = runIn(d.path(), "S h\nS d\nx\n");
  // Documents are numbered within each result, so the second document of the collection is #1 for
  // h, which occurs there alone, and #2 for d. The empty line at the end shows that the list stops
  // there.
  EXPECT_NE(r.out.find("-------document #1-----\nh j c d\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-------document #1-----\nb d f\n-------document #2-----\nh j c d\n\n"), std::string::npos)
      << r.out;
}

TEST(Tools, RebuildOfAnEmptyCollectionGivesTheFilesOfANewDatabase) {
  TempDir d;
  d.write("parms", "64 2\n");
  // Lets wordindex create the files, which then serve as the pattern for what the rebuild must
  // produce.
  ASSERT_EQ(runIn(d.path(), "x\n").status, 0);
  const std::string btree = d.read("B-TREE_FILE"), post = d.read("POSTINGSFILE");
  // The content is no B-tree at all, and the rebuild has to succeed without reading it. An empty
  // TEXTFILE is a valid collection of no documents, unlike one that begins with a wrong byte.
  d.write("B-TREE_FILE", "garbage");
  RunResult r = runIn(d.path(), "", kRebuild);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(hex(d.read("B-TREE_FILE")), hex(btree));
  EXPECT_EQ(d.read("POSTINGSFILE"), post);
}

TEST(Tools, RebuildRefusesATextfileThatHoldsNoDocument) {
  TempDir d;
  makeFixture(d);
  // The TAG of the second document is still at offset 7, but the rebuild demands one at the very
  // start and does not search for a later one.
  patch(d, "TEXTFILE", 0, "x");
  const std::string btree = d.read("B-TREE_FILE"), post = d.read("POSTINGSFILE");
  // The refusal must come before anything is written, so both index files are compared afterwards
  // and no half-built file may remain.
  RunResult r = runIn(d.path(), "", kRebuild, d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "wordindex-rebuild: TEXTFILE does not begin with a TAG byte (22): no document can be found in it; "
            "nothing changed\n");
  EXPECT_EQ(d.read("B-TREE_FILE"), btree);
  EXPECT_EQ(d.read("POSTINGSFILE"), post);
  EXPECT_FALSE(d.exists("B-TREE_FILE.rebuild"));
}

// Four one-letter keys, three 99-letter keys and a fourth greater one, one
// per document: the split of the leaf would give a new half of 469 bytes, so
// the indexing stops there, as the insertion of that document once did.
TEST(Tools, RebuildThatCannotIndexEveryDocumentLeavesTheOldFiles) {
  TempDir d;
  d.write("parms", "450 2\n");
  std::string text;
  // An entry takes 13 bytes for a one-letter key and 4 + 99 + 8 = 111 for a long one. The first
  // seven keys need 25 + 52 + 333 = 410 bytes and fit into 450; the eighth makes 521 and forces a
  // split. The half with the four long keys then needs 25 + 444 = 469 bytes, the number in the
  // message.
  for (const std::string& w : {std::string("b"), std::string("c"), std::string("d"), std::string("e"),
                               std::string(99, 'p'), std::string(99, 'q'), std::string(99, 'r'), std::string(99, 's')})
    text += "\x16" + w + "\n";
  d.write("TEXTFILE", text);
  // The old files need not be valid for this test; a short text makes it plain if one of them was
  // replaced.
  d.write("B-TREE_FILE", "old");
  d.write("POSTINGSFILE", "old");
  // The insertion's own message is the rebuild's, on standard error.
  for (const bool compact : {false, true}) {
    // Both branches name the vector type because a braced list cannot be an operand of the
    // conditional operator.
    SplitRunResult r = runWithArgs(d.path(), "", compact ? std::vector<std::string>{"--compact"}
                                                         : std::vector<std::string>{}, kRebuild);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "FlushPage: page 2 too big: 469 bytes\nexecution aborted\n"
              "wordindex-rebuild: the rebuild stopped at a page too big for the page size of parms before it was "
              "complete; the old files are unchanged\n");
  }
  EXPECT_EQ(d.read("TEXTFILE"), text);
  // With --compact a new text file is in play as well, and a failed run must not leave it behind.
  EXPECT_FALSE(d.exists("TEXTFILE.compact"));
  EXPECT_EQ(d.read("B-TREE_FILE"), "old");
  EXPECT_EQ(d.read("POSTINGSFILE"), "old");
  EXPECT_FALSE(d.exists("B-TREE_FILE.rebuild"));
  EXPECT_FALSE(d.exists("POSTINGSFILE.rebuild"));

  // Started on the state of a rebuild stopped between its renames, the same
  // end keeps that state's mark: it stays refused, as it was.
  for (const bool compact : {false, true}) {
    // B-TREE_FILE.rebuild without a POSTINGSFILE.rebuild beside it is the mark. A failing rebuild
    // has to remove its own postings file but keep this one, or the half-replaced state would look
    // finished.
    d.write("B-TREE_FILE.rebuild", "the mark");
    SplitRunResult r = runWithArgs(d.path(), "", compact ? std::vector<std::string>{"--compact"}
                                                         : std::vector<std::string>{}, kRebuild);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(d.exists("B-TREE_FILE.rebuild"));
    EXPECT_FALSE(d.exists("POSTINGSFILE.rebuild"));
    // Status 255 shows that wordindex still refuses to open the database in this state.
    EXPECT_EQ(runIn(d.path(), "x\n").status, 255);
  }
}

// A rebuild that refuses words as too long says how many, in one line on
// standard error, not two lines per word on standard output.
TEST(Tools, RebuildCountsRefusedWordsInOneLine) {
  // A word may have at most the page size less 60 letters. With 65 that is 5, so pie and crust
  // stay and elephants is refused once in each document, which counts as 2. With 50 no word fits,
  // all 5 occurrences are refused, and the rebuild gives up with status 1.
  const struct {
    const char* parms;
    int status;
    std::string err;
  } cases[] = {
      {"65 2\n", 0,
       "wordindex-rebuild: 2 words refused as too long for the page size 65 of parms (a page must be at least 60 "
       "bytes longer than a word)\n"},
      {"50 2\n", 1,
       "wordindex-rebuild: the page size 50 of parms refuses every word as too long (5 words refused; a page must "
       "be at least 60 bytes longer than a word); the old files are unchanged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parms);
    TempDir d;
    // The documents go in under a large page size, which takes the long words as well; the smaller
    // size is set afterwards, for the rebuild.
    d.write("parms", "1024 2\n");
    d.write("one", "pie crust elephants\n");
    d.write("two", "pie elephants\n");
    ASSERT_EQ(runIn(d.path(), "i one\ni two\nx\n").status, 0);
    d.write("parms", c.parms);
    unlink(d.file("NAMESFILE").c_str());  // it records the parms of the files
    SplitRunResult r = runWithArgs(d.path(), "", {}, kRebuild);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // The insertion's message for a single refused word must not reach standard output, however
    // many words are refused.
    EXPECT_EQ(r.out.find("offending key"), std::string::npos) << r.out;
  }
}

// Results that cannot be written (standard output on /dev/full) are an
// I/O error with the reason, whatever the tool and the status it had.
TEST(Tools, UnwritableOutputIsAnIOError) {
  // The device accepts an open for writing but fails each write as if the disk were full. It does
  // not exist on all systems, so the test is skipped without it.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  TempDir d;
  makeFixture(d);
  const std::string add = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-add";
  const struct {
    std::string tool, arg;
  } cases[] = {
      {kCheck, ""},        {kCheck, "--help"},   {kCheck, "--version"}, {kRebuild, ""}, {kRebuild, "--help"},
      {kRebuild, "--version"}, {add, "--help"}, {add, "--version"},  // (add's summary goes to standard error)
      {kSearch, "--help"}, {kSearch, "--version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arg);
    // Points the tool's standard output at the full device and leaves standard error alone, so the
    // complaint can still be captured.
    RunResult r = runIn(d.path(), "", c.tool, c.arg, [] {
      int fd = open("/dev/full", O_WRONLY);
      if (fd >= 0) dup2(fd, 1);
    });
    const std::string name = c.tool.substr(c.tool.rfind('/') + 1);
    EXPECT_EQ(r.out, name + ": cannot write standard output: No space left on device\n");
    // The database is sound and --help and --version are valid requests, so the status would
    // otherwise be 0; the failed write has to override it.
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
