// Installing: the programs and their manual pages land under a prefix, and
// the installed program runs from there on a fresh directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comwords.h"
#include "harness.h"

namespace {

// Each test installs the build into a temporary prefix through the shell, then inspects what
// landed there: programs, manual pages, a run on a new directory, and how the pages format. Tests
// walk this list and pass over a program that is not in the prefix, so a partial build still
// passes; only wordindex itself must exist.
const char* const kPrograms[] = {"wordindex", "wordindex-check", "wordindex-rebuild", "wordindex-add",
                                   "wordindex-search"};

struct Shell {
  // The exit code, 128 plus the signal number when a signal ended it (signal 9 gives 137), or -1
  // when popen fails.
  std::string out;  // standard output and standard error
  int status;
};

Shell sh(const std::string& command) {
  Shell r{"", -1};
  fflush(nullptr);
  // The redirection added here binds to the last command of the string, so pass one simple
  // command.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reads to the end before pclose, since closing the pipe early would lose output and could stop
  // the command with SIGPIPE.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// A missing path gives false, which is how the tests recognize a program that was not built; a
// directory is refused although it may have its execute bit set.
bool isProgram(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sourcePage(const std::string& program) {
  return std::string(WORDINDEX_SOURCE_DIR) + "/man/" + program + ".1";
}

// Each test installs the build of this test binary into a prefix of its own.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    Shell r = sh(std::string("'") + WORDINDEX_CMAKE + "' --install '" + WORDINDEX_BINARY_DIR + "' --prefix '" +
                 prefix.path() + "'");
    // A fatal failure here keeps the test body from running on an incomplete prefix.
    ASSERT_EQ(r.status, 0) << r.out;
  }
  std::string bin(const std::string& program) const { return prefix.file("bin/" + program); }
  std::string page(const std::string& program) const { return prefix.file("share/man/man1/" + program + ".1"); }

  TempDir prefix;
};

TEST_F(Install, EveryBuiltProgramLandsInBinWithItsManualPage) {
  // Without this, a build with no programs would pass the loop below by comparing false with
  // false.
  ASSERT_TRUE(isProgram(std::string(WORDINDEX_TOOLS_DIR) + "/wordindex"));
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const bool built = isProgram(std::string(WORDINDEX_TOOLS_DIR) + "/" + program);
    // Holds both ways: a built program must be installed, and one that was not built must not
    // appear in bin.
    EXPECT_EQ(isProgram(bin(program)), built);
    if (built) {
      EXPECT_EQ(slurp(page(program)), slurp(sourcePage(program)));
    }
  }
}

TEST_F(Install, InstalledProgramsRunOnAFreshDirectory) {
  TempDir d;
  d.write("parms", "1024 2\n");
  RunResult r = runIn(d.path(), "x\n", bin("wordindex"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Creating postings file...\nInitializing Postings File...\nCreating B-tree file...\n"
                   "Creating text file...\n" + menu() + "\n*** Exiting .........\n");
  EXPECT_EQ(d.read("POSTINGSFILE"), std::string(800, '\xff'));
  // One page, of the size given first in parms.
  EXPECT_EQ(d.read("B-TREE_FILE").size(), 1024u);
  EXPECT_TRUE(d.exists("TEXTFILE"));

  // The companion tools, when built, run from the prefix too and find the
  // new files sound.
  for (const char* tool : {"wordindex-check", "wordindex-rebuild"}) {
    if (!isProgram(bin(tool))) continue;
    SCOPED_TRACE(tool);
    EXPECT_EQ(runIn(d.path(), "", bin(tool), "--help").status, 0);
    RunResult t = runIn(d.path(), "", bin(tool), d.path());
    EXPECT_EQ(t.status, 0) << t.out;
  }
}

// Splits a manual page into its section names, in order.
std::vector<std::string> sections(const std::string& page) {
  std::vector<std::string> names;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 matches only at the start of the line.
    if (line.rfind(".SH ", 0) != 0) continue;
    std::string name = line.substr(4);
    // .SH "EXIT STATUS" and .SH EXIT STATUS give the same name; the size check keeps a lone quote
    // from counting as both ends.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    names.push_back(name);
  }
  return names;
}

TEST_F(Install, ManualPagesHaveTheUsualSections) {
  for (const char* program : kPrograms) {
    if (!isProgram(bin(program))) continue;
    SCOPED_TRACE(program);
    std::vector<std::string> expected{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS"};
    // The whole vector is compared, so COMMANDS must stand between OPTIONS and FILES.
    if (std::string(program) == "wordindex") expected.push_back("COMMANDS");
    for (const char* s : {"FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) expected.push_back(s);
    EXPECT_EQ(sections(slurp(page(program))), expected);
  }
}

// The list of common words in the manual page is the program's own table.
TEST_F(Install, ManualPageListsExactlyTheCommonWords) {
  const std::string text = slurp(page("wordindex"));
  size_t from = text.find(".SS Common words");
  ASSERT_NE(from, std::string::npos);
  from = text.find("\n.ad l\n", from);
  ASSERT_NE(from, std::string::npos);
  // Skips the 7 characters of the marker just found, to the first character of the list.
  from += 7;
  const size_t to = text.find("\n.ad\n", from);
  ASSERT_NE(to, std::string::npos);

  std::vector<std::string> listed;
  std::string word;
  // Only a comma or period ends a word; spaces and newlines are dropped. The added comma closes a
  // last word without punctuation, and after a final period it adds nothing.
  for (char c : text.substr(from, to - from) + ",") {
    if (c >= 'a' && c <= 'z') {
      word += c;
    } else if (c == ',' || c == '.') {
      if (!word.empty()) listed.push_back(word);
      word.clear();
    } else if (c != ' ' && c != '\n') {
      FAIL() << "unexpected character in the list: " << c;
    }
  }
  const std::vector<std::string> table(std::begin(comwords), std::end(comwords));
  // Stops at the first difference or the shorter end, so both iterators reach their ends only for
  // equal lists. With a, an against a, an, the it reports entry 2, counted from 0: nothing against
  // the.
  auto [page, own] = std::mismatch(listed.begin(), listed.end(), table.begin(), table.end());
  EXPECT_TRUE(page == listed.end() && own == table.end())
      << "first difference at entry " << (page - listed.begin()) << ": the page has "
      << (page == listed.end() ? "nothing" : *page) << ", the table has " << (own == table.end() ? "nothing" : *own);
}

// Each installed page renders without a warning under whichever formatter
// is on the machine; without one there is nothing to check.
TEST_F(Install, ManualPagesRenderWithoutWarnings) {
  const bool groff = sh("command -v groff").status == 0;
  const bool mandoc = sh("command -v mandoc").status == 0;
  if (!groff && !mandoc) GTEST_SKIP() << "neither groff nor mandoc is installed";
  for (const char* program : kPrograms) {
    if (!isProgram(bin(program))) continue;
    SCOPED_TRACE(program);
    if (groff) {
      // With -z groff prints no formatted text, so whatever is captured is a diagnostic; the
      // empty-output check matters because a warning alone need not change the exit status.
      Shell r = sh("groff -man -ww -z '" + page(program) + "'");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
    }
    if (mandoc) {
      Shell r = sh("mandoc -T lint -W warning '" + page(program) + "'");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
