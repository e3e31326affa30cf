// EXACTFILE, the exact-word index: its answers against the text itself (a
// grep of letters-only copies, a ranking computed here from the documents),
// old databases and documents it does not hold, damage, and the interactive
// program when it cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "exactindex/exactIndex.h"
#include "harness.h"
#include "ops.h"
#include "wordCutter.h"
#include "query/query.h"

namespace {

const std::string kTools = WORDINDEX_TOOLS_DIR;
const std::string kSearch = kTools + "/wordindex-search";

// Documents of words that share keys but not the word (international,
// internal, interface ...), in every case, among digits, hyphens,
// apostrophes, bytes above 127, common words, and a run of 120 letters.
std::vector<std::string> makeDocuments(size_t n, uint64_t seed) {
  const std::vector<std::string> words = {
      "international", "internal",  "interface", "Interfaces", "INTERNET", "free",    "Free",     "software",
      "Software",      "license",   "licensed",  "licence",    "zlib",     "gpl",     "documents", "document",
      "documentation", "the",       "The",       "of",         "copyright", "warranty", "public",  "domain",
      "naïve",         "don't",     "gpl2",      "x-window",   "mill",     "market",  "compress",  "compression"};
  std::mt19937_64 rng(seed);
  std::vector<std::string> docs;
  for (size_t d = 0; d < n; d++) {
    std::string text;
    const size_t len = 20 + rng() % 200;
    for (size_t i = 0; i < len; i++) {
      text += words[rng() % words.size()];
      text += " \n,.;:()-'"[rng() % 10];
      if (rng() % 50 == 0) text += std::string(120, 'q') + " ";
      if (rng() % 30 == 0) text += "free software ";
    }
    docs.push_back(text);
  }
  return docs;
}

// The words of a text as the scanner cuts them, lower-cased.
std::vector<std::string> cut(const std::string& text) {
  std::vector<std::string> out;
  WordCutter cutter(text);
  for (CutWord w; cutter.nextWord(&w);) out.push_back(w.lowered());
  return out;
}

SplitRunResult search(const TempDir& d, const std::vector<std::string>& args) {
  return runWithArgs(d.path(), "", args, kSearch);
}

int grepCount(const TempDir& copies, size_t n, const std::string& word) {
  std::string cmd = "cd '" + copies.path() + "' && grep -liw -- '" + word + "'";
  for (size_t i = 0; i < n; i++) cmd += " l" + std::to_string(i);
  cmd += " | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  int count = -1;
  if (p && fscanf(p, "%d", &count) != 1) count = -1;
  if (p) pclose(p);
  return count;
}

const std::vector<std::string> kWords = {"international", "internal", "interface", "interfaces", "internet",
                                         "free",          "software", "license",   "licensed",   "licence",
                                         "zlib",          "gpl",      "documents", "document",   "documentation",
                                         "copyright",     "warranty", "na",        "ve",         "don",
                                         "window",        "compress", "compression"};

}  // namespace

// Every exact-word count equals grep's on copies of the documents in which
// every byte that is not a letter became a newline: from EXACTFILE, from
// the text when EXACTFILE is gone (said once on standard error), and from a
// rebuilt EXACTFILE.
TEST(ExactIndex, CountsEqualGrepOnLettersOnlyCopies) {
  TempDir d, copies;
  const auto docs = makeDocuments(40, 28);
  insertDocs(d, docs);
  for (size_t i = 0; i < docs.size(); i++) {
    std::string l = docs[i];
    for (char& c : l)
      if (!(isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128)) c = '\n';
    copies.write("l" + std::to_string(i), l);
  }
  ASSERT_TRUE(d.exists(EXACTFILE));
  auto counts = [&](const char* when, bool noteExpected) {
    for (const std::string& w : kWords) {
      SplitRunResult r = search(d, {"-c", w});
      const int expected = grepCount(copies, docs.size(), w);
      EXPECT_EQ(r.out, std::to_string(expected) + "\n") << w << " " << when;
      // A word of up to seven letters is its key's only word: its list
      // answers, and no text is read.
      EXPECT_EQ(r.err.find("not in EXACTFILE") != std::string::npos, noteExpected && w.size() >= 8)
          << w << " " << when << r.err;
    }
  };
  counts("from EXACTFILE", false);
  SplitRunResult check = runWithArgs(d.path(), "", {"--deep"}, kTools + "/wordindex-check");
  EXPECT_EQ(check.status, 0) << check.out;

  const std::string image = d.read(EXACTFILE);
  ASSERT_EQ(unlink(d.file(EXACTFILE).c_str()), 0);
  counts("from the text", true);
  SplitRunResult rebuilt = runWithArgs(d.path(), "", {}, kTools + "/wordindex-rebuild");
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
  // Insertion and the rebuild write the same bytes.
  EXPECT_EQ(d.read(EXACTFILE), image);
  counts("from the rebuilt EXACTFILE", false);
}

