// Document ingestion: a file appended to TEXTFILE behind a TAG and its
// distinct words indexed under the document's offset; printing a document
// back; indexing every stored document again; inputs that are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "harness.h"
#include "ops.h"

namespace {



const std::string kDoc1 = "Dogs chase cats.\n";
const std::string kDoc2 = "The cat saw the Cat.\n";
const std::string kTag = "\x16";

// The posting list of a word, empty when the word is not in the tree.
std::vector<int64_t> listOf(const std::string& word) {
  POSTINGSPTR p = treesearch(1, word.c_str());
  std::vector<int64_t> list;
  int64_t n = 0, v = 0;
  if (p == NOT_FOUND || !fppost->readI64At(p, &n)) return list;
  for (int64_t j = 0; j < n && fppost->readI64At(p + 8 + 8 * j, &v); j++) list.push_back(v);
  return list;
}

std::vector<std::string> keysSeen;
std::vector<std::string> allKeys() {
  keysSeen.clear();
  scanTree([](KeyRecord* k) {
    keysSeen.push_back(k->StoredKey);
    return 0;
  });
  return keysSeen;
}

std::string records(const std::vector<std::vector<int64_t>>& recs) {
  std::string s;
  for (const auto& r : recs) {
    s += le64(static_cast<int64_t>(r.size()));
    for (int64_t v : r) s += le64(v);
  }
  return s;
}

// Two documents through the shell. With a growth factor of 2 every new key
// gets the next 16-byte record from 800 on, so the records' offsets tell
// the order in which the keys entered the tree: chase, cats, dogs, then
// cat, the, saw. indexing the stored TEXTFILE again in a new database makes
// the same two index files.
TEST(Ingest, TwoDocumentsAndTheSameIndexFromTheStoredText) {
  TempDir d;
  d.write("parms", "1024 2\n");
  d.write("d1", kDoc1);
  d.write("d2", kDoc2);
  RunResult r = runIn(d.path(), "i d1 i d2 p 1 x\n");
  EXPECT_EQ(r.status, 0);
  const std::string M = menu();
  const std::string dump =
      "Leafstatus:L\nPage#:1\nPtrtoNextLeafPage:-3\nNumber of bytes occcupied:119\nNumber of keys:6\n"
      "Keylength:3, key:cat, Postings offset:848\nKeylength:4, key:cats, Postings offset:816\n"
      "Keylength:5, key:chase, Postings offset:800\nKeylength:4, key:dogs, Postings offset:832\n"
      "Keylength:3, key:saw, Postings offset:880\nKeylength:3, key:the, Postings offset:864\n\n";
  EXPECT_EQ(r.out, "Creating postings file...\nInitializing Postings File...\nCreating B-tree file...\n"
                   "Creating text file...\n" +
                       M + "\tgive input file name: \n*** Inserting d1\n" + M +
                       "\tgive input file name: \n*** Inserting d2\n" + M + "pagenumber=?\n" + dump + M +
                       "\n*** Exiting .........\n");
  const std::string text = d.read("TEXTFILE");
  EXPECT_EQ(text, kTag + kDoc1 + kTag + kDoc2);
  EXPECT_EQ(text.size(), 40u);
  const std::string post = d.read("POSTINGSFILE"), tree = d.read("B-TREE_FILE");
  EXPECT_EQ(hex(post), hex(std::string(800, '\xff') + records({{0}, {0}, {0}, {18}, {18}, {18}})));

  OpenDb db("1024 2\n");
  NoEnd guard;
  fptext->writeAt(0, text.data(), text.size());
  fptext->flush();
  EXPECT_EQ(captureStdout(buildIndex), "");
  EXPECT_EQ(hex(db.dir.read("POSTINGSFILE")), hex(post));
  EXPECT_EQ(hex(db.dir.read("B-TREE_FILE")), hex(tree));
  EXPECT_EQ(db.dir.read("TEXTFILE"), text);
}

TEST(Ingest, SameFileTwiceIsTwoDocuments) {
  OpenDb db("1024 2\n");
  NoEnd guard;
  db.dir.write("d1", kDoc1);
  EXPECT_EQ(captureStdout([] {
              insert("d1");
              insert("d1");
            }),
            "");
  EXPECT_EQ(db.dir.read("TEXTFILE"), kTag + kDoc1 + kTag + kDoc1);
  EXPECT_EQ(allKeys(), (std::vector<std::string>{"cats", "chase", "dogs"}));
  for (const char* w : {"cats", "chase", "dogs"}) EXPECT_EQ(listOf(w), (std::vector<int64_t>{0, 18})) << w;
}

std::string lettersRun(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += static_cast<char>('A' + i % 26);
  return s;
}

// One document per case in a new database: TEXTFILE receives the TAG and
// every byte; the keys are the distinct words before any byte 22, each with
// the one offset 0; printing the document stops at that byte.
TEST(Ingest, WhichWordsOfAFileAreIndexed) {
  std::string big(140000, '1');  // words across the 64 KiB buffers of both passes
  big.replace(65530, 8, "Boundary");
  big.replace(big.size() - 4, 4, "tail");
  std::string run = lettersRun(150), cut = lettersRun(99);
  const char odd[] = "caf\xe9 na\xc3\xafve x\0y \xff";
  strtolow(cut.data());
  struct Case {
    const char* what;
    std::string in;
    std::vector<std::string> keys;  // in key order
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"stop words only", "the of and a\nyour\n", {}},
      {"no letters", "123 -- 456\n", {}},
      {"stop words tested as typed", "The I Mr the i\n", {"i", "mr", "the"}},
      {"one word in four spellings", "Dogs dogs DOGS dOgS\n", {"dogs"}},
      {"last word with no newline", "no newline at the endword", {"endword", "newline"}},
      {"bytes 128-255 and NUL", std::string(odd, sizeof odd - 1), {"caf", "na", "ve", "x", "y"}},
      {"byte 22 ends the words", "alpha beta\x16gamma delta\n", {"alpha", "beta"}},
      {"150 letters cut to 99", run + " tail\n", {cut, "tail"}},
      {"a file larger than the buffers", big, {"boundary", "tail"}},
  };
  for (const Case& c : cases) {
    OpenDb db("1024 2\n");
    NoEnd guard;
    db.dir.write("in", c.in);
    EXPECT_EQ(captureStdout([] { insert("in"); }), "") << c.what;
    EXPECT_EQ(db.dir.read("TEXTFILE"), kTag + c.in) << c.what;
    EXPECT_EQ(allKeys(), c.keys) << c.what;
    for (const std::string& k : c.keys) EXPECT_EQ(listOf(k), std::vector<int64_t>{0}) << c.what << ": " << k;
    if (c.keys.empty()) {
      EXPECT_EQ(db.dir.read("POSTINGSFILE"), std::string(800, '\xff')) << c.what;
    }
    EXPECT_EQ(captureStdout([] { pr_msg(0, fptext.get()); }), c.in.substr(0, c.in.find('\x16'))) << c.what;
  }
}

