// The word scanner, the word filters and the per-document word set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comwords.h"
#include "harness.h"
#include "isLetter.h"
#include "ops.h"
#include "wordCutter.h"

namespace {

// Every result of getword on `bytes` up to the end: "word" for 1, "<TAG>"
// for 22 (the word then empty), "<END>" for -1. The buffer is guarded
// behind its WORD_SIZE bytes, and -1 must leave it as it was.
std::vector<std::string> scan(const std::string& bytes) {
  TempDir d;
  d.write("in", bytes);
  auto fp = Stream::open(d.file("in").c_str(), Stream::Mode::ReadOnly);
  EXPECT_TRUE(fp);
  std::vector<std::string> got;
  char buf[WORD_SIZE + 16];
  for (int i = 0; i < 200 && fp; i++) {
    memset(buf, 0x7f, sizeof buf);
    buf[0] = 'Q';
    buf[1] = '\0';
    int r = getword(fp.get(), buf);
    for (size_t g = WORD_SIZE; g < sizeof buf; g++) EXPECT_EQ(buf[g], 0x7f) << "written past the buffer";
    if (r == -1) {
      EXPECT_STREQ(buf, "Q") << "the buffer is untouched at the end";
      got.push_back("<END>");
      break;
    }
    if (r == TAG) {
      EXPECT_STREQ(buf, "");
      got.push_back("<TAG>");
      continue;
    }
    EXPECT_EQ(r, 1);
    got.push_back(buf);
  }
  return got;
}

using Words = std::vector<std::string>;

std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += static_cast<char>((i % 2 ? 'a' : 'A') + i % 26);
  return s;
}