// Documents inserted before EXACTFILE existed are answered from their text
// (and said to be), the newer ones from EXACTFILE; the check passes, and a
// rebuild takes them all in.
TEST(ExactIndex, OlderDocumentsAreReadFromTheirText) {
  TempDir d, copies;
  const auto docs = makeDocuments(30, 7);
  std::vector<std::string> first(docs.begin(), docs.begin() + 12);
  insertDocs(d, first);
  ASSERT_EQ(unlink(d.file(EXACTFILE).c_str()), 0);
  std::string in;
  for (size_t i = 12; i < docs.size(); i++) {
    d.write("e" + std::to_string(i), docs[i]);
    in += "i e" + std::to_string(i) + "\n";
  }
  ASSERT_EQ(runIn(d.path(), in + "x\n").status, 0);
  for (size_t i = 0; i < docs.size(); i++) {
    std::string l = docs[i];
    for (char& c : l)
      if (!(isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128)) c = '\n';
    copies.write("l" + std::to_string(i), l);
  }
  for (const char* w : {"internal", "free", "compression"}) {
    SplitRunResult r = search(d, {"-c", w});
    EXPECT_EQ(r.out, std::to_string(grepCount(copies, docs.size(), w)) + "\n") << w;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), strlen(w) >= 8 ? 1 : 0) << w << r.err;
    if (strlen(w) >= 8) {
      EXPECT_NE(r.err.find("not in EXACTFILE"), std::string::npos) << r.err;
    }
    SplitRunResult p = search(d, {"-c", "free software"});
    EXPECT_EQ(p.status, 0);
  }
  SplitRunResult check = runWithArgs(d.path(), "", {"--deep"}, kTools + "/wordindex-check");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("from offset"), std::string::npos) << check.out;
  ASSERT_EQ(runWithArgs(d.path(), "", {}, kTools + "/wordindex-rebuild").status, 0);
  SplitRunResult r = search(d, {"-c", "internal"});
  EXPECT_EQ(r.out, std::to_string(grepCount(copies, docs.size(), "internal")) + "\n");
  EXPECT_EQ(r.err, "");
}