TEST(Ingest, WordTooLongForTheTreeIsSkippedAndTheOthersIndexed) {
  OpenDb db("100 2\n");  // keys of up to 40 letters
  NoEnd guard;
  const std::string longWord(41, 'q');
  db.dir.write("in", "short " + longWord + " words\n");
  EXPECT_EQ(captureStdout([] { insert("in"); }),
            "ERROR: key is too long-operation aborted\noffending key:\"" + longWord + "\"\n");
  EXPECT_EQ(allKeys(), (std::vector<std::string>{"short", "words"}));
  EXPECT_EQ(db.dir.read("TEXTFILE"), kTag + "short " + longWord + " words\n");
}

TEST(Ingest, PrintingADocument) {
  OpenDb db("1024 2\n");
  NoEnd guard;
  const std::string text = kTag + kDoc1 + kTag + kDoc2;
  fptext->writeAt(0, text.data(), text.size());
  const std::string warn = "pr_msg: WARNING -document does not start with TAG at ";
  struct Case {
    TEXTPTR start;
    std::string out;
  };
  for (const Case& c : {Case{0, kDoc1}, {18, kDoc2}, {6, warn + "6\nhase cats.\n"}, {17, warn + "17\n"},
                        {19, warn + "19\nhe cat saw the Cat.\n"}, {40, warn + "40\n"}})
    EXPECT_EQ(captureStdout([&] { pr_msg(c.start, fptext.get()); }), c.out) << c.start;
}

