// Random insertions into trees of small pages: afterwards every structural
// rule holds and every word is found with its whole posting list.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "check/check.h"
#include "littleEndian.h"
#include "harness.h"
#include "ops.h"

namespace {

// The key order of the tree: words of equal weight are one key.
struct KeyLess {
  bool operator()(const std::string& a, const std::string& b) const { return CompareKeys(a.c_str(), b.c_str()) == 1; }
};

struct Insertion {
  std::string word;
  TEXTPTR doc;
};

std::string letters(std::mt19937_64& rng, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>('a' + rng() % 26);
  return s;
}

int between(std::mt19937_64& rng, int lo, int hi) {
  return lo + static_cast<int>(rng() % static_cast<uint64_t>(hi - lo + 1));
}

// Documents of random words: most are short, many share 7- and 8-letter
// beginnings, many come back in later documents, and one in ten has 1 to 99
// letters, so that some are too long for the page size and some long keys
// meet short ones in a page (the mix that can make a split half too big). Returns the
// insertions in the order a document's words are indexed; the documents are
// written to TEXTFILE, each behind a TAG, so that every offset is real.
std::vector<Insertion> makeDocuments(std::mt19937_64& rng, int pagesize, int docs, int wordsPerDoc,
                                     std::string* textfile) {
  const int longest = std::min(99, pagesize - 60);
  std::vector<std::string> stems, vocabulary;
  for (int i = 0; i < 12; i++) stems.push_back(letters(rng, 7 + i % 2));
  std::vector<Insertion> out;
  for (int d = 0; d < docs; d++) {
    const TEXTPTR offset = static_cast<TEXTPTR>(textfile->size());
    *textfile += static_cast<char>(TAG);
    for (int w = 0; w < wordsPerDoc; w++) {
      std::string word;
      int kind = between(rng, 0, 19);
      if (kind < 8 && !vocabulary.empty()) {
        word = vocabulary[rng() % vocabulary.size()];
      } else if (kind < 13) {
        word = stems[rng() % stems.size()] + letters(rng, between(rng, 0, 4));
      } else if (kind < 18) {
        word = letters(rng, between(rng, 1, std::min(10, longest)));
      } else {
        word = letters(rng, between(rng, 1, 99));
      }
      vocabulary.push_back(word);
      out.push_back({word, offset});
      *textfile += word + (w + 1 < wordsPerDoc ? " " : "\n");
    }
  }
  return out;
}

bool accepted(const std::string& word) { return static_cast<int64_t>(word.size()) <= longestKey(); }

// Runs the insertions from `start` on in a child process that shares the
// open database, its output appended to the file `log`. Returns the index of
// the insertion that ended the process with the page-too-big stop, or -1
// when the child did them all.
int64_t insertInChild(const std::vector<Insertion>& ins, int64_t start, const std::string& log) {
  auto* progress =
      static_cast<int64_t*>(mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (progress == MAP_FAILED) abort();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(120);
    for (int64_t i = start; i < static_cast<int64_t>(ins.size()); i++) {
      *progress = i;
      InsertTree(ins[static_cast<size_t>(i)].word.c_str(), ins[static_cast<size_t>(i)].doc);
    }
    fflush(stdout);
    dbclose();
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  int64_t stopped = *progress;
  munmap(progress, sizeof(int64_t));
  // The child wrote the files behind the parent's streams: open them anew.
  dbclose();
  dbopen();
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 254)
      << "insertion " << stopped << " ended the child with status " << st;
  return stopped;
}

std::vector<TEXTPTR> postingList(POSTINGSPTR p) {
  int64_t n = 0;
  if (!fppost->readI64At(p, &n) || n < 0 || n > 100000) return {};
  std::vector<TEXTPTR> list;
  for (int64_t j = 0; j < n; j++) {
    int64_t t = 0;
    fppost->readI64At(p + 8 + 8 * j, &t);
    list.push_back(t);
  }
  return list;
}

int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
  return n;
}

class RandomInsertion : public testing::TestWithParam<int> {};

TEST_P(RandomInsertion, KeepsEveryRuleAndFindsEveryWordWithItsWholeList) {
  const int pagesize = GetParam();
  const uint64_t seed = 0x5eed0000u + static_cast<uint64_t>(pagesize);
  SCOPED_TRACE("page size " + std::to_string(pagesize) + ", seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  OpenDb db(std::to_string(pagesize) + " 1.5\n");
  TempDir io;
  const std::string log = io.file("out");

  std::string textfile;
  const std::vector<Insertion> ins = makeDocuments(rng, pagesize, 250, 12, &textfile);
  db.dir.write("TEXTFILE", textfile);
  dbclose();
  dbopen();

  // Insert, and mirror in a model what the tree must hold. An insertion
  // whose split would write a page too big for PAGESIZE ends the process
  // with no page written; the run goes on after it.
  std::map<std::string, std::vector<TEXTPTR>, KeyLess> model;
  int64_t refused = 0, stops = 0;
  for (int64_t start = 0, stopped = 0; start < static_cast<int64_t>(ins.size()); start = stopped + 1) {
    stopped = insertInChild(ins, start, log);
    if (stopped < 0) stopped = static_cast<int64_t>(ins.size());
    for (int64_t i = start; i < stopped; i++) {
      const Insertion& in = ins[static_cast<size_t>(i)];
      if (accepted(in.word))
        model[in.word].push_back(in.doc);
      else
        refused++;
    }
    if (stopped < static_cast<int64_t>(ins.size())) {
      stops++;
      const std::string& word = ins[static_cast<size_t>(stopped)].word;
      EXPECT_EQ(model.count(word), 0u) << "an insertion into an existing key stopped: " << word;
      std::string out = io.read("out");
      ASSERT_TRUE(out.ends_with(" bytes\nexecution aborted\n")) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
      EXPECT_NE(out.rfind("FlushPage: page "), std::string::npos);
      CheckReport r = checkDatabase(".", DocumentCheck::None);  // the words are not the text's
      ASSERT_EQ(r.problemCount, 0) << "after the stop at insertion " << stopped << ": " << r.problems[0];
    }
  }
  RecordProperty("stops", static_cast<int>(stops));
  EXPECT_EQ(countLines(io.read("out"), "ERROR: key is too long-operation aborted\n"), refused);

  CheckReport r = checkDatabase(".", DocumentCheck::None);
  ASSERT_TRUE(r.ioError.empty()) << r.ioError;
  for (const std::string& line : r.problems) ADD_FAILURE() << line;
  EXPECT_EQ(r.problemCount, 0);
  int64_t postings = 0;
  for (const auto& [key, list] : model) postings += static_cast<int64_t>(list.size());
  EXPECT_EQ(r.summary.keys, static_cast<int64_t>(model.size()));
  EXPECT_EQ(r.summary.postings, postings);
  EXPECT_EQ(r.summary.documents, 250);
  EXPECT_GT(r.summary.pages, 20);  // the tree has split many times over

  // Every word, accepted or not, is looked up as written: an accepted one (or
  // a refused one equal to an accepted key) finds its key's whole list.
  for (const Insertion& in : ins) {
    auto it = model.find(in.word);
    POSTINGSPTR p = treesearch(1, in.word.c_str());
    if (it == model.end()) {
      EXPECT_EQ(p, NOT_FOUND) << in.word;
      continue;
    }
    ASSERT_NE(p, NOT_FOUND) << in.word;
    EXPECT_EQ(postingList(p), it->second) << in.word;
  }
}

INSTANTIATE_TEST_SUITE_P(SmallPages, RandomInsertion, testing::Values(64, 72, 100, 128, 256));

}  // namespace