// Ranked queries of exact words give the order and the scores of BM25
// computed here from the documents' text: tf the occurrences of the word
// (or the phrase), df the documents holding it, N the documents, the
// length a document's words, common words included.
TEST(ExactIndex, RankingEqualsAReferenceFromTheText) {
  TempDir d;
  const auto docs = makeDocuments(60, 99);
  insertDocs(d, docs);
  std::vector<std::vector<std::string>> words;
  double total = 0;
  for (const std::string& t : docs) {
    words.push_back(cut(t));
    total += static_cast<double>(words.back().size());
  }
  const double n = static_cast<double>(docs.size()), avg = total / n;
  std::vector<TEXTPTR> offsets;
  for (size_t i = 0, at = 0; i < docs.size(); i++) {
    offsets.push_back(static_cast<TEXTPTR>(at));
    at += 1 + docs[i].size();
  }
  // Occurrences of a phrase (one word or more) in document i.
  auto tf = [&](size_t i, const std::vector<std::string>& phrase) {
    double c = 0;
    const auto& w = words[i];
    for (size_t p = 0; p + phrase.size() <= w.size(); p++)
      c += std::equal(phrase.begin(), phrase.end(), w.begin() + static_cast<ptrdiff_t>(p));
    return c;
  };
  const std::vector<std::vector<std::vector<std::string>>> queries = {
      {{"free"}}, {{"internal"}}, {{"public"}, {"license"}}, {{"free", "software"}}, {{"compression"}, {"zlib"}}};
  for (const auto& q : queries) {
    // The reference: every document holding every term, by score.
    std::vector<std::pair<double, TEXTPTR>> ref;
    std::vector<double> df(q.size(), 0);
    for (size_t i = 0; i < docs.size(); i++)
      for (size_t k = 0; k < q.size(); k++) df[k] += tf(i, q[k]) > 0;
    for (size_t i = 0; i < docs.size(); i++) {
      double score = 0;
      bool all = true;
      for (size_t k = 0; k < q.size(); k++) {
        const double f = tf(i, q[k]);
        all = all && f > 0;
        const double idf = std::log(1 + (n - df[k] + 0.5) / (df[k] + 0.5));
        score += idf * f * 2.2 / (f + 1.2 * (0.25 + 0.75 * static_cast<double>(words[i].size()) / avg));
      }
      if (all) ref.push_back({-score, offsets[i]});
    }
    std::sort(ref.begin(), ref.end());
    for (bool complete : {true, false}) {
      RunResult r = inChild([&] {
        if (chdir(d.path().c_str()) != 0) _exit(1);
        std::string error;
        if (!loadParms(&error)) _exit(2);
        fpbtree = Stream::open("B-TREE_FILE", Stream::Mode::ReadOnly);
        fppost = Stream::open("POSTINGSFILE", Stream::Mode::ReadOnly);
        fptext = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
        std::vector<std::string> args, notes;
        for (const auto& t : q) {
          std::string a;
          for (const auto& w : t) a += (a.empty() ? "" : " ") + w;
          args.push_back(a);
        }
        Query query;
        if (!parseQuery(args, MatchRule::Words, &query, &error, &notes)) _exit(3);
        ExactReader ix;
        if (!ix.open(".", &error) || !ix.present()) _exit(4);
        IndexReader index;
        SearchOptions o;
        o.rank = true;
        o.exact = &ix;
        o.exactComplete = complete && ix.complete(fptext->size());
        if (complete != o.exactComplete) _exit(5);
        o.figures.documents = n;
        o.figures.averageLength = avg;
        SearchOutcome out;
        if (!runQuery(query, index, o, &out, &error)) _exit(6);
        if (out.textsRead != 0) _exit(7);
        for (const SearchHit& h : out.hits) printf("%lld %.17g\n", static_cast<long long>(h.offset), h.score);
        fflush(stdout);
        _exit(0);
      });
      ASSERT_EQ(r.status, 0) << complete;
      std::istringstream got(r.out);
      long long offset;
      double score;
      size_t i = 0;
      for (; got >> offset >> score; i++) {
        ASSERT_LT(i, ref.size());
        EXPECT_EQ(offset, ref[i].second) << "hit " << i << " of " << q[0][0];
        EXPECT_NEAR(score, -ref[i].first, 1e-9) << "hit " << i << " of " << q[0][0];
      }
      EXPECT_EQ(i, ref.size()) << q[0][0];
      EXPECT_GT(i, 0u) << q[0][0];
    }
  }
}

// Each posting's ordinals are where the word stands among the words of the
// text, counted here: words that stand once, a few times (their ordinals
// kept in the word set's record), many times (in blocks of it, one after
// another), with gaps of common words and others that take one, two and
// three bytes, a first ordinal of 0, words cut at 99 letters.
TEST(ExactIndex, OrdinalsAreWhereTheWordsStand) {
  TempDir d;
  std::vector<std::string> docs;
  std::mt19937_64 rng(41);
  for (const size_t gap : {0, 1, 2, 126, 127, 128, 300, 16383, 16384, 20000}) {
    std::string text = "alpha ";
    for (int i = 0; i < (gap > 1000 ? 12 : 60); i++) {
      text += i % 3 ? "beta " : "Beta, gamma ";
      for (size_t g = 0; g < gap + rng() % 3; g++) text += rng() % 4 ? "the " : "w" + std::to_string(g % 7) + "x ";
      if (i % 10 == 0) text += std::string(150, 'q') + " ";
    }
    docs.push_back(text);
  }
  insertDocs(d, docs);
  RunResult r = inChild([&] {
    if (chdir(d.path().c_str()) != 0) _exit(1);
    ExactReader ix;
    std::string error;
    if (!ix.open(".", &error) || !ix.present()) _exit(2);
    std::map<std::string, std::vector<std::vector<uint32_t>>> byWord;  // per document, the ordinals
    std::vector<std::pair<std::string, int64_t>> words;
    if (!ix.everyWord(&words, &error)) _exit(3);
    for (const auto& [w, rec] : words) {
      ExactList l;
      if (!ix.listAt(rec, &l, &error)) _exit(4);
      auto& per = byWord[w];
      per.assign(docs.size(), {});
      ExactPosting p;
      std::vector<uint32_t> ords;
      while (l.next(&p, &ords)) {
        if (p.tf != ords.size()) _exit(5);
        per[p.doc] = ords;
      }
      if (l.failed()) _exit(6);
    }
    for (const auto& [w, per] : byWord)
      for (size_t i = 0; i < per.size(); i++) {
        printf("%s %zu", w.c_str(), i);
        for (uint32_t o : per[i]) printf(" %u", o);
        printf("\n");
      }
    fflush(stdout);
    _exit(0);
  });
  ASSERT_EQ(r.status, 0);
  // The reference: every word of each text as the scanner cuts and folds
  // it, its ordinal counted over all of them; the common ones are not
  // indexed (the: a common word; Beta indexed as beta).
  std::map<std::string, std::vector<std::vector<uint32_t>>> expected;
  for (size_t i = 0; i < docs.size(); i++) {
    const std::vector<std::string> w = cut(docs[i]);
    for (size_t o = 0; o < w.size(); o++) {
      if (w[o] == "the") continue;
      auto& per = expected[w[o]];
      per.resize(docs.size());
      per[i].push_back(static_cast<uint32_t>(o));
    }
  }
  std::string want;
  for (auto& [w, per] : expected) {
    per.resize(docs.size());
    for (size_t i = 0; i < per.size(); i++) {
      want += w + " " + std::to_string(i);
      for (uint32_t o : per[i]) want += " " + std::to_string(o);
      want += "\n";
    }
  }
  EXPECT_EQ(r.out, want);
  EXPECT_GT(want.size(), 20000u);
}