TEST(Getword, Table) {
  const std::string run150 = letters(150);
  const char odd[] = "a\0b\x7f" "c\x80" "d\xff" "e@f[g`h{i";  // NUL, DEL, bytes 128-255, the neighbours of A-Z, a-z
  struct Case {
    std::string in;
    Words out;
  };
  const Case cases[] = {
      {"Hello, World!\n", {"Hello", "World", "<END>"}},
      {"don't", {"don", "t", "<END>"}},
      {"e-mail", {"e", "mail", "<END>"}},
      {"R2D2", {"R", "D", "<END>"}},
      {"0123 4.5 -- !?\n\t", {"<END>"}},
      {"last word", {"last", "word", "<END>"}},
      {"", {"<END>"}},
      {"abc\x16" "def", {"abc", "<TAG>", "def", "<END>"}},
      {"abc \x16" "def", {"abc", "<TAG>", "def", "<END>"}},
      {"\x16\x16x", {"<TAG>", "<TAG>", "x", "<END>"}},
      {"na\xc3\xafve", {"na", "ve", "<END>"}},
      {std::string(odd, sizeof odd - 1), {"a", "b", "c", "d", "e", "f", "g", "h", "i", "<END>"}},
      {"AZaz", {"AZaz", "<END>"}},
      {letters(99) + ".", {letters(99), "<END>"}},
      {letters(100) + " next", {letters(99), "next", "<END>"}},
      {run150 + "\x16" "next", {run150.substr(0, 99), "<TAG>", "next", "<END>"}},
      {run150, {run150.substr(0, 99), "<END>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.in), c.out) << hex(c.in);
}

// After a word, the stream stands on the byte that ended it.
TEST(Getword, LeavesTheStreamAfterTheWordAndNeedsAStream) {
  TempDir d;
  d.write("in", "  ab,cd");
  auto fp = Stream::open(d.file("in").c_str(), Stream::Mode::ReadOnly);
  char w[WORD_SIZE];
  ASSERT_EQ(getword(fp.get(), w), 1);
  EXPECT_EQ(fp->tell(), 4);
  EXPECT_EQ(fp->getc(), ',');
  ASSERT_EQ(getword(fp.get(), w), 1);
  EXPECT_EQ(fp->tell(), 7);

  strcpy(w, "kept");
  int r = 0;
  EXPECT_EQ(captureStdout([&] { r = getword(nullptr, w); }), "cannot open textfile in getword\n");
  EXPECT_EQ(r, -2);
  EXPECT_STREQ(w, "kept");
}

// What getword hands over up to the end of `bytes`, with where the stream
// stands after each result: "word@end" for a word, "<TAG>@after" for a TAG.
std::vector<std::string> getwordWithPlaces(const std::string& bytes) {
  TempDir d;
  d.write("in", bytes);
  auto fp = Stream::open(d.file("in").c_str(), Stream::Mode::ReadOnly);
  EXPECT_TRUE(fp);
  std::vector<std::string> got;
  char w[WORD_SIZE];
  for (int r; fp && (r = getword(fp.get(), w)) != -1;)
    got.push_back((r == TAG ? std::string("<TAG>") : std::string(w)) + "@" + std::to_string(fp->tell()));
  return got;
}

// The same from WordCutter, the text fed in pieces of `piece` bytes (0: the
// whole text at once). Each word must also lie where the cutter says: its
// letters are the text's at its start, its run of letters is [start, end)
// and no longer, and `upper` tells a capital in that run.
std::vector<std::string> cutterWithPlaces(const std::string& bytes, size_t piece) {
  std::vector<std::string> got;
  WordCutter cutter;
  size_t at = 0, fed = 0;  // the current piece
  auto feed = [&] {
    at = fed;
    const size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
    cutter.feed(bytes.data() + at, n, at + n == bytes.size());
    fed = at + n;
  };
  feed();
  CutWord w;
  for (int r; (r = cutter.next(&w)) != WordCutter::kEnd;) {
    if (r == WordCutter::kMore) {
      feed();
      continue;
    }
    if (r == WordCutter::kTag) {
      got.push_back("<TAG>@" + std::to_string(at + cutter.used()));
      continue;
    }
    const std::string word(w.letters, w.length);
    got.push_back(word + "@" + std::to_string(w.end));
    const auto letter = [&](uint64_t i) { return i < bytes.size() && isLetter(static_cast<unsigned char>(bytes[i])); };
    EXPECT_EQ(bytes.substr(w.start, w.length), word);
    EXPECT_EQ(w.length, keptLetters(w.end - w.start));
    EXPECT_TRUE(w.start == 0 || !letter(w.start - 1)) << w.start;
    EXPECT_FALSE(letter(w.end)) << w.end;
    for (uint64_t i = w.start; i < w.end; i++) EXPECT_TRUE(letter(i)) << i;
    const std::string run = bytes.substr(w.start, w.end - w.start);
    EXPECT_EQ(w.upper, std::any_of(run.begin(), run.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    EXPECT_EQ(w.lowered(), [&] {
      std::string l = word;
      strtolow(l.data());
      return l;
    }());
  }
  return got;
}

TEST(WordCutter, KeepsTheFirst99LettersOfARun) {
  struct Cut {
    size_t run, kept;
  };
  for (Cut c : {Cut{0, 0}, {1, 1}, {98, 98}, {99, 99}, {100, 99}, {198, 99}, {199, 99}, {200, 99}, {1u << 20, 99}})
    EXPECT_EQ(keptLetters(c.run), c.kept) << c.run;
}

// The cutter against getword on awkward texts and on real files, whole and
// in pieces of every size that puts a piece's end inside a word, before
// and after the cut, on a TAG, or at the 16-byte steps.
TEST(WordCutter, CutsAsGetwordDoes) {
  std::vector<std::string> texts = {"", "a", "A", " ", "\x16", "\x16\x16", "a\x16", "\x16z", "Hello, World!\n",
                                    "don't", "R2D2", std::string("a\0b", 3), std::string(1, '\0'),
                                    "na\xc3\xafve \x80\xff\x7f@[`{", "AZaz@Z[a`z{"};
  for (size_t n : {15, 16, 17, 98, 99, 100, 101, 198, 199, 200, 201}) {
    texts.push_back(letters(n));                        // the text is one word, letters at both ends
    texts.push_back(" " + letters(n) + "\x16" + letters(n) + ".");
    texts.push_back(std::string(n, 'q') + "Q" + std::string(n, 'q'));  // a capital before or after the cut
  }
  texts.push_back(letters(300000));  // a document of one long word
  std::string mixed;
  unsigned seed = 26;
  while (mixed.size() < 20000) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = seed >> 16;
    mixed += r % 7 == 0 ? std::string(1, static_cast<char>(r >> 3)) : letters(1 + r % 130);
  }
  texts.push_back(mixed);
  for (const char* f : {"README.md", "SRC/getword.cpp", "SRC/def.h", "tests/words_test.cpp"}) {
    std::ifstream in(std::string(WORDINDEX_SOURCE_DIR) + "/" + f, std::ios::binary);
    ASSERT_TRUE(in) << f;
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const std::string& t : texts) {
    const std::vector<std::string> want = getwordWithPlaces(t);
    const std::string what = hex(t.substr(0, 40));
    EXPECT_EQ(cutterWithPlaces(t, 0), want) << what;
    std::vector<size_t> pieces = {1, 4093, 65536};
    if (t.size() < 30000)
      for (size_t piece = 2; piece <= std::min<size_t>(t.size(), 210); piece += piece < 20 ? 1 : 37) pieces.push_back(piece);
    for (size_t piece : pieces) EXPECT_EQ(cutterWithPlaces(t, piece), want) << what << " in pieces of " << piece;
  }
}

// The table as it must be, in order.
const char* const kStopWords =
    "a about after against all also an and another any are as at back be because been before being between both "
    "but by came can come could day did do down each even first for from get go good great had has have he her "
    "here him his how i if in into is it its just know last life like little long made make man many may me men "
    "might more most mr much must my never new no not now of off old on one only or other our out over own people "
    "right said same see she should since so some state still such take than that the their them then there these "
    "they this those three through time to too two under up us used very was way we well were what when where "
    "which while who will with work world would year years you your";

TEST(StopWords, TableAndBinarySearch) {
  std::istringstream in(kStopWords);
  std::vector<std::string> want;
  for (std::string w; in >> w;) want.push_back(w);
  ASSERT_EQ(want.size(), static_cast<size_t>(NUM_COMMON_WORDS));
  for (int i = 0; i < NUM_COMMON_WORDS; i++) {
    EXPECT_STREQ(comwords[i], want[static_cast<size_t>(i)].c_str()) << i;
    EXPECT_EQ(binsearch(want[static_cast<size_t>(i)].c_str(), comwords, NUM_COMMON_WORDS), i);
  }
  EXPECT_EQ(binsearch("a", comwords, NUM_COMMON_WORDS), 0);
  EXPECT_EQ(binsearch("much", comwords, NUM_COMMON_WORDS), 74);
  EXPECT_EQ(binsearch("your", comwords, NUM_COMMON_WORDS), 149);
  for (const char* w : {"", "aa", "yea", "yourself", "zzz", "\xe0"})
    EXPECT_EQ(binsearch(w, comwords, NUM_COMMON_WORDS), NOT_FOUND) << w;
  const char* const one[] = {"m"};
  EXPECT_EQ(binsearch("m", one, 1), 0);
  EXPECT_EQ(binsearch("a", one, 1), NOT_FOUND);
  EXPECT_EQ(binsearch("z", one, 1), NOT_FOUND);

  struct Case {
    const char* word;
    int common;
  };
  for (Case c : {Case{"the", 1}, {"The", 0}, {"I", 0}, {"i", 1}, {"years", 1}, {"yours", 0}, {"", 0}, {"a", 1},
                 {"your", 1}, {"mr", 1}, {"Mr", 0}})
    EXPECT_EQ(iscommon(c.word), c.common) << c.word;
}

TEST(CheckWordAndLowerCase, Table) {
  struct Check {
    const char* word;
    int ok;
    std::string out;
  };
  for (const Check& c : {Check{"", 1, ""}, {"abcXYZ", 1, ""}, {"abc1", 0, "illegal word:|abc1|\n"},
                         {"a1b2", 0, "illegal word:|a1b2|\n"}, {"caf\xe9", 0, "illegal word:|caf\xe9|\n"},
                         {"don't", 0, "illegal word:|don't|\n"}}) {
    int r = -1;
    EXPECT_EQ(captureStdout([&] { r = check_word(c.word); }), c.out) << c.word;
    EXPECT_EQ(r, c.ok) << c.word;
  }

  struct Lower {
    const char* in;
    const char* out;
  };
  for (Lower c : {Lower{"McDonald's", "mcdonald's"}, {"already lower", "already lower"}, {"", ""},
                  {"@AZ[`az{", "@az[`az{"}, {"\xc3\x80Z\xdd", "\xc3\x80z\xdd"}}) {
    std::string s = c.in;
    strtolow(s.data());
    EXPECT_EQ(s, c.out) << c.in;
  }
}

// collectWords against getword, the stop-word test and strtolow, on texts
// of both cases, separators, TAGs and bytes 128-255, with runs long enough
// to cross the scanner's 16-byte steps and the 99-letter cut (a capital
// before and after the cut among them) and a text longer than the
// stream's buffer. Each part up to a TAG gives the words of getword in the
// word set's order, counted as getword counts them, and the scan ends
// where getword's does.
TEST(CollectWords, FindsWhatGetwordFinds) {
  unsigned seed = 18;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const std::string pieces[] = {"the", "The", "THE", "of", "Of", "and", "x", "Zebra", "zebra", "don't",
                                std::string(120, 'q') + "Q", "Q" + std::string(130, 'q'),
                                "abcdefghijklmnopQRSTUVwxyz", "\x16", "\xe9t\xe9", " ", "\n", "--", "1999"};
  for (int t = 0; t < 40; t++) {
    std::string text;
    const size_t want = t == 0 ? 200000 : 50 + next() % 3000;
    while (text.size() < want) {
      text += pieces[next() % std::size(pieces)];
      if (next() % 3) text += static_cast<char>(" ,.\t"[next() % 4]);
    }
    TempDir d;
    d.write("in", text);
    auto a = Stream::open(d.file("in").c_str(), Stream::Mode::ReadOnly);
    auto b = Stream::open(d.file("in").c_str(), Stream::Mode::ReadOnly);
    ASSERT_TRUE(a && b);
    for (int part = 0; part < 1000; part++) {
      std::vector<Words> slots(HASH_SLOTS);
      std::set<std::string> seen;
      char w[WORD_SIZE];
      int r;
      int64_t read = 0;
      while ((r = getword(a.get(), w)) == 1) {
        read++;
        if (iscommon(w)) continue;
        strtolow(w);
        Words& slot = slots[static_cast<size_t>(hash(w))];
        if (seen.insert(w).second) slot.insert(slot.begin(), w);
      }
      Words expected;
      for (const Words& s : slots) expected.insert(expected.end(), s.begin(), s.end());
      inithash();
      int64_t counted = -1;
      EXPECT_EQ(collectWords(b.get(), &counted), r) << t << "/" << part;
      EXPECT_EQ(counted, read) << t << "/" << part;
      Words got;
      while (hgetnext(w) == 1) got.push_back(w);
      hfree();
      EXPECT_TRUE(got == expected) << t << "/" << part;
      EXPECT_EQ(b->tell(), a->tell()) << t << "/" << part;
      if (r != TAG) break;
    }
  }
}

// The set is process-wide; each test leaves it empty with its cursor reset.
class WordSet : public testing::Test {
 protected:
  void SetUp() override { inithash(); }
  void TearDown() override {
    char w[WORD_SIZE];
    while (hgetnext(w) == 1) {
    }
    hfree();
  }
  static Words drain() {
    Words v;
    char w[WORD_SIZE];
    for (int i = 0; i < 1000 && hgetnext(w) == 1; i++) v.push_back(w);
    return v;
  }
  static void add(const Words& ws) {
    for (const std::string& w : ws) inhash(w.c_str());
  }
};

TEST_F(WordSet, Slots) {
  struct Case {
    const char* word;
    int slot;
  };
  for (Case c : {Case{"cat", 12}, {"the", 21}, {"listen", 55}, {"silent", 55}, {"tree", 32}, {"hello", 32},
                 {"zebra", 32}, {"", 0}, {"d", 0}, {"c", 99}})
    EXPECT_EQ(hash(c.word), c.slot) << c.word;
  for (const char* w : {"\xff", "\x80\x80\x80", "\x9c"}) {  // never reach the set, but stay in range
    EXPECT_GE(hash(w), 0) << hex(w);
    EXPECT_LT(hash(w), HASH_SLOTS) << hex(w);
  }
}

TEST_F(WordSet, DeliveryOrder) {
  struct Case {
    Words added, delivered;
  };
  const Case cases[] = {
      {{"tree", "hello", "zebra"}, {"zebra", "hello", "tree"}},
      {{"listen", "silent"}, {"silent", "listen"}},
      {{"zebra", "hello", "tree", "the"}, {"the", "tree", "hello", "zebra"}},
      {{"tree", "hello", "tree", "zebra", "hello"}, {"zebra", "hello", "tree"}},  // repeats do not move
      {{"c", "cat", "d"}, {"d", "cat", "c"}},                                     // slot 0 first, 99 last
      {{"cat", "Cat", "cat"}, {"cat", "Cat"}},                                    // exact comparison
      {{}, {}},
  };
  for (const Case& c : cases) {
    inithash();
    add(c.added);
    EXPECT_EQ(drain(), c.delivered);
    EXPECT_EQ(drain(), c.delivered) << "a second pass starts again at slot 0";
    hfree();
    EXPECT_EQ(drain(), Words{}) << "released";
  }
}

// Many words, repeats among them, past every growth of the set's storage:
// the order is still slot by slot, newest first, each word once.
TEST_F(WordSet, LargeSetKeepsTheDeliveryOrder) {
  Words added;
  unsigned seed = 18;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 20000; i++) {
    std::string w(3 + next() % 8, 'a');
    for (char& c : w) c = static_cast<char>('a' + next() % 26);
    added.push_back(w);
    if (i % 7 == 0) added.push_back(added[static_cast<size_t>(i) / 2]);  // a word met before
  }
  std::vector<Words> slots(HASH_SLOTS);
  std::set<std::string> seen;
  for (const std::string& w : added) {
    Words& slot = slots[static_cast<size_t>(hash(w.c_str()))];
    if (seen.insert(w).second) slot.insert(slot.begin(), w);
  }
  Words expected;
  for (const Words& s : slots) expected.insert(expected.end(), s.begin(), s.end());
  add(added);
  Words got;
  char w[WORD_SIZE];
  while (hgetnext(w) == 1) got.push_back(w);
  EXPECT_EQ(got.size(), seen.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(WordSet, EndOfPassLeavesTheBufferAndPrint) {
  char w[WORD_SIZE] = "kept";
  EXPECT_EQ(hgetnext(w), -1);
  EXPECT_STREQ(w, "kept");
  EXPECT_EQ(captureStdout(hprint), "");

  add({"tree", "hello", "zebra"});
  EXPECT_EQ(captureStdout(hprint), "slot 32: zebra hello tree \n");
  add({"the", "c"});
  EXPECT_EQ(captureStdout(hprint), "slot 21: the \nslot 32: zebra hello tree \nslot 99: c \n");
  EXPECT_EQ(drain(), (Words{"the", "zebra", "hello", "tree", "c"}));
}

}  // namespace