TEST(Ingest, BuildIndexStopsWhereNoDocumentBegins) {
  struct Case {
    std::string text, out;
  };
  for (const Case& c : {Case{"", "error in buildIndex - -1 is not a TAG\n"},
                        {"x\x16y", "error in buildIndex - 0 is not a TAG\n"}}) {
    OpenDb db("1024 2\n");
    NoEnd guard;
    fptext->writeAt(0, c.text.data(), c.text.size());
    fptext->flush();
    RunResult r = inChild(buildIndex);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 255);
  }
}

struct Files {
  std::string post, tree, text, names;
  bool operator==(const Files&) const = default;
};

Files filesOf(const TempDir& d) {
  return {d.read("POSTINGSFILE"), d.read("B-TREE_FILE"), d.read("TEXTFILE"), d.read(NAMESFILE)};
}

// Refused before anything is written: no file changes.
TEST(Ingest, InputsThatAreRefused) {
  OpenDb db("1024 2\n");
  NoEnd guard;
  const TempDir& d = db.dir;
  d.write("d1", kDoc1);
  captureStdout([] { insert("d1"); });
  ASSERT_EQ(allKeys().size(), 3u);
  ASSERT_EQ(mkdir(d.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("TEXTFILE", d.file("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", d.file("dangling").c_str()), 0);
  ASSERT_EQ(link(d.file("B-TREE_FILE").c_str(), d.file("hard").c_str()), 0);
  ASSERT_EQ(link(d.file(NAMESFILE).c_str(), d.file("names-hard").c_str()), 0);
  const Files before = filesOf(d);

  const std::string notRegular = "Error: Not a regular file, nothing inserted: ";
  auto own = [](const std::string& name) {
    return "Error: " + name + " is one of the database files, nothing inserted\n";
  };
  struct Case {
    std::string name, out;
  };
  std::vector<Case> cases = {
      {"nosuch", "Error: Cannot Open Input Word File: nosuch\n"},
      {"dangling", "Error: Cannot Open Input Word File: dangling\n"},
      {"sub", notRegular + "sub\n"},
      {"fifo", notRegular + "fifo\n"},
      {"/dev/null", notRegular + "/dev/null\n"},
      {"TEXTFILE", own("TEXTFILE")},
      {"POSTINGSFILE", own("POSTINGSFILE")},
      {"B-TREE_FILE", own("B-TREE_FILE")},
      {"./TEXTFILE", own("./TEXTFILE")},
      {"sub/../POSTINGSFILE", own("sub/../POSTINGSFILE")},
      {d.file("B-TREE_FILE"), own(d.file("B-TREE_FILE"))},
      {"link", own("link")},
      {"hard", own("hard")},
      {NAMESFILE, own(NAMESFILE)},  // the catalogue, which the insertion appends to
      {"names-hard", own("names-hard")},
  };
  if (geteuid() != 0) {  // root reads any file
    d.write("secret", "words\n");
    chmod(d.file("secret").c_str(), 0);
    cases.push_back({"secret", "Error: Cannot Open Input Word File: secret\n"});
  }
  alarm(60);  // a FIFO that blocks the open would hang here
  for (const Case& c : cases) {
    EXPECT_EQ(captureStdout([&] { insert(c.name.c_str()); }), c.out) << c.name;
    EXPECT_TRUE(filesOf(d) == before) << c.name;
  }
  alarm(0);
}

// A TEXTFILE that could only be opened for reading takes no document, so
// no word may be indexed under an offset where none was written.
TEST(Ingest, ReadOnlyTextFileRefusesTheCommand) {
  OpenDb db("1024 2\n");
  NoEnd guard;
  db.dir.write("d1", kDoc1);
  captureStdout([] { insert("d1"); });
  const Files before = filesOf(db.dir);
  fptext = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
  ASSERT_TRUE(fptext);
  EXPECT_EQ(captureStdout([] { insert("d1"); }),
            "Error: TEXTFILE is open for reading only, nothing inserted: d1\n");
  EXPECT_TRUE(filesOf(db.dir) == before);
  EXPECT_EQ(listOf("dogs"), std::vector<int64_t>{0});
}

}  // namespace