// Every output form prints from EXACTFILE what it prints from the text:
// the lines of -n (a pass through a text ends after the last match
// EXACTFILE counts there), the marks of snippets and JSON lines, ranking,
// counts and the words of a key, for words, prefixes, phrases (a word
// repeated, a common word in it) and operators.
TEST(ExactIndex, EveryFormPrintsWhatTheTextGives) {
  TempDir d;
  auto docs = makeDocuments(30, 5);
  docs.push_back(std::string(3 << 20, ' ') + "free software, free free free\n" + std::string(1 << 20, 'x'));
  insertDocs(d, docs);
  // Each query, and whether the text alone tells how many documents hold
  // each of its ranked terms: not where an OR left a word of eight letters
  // or more only some of its key's documents to search, so that its df is
  // its key's documents; EXACTFILE tells them always.
  const std::vector<std::pair<std::vector<std::string>, bool>> queries = {
      {{"internal"}, true},
      {{"free"}, true},
      {{"interfac*"}, true},
      {{"intern*"}, true},
      {{"free software"}, true},
      {{"free free"}, true},
      {{"of the free"}, true},
      {{"zlib", "OR", "internal"}, false},
      {{"free", "NOT", "internet"}, true},
      {{"international", "OR", "compress*"}, false},
      {{"internationally"}, true},
      {{"--key", "internal"}, true},
      {{"--key", "interf*"}, true}};
  const std::vector<std::vector<std::string>> forms = {
      {"-n"}, {"-c"}, {"--snippet"}, {"--json", "-n", "--snippet"}, {"--rank", "--json"}, {"--rank", "--limit", "3"}};
  auto outputs = [&] {
    std::vector<SplitRunResult> all;
    for (const auto& [q, dfKnown] : queries)
      for (const auto& f : forms) {
        std::vector<std::string> args = f;
        args.insert(args.end(), q.begin(), q.end());
        all.push_back(search(d, args));
      }
    return all;
  };
  const std::vector<SplitRunResult> fromExact = outputs();
  ASSERT_EQ(unlink(d.file(EXACTFILE).c_str()), 0);
  const std::vector<SplitRunResult> fromText = outputs();
  size_t i = 0, lines = 0;
  for (const auto& [q, dfKnown] : queries)
    for (const auto& f : forms) {
      const std::string what = f[0] + " " + q.back();
      if (f[0] == "--rank" && !dfKnown) {
        i++;
        continue;
      }
      EXPECT_EQ(fromExact[i].out, fromText[i].out) << what;
      EXPECT_EQ(fromExact[i].status, fromText[i].status) << what;
      // The notes on standard error but the one on the text read.
      std::string err = fromText[i].err;
      if (size_t at = err.find("not in EXACTFILE"); at != std::string::npos) {
        const size_t start = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
        err.erase(start, err.find('\n', at) + 1 - start);
      }
      EXPECT_EQ(fromExact[i].err, err) << what;
      lines += std::count(fromExact[i].out.begin(), fromExact[i].out.end(), '\n');
      i++;
    }
  EXPECT_GT(lines, 1000u);
}

// A damaged EXACTFILE is reported by the search (status 2) and by the
// checker, never followed.
TEST(ExactIndex, DamageIsReportedWithStatusTwo) {
  TempDir base;
  insertDocs(base, makeDocuments(10, 3));
  const std::string image = base.read(EXACTFILE);
  ASSERT_GT(image.size(), 4096u);
  auto put64 = [](std::string s, size_t at, int64_t v) {
    for (int i = 0; i < 8; i++) s[at + i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    return s;
  };
  // Every list record: the records of kind L, one after another.
  std::string endless = image;
  size_t lists = 0;
  for (size_t at = EXACT_HEADER_BYTES; at + 8 < image.size();) {
    uint32_t cap = 0;
    for (int i = 0; i < 4; i++) cap |= static_cast<uint32_t>(static_cast<unsigned char>(image[at + i])) << (8 * i);
    if (cap == 0) break;
    if (image[at + 4] == 'L') {
      lists++;
      for (size_t i = at + LIST_DATA_AT; i < at + std::min<size_t>(cap, 64); i++) endless[i] = static_cast<char>(0xff);
    }
    at += cap;
  }
  ASSERT_GT(lists, 10u);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no mark", "X" + image.substr(1)},
      {"end past the file", put64(image, EX_END_AT, static_cast<int64_t>(image.size()) + 64)},
      {"document table outside", put64(image, EX_DOCS_AT, 3)},
      {"counts out of order", put64(image, EX_COMMITTED_AT, 1000)},
      {"a list that does not end", endless},
      {"cut short", image.substr(0, 100)},
  };
  for (const auto& c : cases) {
    TempDir d;
    for (const char* f : {"parms", "TEXTFILE", "B-TREE_FILE", "POSTINGSFILE", "NAMESFILE"}) d.write(f, base.read(f));
    d.write(EXACTFILE, c.bytes);
    bool reported = false;
    for (const char* w : {"free", "internal", "software", "zlib", "mill", "market", "compress", "document"}) {
      SplitRunResult r = search(d, {"-c", w});
      EXPECT_TRUE(r.status == 2 || r.err.empty()) << c.what << " " << w << ": " << r.err;
      reported = reported || (r.status == 2 && r.err.find("EXACTFILE is damaged") != std::string::npos);
    }
    EXPECT_TRUE(reported) << c.what;
    SplitRunResult check = runWithArgs(d.path(), "", {}, kTools + "/wordindex-check");
    EXPECT_EQ(check.status, 1) << c.what << ": " << check.out;
    EXPECT_NE(check.out.find("EXACTFILE"), std::string::npos) << c.what << ": " << check.out;
  }
}

// Where EXACTFILE cannot be written, the interactive program prints and
// writes exactly what it does elsewhere, says so once on standard error,
// and goes on.
TEST(ExactIndex, InteractiveProgramGoesOnWhenItCannotBeWritten) {
  TempDir a, b;
  const auto docs = makeDocuments(6, 11);
  std::string in;
  for (TempDir* d : {&a, &b}) {
    d->write("parms", "1024 2\n");
    for (size_t i = 0; i < docs.size(); i++) d->write("d" + std::to_string(i), docs[i]);
  }
  for (size_t i = 0; i < docs.size(); i++) in += "i d" + std::to_string(i) + "\ns free\n";
  in += "S internal\nx\n";
  ASSERT_EQ(mkdir(b.file(EXACTFILE).c_str(), 0755), 0);  // no file can be opened under that name
  SplitRunResult ra = runWithArgs(a.path(), in, {});
  SplitRunResult rb = runWithArgs(b.path(), in, {});
  EXPECT_EQ(ra.status, rb.status);
  EXPECT_EQ(ra.out, rb.out);
  EXPECT_EQ(ra.err, "");
  EXPECT_EQ(std::count(rb.err.begin(), rb.err.end(), '\n'), 1) << rb.err;
  EXPECT_NE(rb.err.find("EXACTFILE"), std::string::npos) << rb.err;
  for (const char* f : {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE"}) EXPECT_EQ(a.read(f), b.read(f)) << f;
}
