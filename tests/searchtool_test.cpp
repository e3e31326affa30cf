// wordindex-search as a user runs it: every query form against a small
// collection whose answers are known, agreement with the interactive S on
// real files, the JSON output through a strict parser, damaged files,
// ranking, snippets, colour and nearest keys.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "catalogueEdit.h"
#include "harness.h"
#include "littleEndian.h"
#include "ops.h"
#include "query/query.h"
#include "wordCutter.h"

namespace {

const std::string kSearch = std::string(WORDINDEX_TOOLS_DIR) + "/wordindex-search";

struct ToolRun {
  std::string out, err;
  int status;
};

// Runs wordindex-search with `args` on the database in `dir`.
ToolRun search(const std::string& dir, const std::vector<std::string>& args) {
  TempDir io;
  std::string outPath = io.file("out"), errPath = io.file("err");
  std::vector<std::string> all = {kSearch, "-C", dir};
  all.insert(all.end(), args.begin(), args.end());
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* const env[] = {nullptr};
    execve(kSearch.c_str(), argv.data(), env);
    _exit(121);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {io.read("out"), io.read("err"), WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)};
}

// ---------------------------------------------------------------- a strict JSON parser

// A parsed JSON value; strings hold their UTF-8 bytes.
struct Json {
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;
  const Json& operator[](const std::string& k) const { return members.at(k); }
  bool has(const std::string& k) const { return members.count(k) > 0; }
};

class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  // The one value of the whole text, or an error.
  bool parse(Json* v) {
    ws();
    if (!value(v, 0)) return false;
    ws();
    return i_ == s_.size();
  }

 private:
  void ws() {
    while (i_ < s_.size() && strchr(" \t\r\n", s_[i_]) && s_[i_]) i_++;
  }
  bool lit(const char* w) {
    size_t n = strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  bool value(Json* v, int depth) {
    if (depth > 64 || i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v->type = Json::String;
      return string(&v->text);
    }
    if (lit("true") || lit("false")) {
      v->type = Json::Bool;
      return true;
    }
    if (lit("null")) return true;
    return number(v);
  }
  bool number(Json* v) {
    static const std::regex re(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    size_t j = i_;
    while (j < s_.size() && strchr("-+.eE0123456789", s_[j]) && s_[j]) j++;
    std::string t = s_.substr(i_, j - i_);
    if (t.empty() || !std::regex_match(t, re)) return false;
    v->type = Json::Number;
    v->number = std::stod(t);
    i_ = j;
    return true;
  }
  static void utf8(std::string* out, unsigned cp) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(unsigned* cp) {
    if (i_ + 4 > s_.size()) return false;
    *cp = 0;
    for (int k = 0; k < 4; k++) {
      char h = s_[i_++];
      if (!isxdigit(static_cast<unsigned char>(h))) return false;
      *cp = *cp * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 32) - 'a' + 10);
    }
    return true;
  }
  // A string: no raw control byte, only the escapes of the grammar, valid
  // UTF-8 and no lone surrogate.
  bool string(std::string* out) {
    i_++;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        i_++;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        char e = s_[i_++];
        const char* simple = strchr("\"\\/bfnrt", e);
        if (e && simple) {
          *out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
          continue;
        }
        if (e != 'u') return false;
        unsigned cp;
        if (!hex4(&cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned lo;
          if (!lit("\\u") || !hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        utf8(out, cp);
        continue;
      }
      size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      if (len == 0 || i_ + len > s_.size()) return false;
      for (size_t k = 1; k < len; k++)
        if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80) return false;
      out->append(s_, i_, len);
      i_ += len;
    }
    return false;
  }
  bool array(Json* v, int depth) {
    v->type = Json::Array;
    i_++;
    ws();
    if (lit("]")) return true;
    for (;;) {
      v->items.emplace_back();
      ws();
      if (!value(&v->items.back(), depth + 1)) return false;
      ws();
      if (lit("]")) return true;
      if (!lit(",")) return false;
    }
  }
  bool object(Json* v, int depth) {
    v->type = Json::Object;
    i_++;
    ws();
    if (lit("}")) return true;
    for (;;) {
      ws();
      std::string key;
      if (i_ >= s_.size() || s_[i_] != '"' || !string(&key)) return false;
      ws();
      if (!lit(":")) return false;
      ws();
      if (v->members.count(key) || !value(&v->members[key], depth + 1)) return false;
      ws();
      if (lit("}")) return true;
      if (!lit(",")) return false;
    }
  }
  const std::string& s_;
  size_t i_ = 0;
};

// Each line of a --json output as a parsed object; fails the test on a line
// that is not one strict JSON object.
std::vector<Json> jsonLines(const std::string& out) {
  std::vector<Json> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Json j;
    EXPECT_TRUE(JsonParser(line).parse(&j) && j.type == Json::Object) << "not a JSON object: " << line;
    v.push_back(j);
  }
  return v;
}

TEST(SearchToolJson, TheParserRefusesWhatIsNotJson) {
  for (const char* bad : {"{\"a\":1,}", "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}", "{\"a\":\"\\x41\"}", "{\"a\":01}",
                          "{\"a\":\"\\udc00\"}", "{\"a\":1}{", "{'a':1}", "{\"a\":1,\"a\":2}"}) {
    Json j;
    EXPECT_FALSE(JsonParser(bad).parse(&j)) << bad;
  }
  Json j;
  ASSERT_TRUE(JsonParser("{\"a\":[1,-2.5e3,true,null],\"b\":\"x\\u00e9\\ud83d\\ude00\\n\"}").parse(&j));
  EXPECT_EQ(j["b"].text, "x\xc3\xa9\xf0\x9f\x98\x80\n");
}

// ---------------------------------------------------------------- a collection with known answers

// Seven documents. Keys that matter: "documents" and "documentation" are
// one key (first seven letters and the group of the eighth agree),
// "programs" and "programming" one key, "program" (seven letters) another;
// "international", "internal" and "internals" one key, "interface"
// another; "The" and "A" are indexed (a common word only as typed in lower
// case).
const std::vector<std::string> kDocs = {
    "The river runs past the mill.\nThe miller counts sacks of grain.\n",       // 0
    "Free software is software you may share.\nA documents folder.\n",         // 1
    "Software that is free, as in speech.\nprogramming programs\n",            // 2
    "Walk from the mill to the market; it is free\nsoftware at no charge.\n",  // 3
    "Documentation of the program is free. Don't panic.\n",                    // 4
    "International law and internal rules.\n",                                 // 5
    "The internals of an interface.\n",                                        // 6
};

std::vector<int64_t> offsets() {
  std::vector<int64_t> v;
  int64_t at = 0;
  for (const std::string& d : kDocs) {
    v.push_back(at);
    at += 1 + static_cast<int64_t>(d.size());
  }
  return v;
}

class SearchTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    insertDocs(*dir_, kDocs);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;

  // Runs `test` on the same documents answered three ways: from EXACTFILE
  // (it holds every document), from the text alone (no EXACTFILE), and from
  // both (the first three documents inserted before EXACTFILE existed).
  static void forEachSource(const std::function<void(const char*)>& test) {
    TempDir text, both;
    insertDocs(text, kDocs);
    ASSERT_EQ(unlink(text.file("EXACTFILE").c_str()), 0);
    insertDocs(both, std::vector<std::string>(kDocs.begin(), kDocs.begin() + 3));
    ASSERT_EQ(unlink(both.file("EXACTFILE").c_str()), 0);
    std::string in;
    for (size_t i = 3; i < kDocs.size(); i++) {
      both.write("d" + std::to_string(i), kDocs[i]);
      in += "i d" + std::to_string(i) + "\n";
    }
    ASSERT_EQ(runIn(both.path(), in + "x\n").status, 0);
    TempDir* exact = dir_;
    for (auto [dir, label] : {std::pair{exact, "from EXACTFILE"}, {&text, "from the text"}, {&both, "from both"}}) {
      dir_ = dir;
      test(label);
    }
    dir_ = exact;
  }

  // The documents a query finds, by number, through --json.
  static std::vector<int> found(std::vector<std::string> args, int* status = nullptr) {
    args.insert(args.begin(), "--json");
    ToolRun r = search(dir_->path(), args);
    if (status) *status = r.status;
    std::vector<int> docs;
    const std::vector<int64_t> offs = offsets();
    for (const Json& j : jsonLines(r.out)) {
      auto at = std::find(offs.begin(), offs.end(), static_cast<int64_t>(j["offset"].number));
      docs.push_back(at == offs.end() ? -1 : static_cast<int>(at - offs.begin()));
    }
    return docs;
  }
  // What the tool prints for a document: its name, or #OFFSET without one.
  static std::string name(int i) {
    return std::filesystem::canonical(dir_->path()).string() + "/d" + std::to_string(i);
  }
};
TempDir* SearchTool::dir_ = nullptr;

TEST_F(SearchTool, EveryQueryFormFindsTheKnownDocuments) {
  const struct {
    std::vector<std::string> query;
    std::vector<int> docs;
  } cases[] = {
      {{"mill"}, {0, 3}},
      {{"MILL"}, {0, 3}},
      {{"miller"}, {0}},                      // another key than mill
      {{"software"}, {1, 2, 3}},
      {{"free", "software"}, {1, 2, 3}},       // AND
      {{"free software"}, {1, 3}},             // a phrase, across a line break too
      {{"software at"}, {3}},
      {{"at software"}, {}},                   // order counts
      {{"the mill"}, {0, 3}},                  // "the" is checked in the text only
      {{"to the market"}, {3}},
      {{"The miller"}, {0}},                   // case folded
      // Words, not keys: a word of eight letters or more finds itself only.
      {{"documents"}, {1}},
      {{"Documentation"}, {4}},
      {{"international"}, {5}},
      {{"internal"}, {5}},
      {{"internals"}, {6}},
      {{"internationally"}, {}},               // its key has documents, none with it
      {{"--exact", "documents"}, {1}},         // the default, still accepted
      {{"-w", "-i", "documents"}, {1}},        // grep's habits, the default too
      {{"--key", "documents"}, {1, 4}},        // the key: what S lists
      {{"--key", "internal"}, {5, 6}},
      {{"--key", "The"}, {0, 6}},              // S looks The up as the
      {{"--key", "A"}, {1}},
      {{"--key", "--exact", "documents"}, {1}},  // the last one asked for wins
      // Prefixes: the words that begin with the letters, past the eighth too.
      {{"prog*"}, {2, 4}},                     // program, programs, programming
      {{"program"}, {4}},
      {{"programs"}, {2}},
      {{"programm*"}, {2}},
      {{"documentat*"}, {4}},
      {{"--key", "documentat*"}, {1, 4}},      // the key of its first eight letters
      {{"internat*"}, {5}},
      {{"--key", "internat*"}, {5, 6}},
      {{"inter*"}, {5, 6}},
      {{"ri*"}, {0}},
      {{"mil*"}, {0, 3}},
      {{"documenz*"}, {}},                     // another group of the eighth letter
      {{"th*"}, {}},                           // the and that are common words (The too)
      {{"--key", "th*"}, {0, 6}},              // the key the, from The
      {{"don"}, {4}},
      {{"zebra"}, {}},
      {{"mill", "the"}, {0, 3}},               // the common word is left out
      // Operators in capitals, words in lower case; NOT and -word after --.
      {{"mill", "OR", "documents"}, {0, 1, 3}},
      {{"free", "AND", "software"}, {1, 2, 3}},
      {{"free", "NOT", "software"}, {4}},
      {{"free", "and", "software"}, {1, 2, 3}},  // and: a common word, left out
      {{"free", "or", "mill"}, {3}},
      {{"--", "free", "-software"}, {4}},
      {{"--", "free", "-free software"}, {2, 4}},  // a negated phrase
      {{"--", "software", "-mill", "-documents"}, {2}},
      {{"(", "mill", "OR", "documents", ")", "free"}, {1, 3}},
      {{"free", "NOT", "(", "software", "OR", "program", ")"}, {}},
      {{"NOT", "NOT", "mill"}, {0, 3}},
      {{"software", "(", "mill", "OR", "NOT", "free", ")"}, {3}},  // a NOT inside an OR, bounded by the AND
      {{"mill", "OR", "the"}, {0, 3}},         // a common word joined by OR leaves the other side
      // One argument holding operators, quotes, parentheses or a minus
      // before a word is a query of its own.
      {{"mill OR documents"}, {0, 1, 3}},
      {{"free -\"free software\""}, {2, 4}},
      {{"software -mill"}, {1, 2}},
      {{"(mill OR documents) free"}, {1, 3}},
      {{"free (software", "OR", "mill)"}, {1, 2, 3}},
      {{"\"free software\" NOT walk"}, {1}},
      {{"mill AND the market"}, {3}},
      {{"\"documents\""}, {1}},
      {{"--limit", "2", "software"}, {1, 2}},
      {{"--limit=1", "free software"}, {1}},
      {{"--lim", "1", "software"}, {1}},       // a long option abbreviated
      {{"--", "-c", "mill"}, {0, 3}},          // after --, -c is a term: not c
  };
  forEachSource([&](const char* source) {
    for (const auto& c : cases) {
      int status;
      std::vector<int> docs = found(c.query, &status);
      std::string q;
      for (const std::string& a : c.query) q += "[" + a + "]";
      EXPECT_EQ(docs, c.docs) << q << " " << source;
      EXPECT_EQ(status, c.docs.empty() ? 1 : 0) << q << " " << source;
    }
  });
}

TEST_F(SearchTool, OutputForms) {
  forEachSource([&](const char* source) {
    const std::string paths = name(1) + "\n" + name(2) + "\n" + name(3) + "\n";
    const std::string lines = name(1) + ":1:Free software is software you may share.\n" +
                              name(3) + ":1:Walk from the mill to the market; it is free\n" +
                              name(3) + ":2:software at no charge.\n";
    // Each form, and what wins when several are asked for (as in grep: -q
    // over -l over -c over -n); short options bundle.
    const struct {
      std::vector<std::string> args;
      std::string out;
      int status;
    } cases[] = {
        {{"software"}, paths, 0},
        {{"-l", "software"}, paths, 0},
        {{"-c", "software"}, "3\n", 0},
        {{"-c", "zebra"}, "0\n", 1},
        {{"-c", "international"}, "1\n", 0},
        {{"-c", "--key", "international"}, "2\n", 0},
        {{"-c", "--limit", "2", "software"}, "2\n", 0},
        {{"-n", "free software"}, lines, 0},
        {{"-cn", "free software"}, "2\n", 0},
        {{"-nc", "free software"}, "2\n", 0},
        {{"-c", "-n", "free software"}, "2\n", 0},
        {{"-lc", "software"}, paths, 0},
        {{"-ln", "software"}, paths, 0},
        {{"-q", "software"}, "", 0},
        {{"-q", "zebra"}, "", 1},
        {{"-qc", "--json", "software"}, "", 0},
        {{"-c", "--json", "mill"}, "{\"count\":2}\n", 0},
        {{"-n", "documents"}, name(1) + ":2:A documents folder.\n", 0},
        {{"-n", "--key", "documents"}, name(1) + ":2:A documents folder.\n" + name(4) + ":1:Documentation of the program is free. Don't panic.\n", 0},
        {{"-n", "internat*"}, name(5) + ":1:International law and internal rules.\n", 0},
        {{"-icnw", "mill"}, "2\n", 0},
        {{"-C" + dir_->path(), "-c", "mill"}, "2\n", 0},  // -CDIR, as the other programs take it
    };
    for (const auto& c : cases) {
      ToolRun r = search(dir_->path(), c.args);
      std::string q;
      for (const std::string& a : c.args) q += "[" + a + "]";
      EXPECT_EQ(r.out, c.out) << q << " " << source;
      EXPECT_EQ(r.status, c.status) << q << r.err;
    }
    ToolRun r = search(dir_->path(), {"-n", "--json", "mill"});
    std::vector<Json> j = jsonLines(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["offset"].number, 0);
    EXPECT_EQ(j[0]["bytes"].number, static_cast<double>(kDocs[0].size()));
    ASSERT_EQ(j[0]["lines"].items.size(), 1u);
    EXPECT_EQ(j[0]["lines"].items[0]["line"].number, 1);
    EXPECT_EQ(j[0]["lines"].items[0]["text"].text, "The river runs past the mill.");
    // The marks of snippets and JSON follow the rule too.
    j = jsonLines(search(dir_->path(), {"--json", "--snippet", "internal"}).out);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["snippet"].text, "International law and [internal] rules.");
    j = jsonLines(search(dir_->path(), {"--json", "--snippet", "--key", "internal"}).out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["snippet"].text, "[International] law and [internal] rules.");
    EXPECT_EQ(j[1]["snippet"].text, "The [internals] of an interface.");
  });
}

TEST_F(SearchTool, UsageErrorsSayWhy) {
  const std::string hint = "; to exclude a word write NOT word, or -word after -- or inside a query argument";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"gpl-2"}, "gpl-2: a word is letters A-Z only; try \"gpl\""},
      {{"don't"}, "don't: a word is letters A-Z only; try \"don t\""},
      {{"1999"}, "1999: a word is letters A-Z only\n"},
      {{"free gpl-2"}, "gpl-2: a word is letters A-Z only; try \"gpl\""},
      {{"free soft*"}, "a phrase holds whole words"},
      {{"so*ft"}, "a star stands only at the end of a word"},
      {{"*"}, "*: a star stands only at the end of a word, after at least one letter"},
      {{"OR", "mill"}, "OR stands between two terms"},
      {{"mill", "OR"}, "OR stands between two terms"},
      {{"mill", "OR", "OR", "free"}, "OR stands between two terms"},
      {{"mill", "AND"}, "AND stands between two terms"},
      {{"AND", "mill"}, "AND stands between two terms"},
      {{"mill", "NOT"}, "NOT (or a minus) stands before the term it excludes"},
      {{"(", "mill"}, "a ( without a ) after it"},
      {{"mill", ")"}, "a ) without a ( before it"},
      {{"mill", "(", ")"}, "( ) holds no term"},
      {{"mill \"free software"}, "a quote is not closed"},
      {{"free - software"}, "a minus stands right before the term it excludes"},
      {{"NOT", "mill"}, "a query needs a term without a minus or NOT"},
      {{"--", "-mill"}, "a query needs a term without a minus or NOT"},
      {{"mill", "OR", "NOT", "free"}, "a query needs a term without a minus or NOT"},
      {{"the"}, "the: a common word, not indexed; left out of the query"},
      {{"The"}, "The: a common word, not indexed"},  // matching words: the in any case
      {{"the of"}, "every word of the phrase is a common word"},
      {{}, "no query given"},
      // Every argument before -- that begins with a minus is an option.
      {{"-v", "mill"}, "unknown option -v" + hint},
      {{"-cv", "mill"}, "unknown option -v (in -cv)" + hint},
      {{"mill", "-free"}, "unknown option -f (in -free)" + hint},
      {{"-", "mill"}, "unknown option -" + hint},
      {{"--frobnicate", "mill"}, "unknown option --frobnicate" + hint},
      {{"--co", "mill"}, "option --co is ambiguous: --count --color --colour"},
      {{"--count=3", "mill"}, "--count takes no value"},
      {{"mill", "-C"}, "-C needs a directory"},
      {{"--limit", "0", "mill"}, "--limit needs a number"},
      {{"--limit", "x", "mill"}, "--limit needs a number"},
      {{"mill", "--limit"}, "--limit needs a number"},
      {{"--color=blue", "mill"}, "--color takes auto, always or never"},
      {{"-n", "--snippet", "mill"}, "choose one"},
  };
  for (const auto& c : cases) {
    ToolRun r = search(dir_->path(), c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // One line that says why, the usage lines, then where to read more.
  ToolRun r = search(dir_->path(), {"-v", "mill"});
  EXPECT_EQ(r.err, "wordindex-search: unknown option -v" + hint +
                       "\nusage: wordindex-search [-C DIR] [-c | -l | -n | -q] [--json] [--key] [--limit N]\n"
                       "                        [--rank] [--snippet] [--color[=WHEN]] [--wait SECONDS] QUERY...\n"
                       "Try 'wordindex-search --help' for more information.\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help", "mill"}, {"-h"}, {"--help", "--frobnicate"}, {"-ch"}}) {
    r = search(dir_->path(), args);  // -h is help, as in the other programs
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.out.find("usage: wordindex-search"), std::string::npos) << args[0];
  }
  r = search(dir_->path(), {"--version"});
  EXPECT_EQ(r.out.rfind("wordindex-search ", 0), 0u) << r.out;
  r = search(dir_->path(), {"--", "-h", "mill"});
  EXPECT_EQ(r.status, 0) << r.err;  // after --, a term: not h
  r = search("/nonexistent-dir", {"mill"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot enter /nonexistent-dir"), std::string::npos);
}

TEST_F(SearchTool, WritesNothingAndSharesTheLock) {
  std::map<std::string, std::string> before;
  for (const auto& e : std::filesystem::directory_iterator(dir_->path()))
    before[e.path().filename()] = dir_->read(e.path().filename());
  EXPECT_EQ(search(dir_->path(), {"--rank", "--snippet", "-n", "free"}).status, 2);
  EXPECT_EQ(search(dir_->path(), {"--rank", "--snippet", "free"}).status, 0);
  std::map<std::string, std::string> after;
  for (const auto& e : std::filesystem::directory_iterator(dir_->path()))
    after[e.path().filename()] = dir_->read(e.path().filename());
  EXPECT_EQ(before, after);

  // Beside another reader it runs; while a writer holds the directory it is refused.
  for (int how : {LOCK_SH, LOCK_EX}) {
    int fd = open(dir_->path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, how), 0);
    ToolRun r = search(dir_->path(), {"mill"});
    if (how == LOCK_SH) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("is in use by another process"), std::string::npos) << r.err;
    }
    close(fd);
  }
}

// ---------------------------------------------------------------- agreement with S

// The documents S prints for a word, as texts: its output cut at the
// document headers, a document listed twice in a row (two of its words
// being one key) taken once.
std::vector<std::string> documentsOfS(const std::string& out) {
  static const std::regex header("-------document #[0-9]+-----\n");
  std::vector<std::string> docs;
  auto it = std::sregex_iterator(out.begin(), out.end(), header);
  std::vector<std::pair<size_t, size_t>> at;
  for (; it != std::sregex_iterator(); ++it)
    at.push_back({static_cast<size_t>(it->position()), static_cast<size_t>(it->length())});
  for (size_t k = 0; k < at.size(); k++) {
    size_t from = at[k].first + at[k].second;
    size_t to = k + 1 < at.size() ? at[k + 1].first : out.size() - 1;  // the closing newline
    std::string d = out.substr(from, to - from);
    if (docs.empty() || docs.back() != d) docs.push_back(d);
  }
  return docs;
}

TEST(SearchToolOnRealFiles, KeysFindWhatSPrintsAndWordsWhatTheTextHolds) {
  // Distinct copyright files of the installed packages (two files alike
  // would make S's listing ambiguous).
  std::vector<std::string> docs;
  std::set<std::string> seen;
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/doc"))
    if (std::filesystem::is_regular_file(e.path() / "copyright")) paths.push_back(e.path() / "copyright");
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string text = s.str();
    if (text.empty() || text.size() > 20000 || text.find('\x16') != std::string::npos || !seen.insert(text).second)
      continue;
    docs.push_back(text);
    if (docs.size() == 40) break;
  }
  if (docs.size() < 10) GTEST_SKIP() << "fewer than 10 copyright files under /usr/share/doc";
  TempDir d;
  insertDocs(d, docs);
  std::string texts = d.read("TEXTFILE");

  // Every 25th key of the C listing, and the keys of a few frequent words.
  RunResult listing = runIn(d.path(), "C\nx\n");
  std::vector<std::string> keys = {"copyright", "license", "software", "gnu", "permission"};
  std::regex line("\n([a-z]+):[0-9]+");
  int k = 0;
  for (auto it = std::sregex_iterator(listing.out.begin(), listing.out.end(), line); it != std::sregex_iterator(); ++it)
    if (k++ % 25 == 0) keys.push_back((*it)[1]);
  ASSERT_GT(keys.size(), 20u);
  std::string in;
  for (const std::string& key : keys) in += "S\n" + key + "\n";
  RunResult s = runIn(d.path(), in + "x\n");
  ASSERT_EQ(s.status, 0);
  std::vector<std::string> replies = ::replies(s.out);
  ASSERT_EQ(replies.size(), keys.size() + 2);
  for (size_t i = 0; i < keys.size(); i++) {
    ToolRun r = search(d.path(), {"--json", "--key", keys[i]});
    std::vector<std::string> ours;
    for (const Json& j : jsonLines(r.out)) {
      size_t at = static_cast<size_t>(j["offset"].number);
      ASSERT_EQ(texts[at], '\x16');
      size_t end = texts.find('\x16', at + 1);
      ours.push_back(texts.substr(at + 1, (end == std::string::npos ? texts.size() : end) - at - 1));
      EXPECT_EQ(j["bytes"].number, static_cast<double>(ours.back().size()));
    }
    std::string reply = replies[i + 1];
    std::string body = reply.substr(reply.find('\n', reply.find("*** Searching")) + 1);
    EXPECT_EQ(ours, documentsOfS(body)) << keys[i];
    // A common word (a key from a capitalised one) is refused by both.
    EXPECT_EQ(r.status, iscommon(keys[i].c_str()) ? 2 : ours.empty() ? 1 : 0) << keys[i];

    // Without --key, the documents whose text holds the word itself, as
    // the scanner cuts words: runs of letters, any case, the first 99.
    if (iscommon(keys[i].c_str())) continue;
    std::vector<std::string> holding;
    for (const std::string& doc : docs) {
      WordCutter words(doc);
      for (CutWord w; words.nextWord(&w);) {
        if (w.lowered() == keys[i]) {
          holding.push_back(doc);
          break;
        }
      }
    }
    ours.clear();
    for (const Json& j : jsonLines(search(d.path(), {"--json", keys[i]}).out)) {
      size_t at = static_cast<size_t>(j["offset"].number);
      size_t end = texts.find('\x16', at + 1);
      ours.push_back(texts.substr(at + 1, (end == std::string::npos ? texts.size() : end) - at - 1));
    }
    EXPECT_EQ(ours, holding) << keys[i];
  }
}

// ---------------------------------------------------------------- names and versions

TEST(SearchToolNames, NewestVersionOfAPathAndDocumentsWithoutAName) {
  TempDir d;
  d.write("parms", "1024 2\n");
  d.write("a", "an apple\n");
  d.write("b", "a banana and an apple\n");
  RunResult r = runIn(d.path(), "i a\ni b\nx\n");
  ASSERT_EQ(r.status, 0);
  d.write("a", "apple pie, again\n");  // the same path inserted again
  ASSERT_EQ(runIn(d.path(), "i a\nx\n").status, 0);
  const std::string dir = std::filesystem::canonical(d.path()).string();
  ToolRun s = search(d.path(), {"apple"});
  EXPECT_EQ(s.out, dir + "/b\n" + dir + "/a\n");
  s = search(d.path(), {"--json", "apple"});
  std::vector<Json> j = jsonLines(s.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["offset"].number, 10 + 23);
  EXPECT_EQ(j[1]["path"].text, dir + "/a");
  EXPECT_EQ(j[1]["bytes"].number, 17);
  EXPECT_EQ(search(d.path(), {"-c", "banana"}).out, "1\n");
  EXPECT_EQ(search(d.path(), {"an"}).status, 2);  // a common word only: nothing left

  // A directory made before catalogues: every document by its offset.
  ASSERT_EQ(unlink(d.file("NAMESFILE").c_str()), 0);
  EXPECT_EQ(search(d.path(), {"apple"}).out, "#0\n#10\n#33\n");
  j = jsonLines(search(d.path(), {"--json", "apple"}).out);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["path"].type, Json::Null);
  EXPECT_EQ(j[0]["bytes"].number, 9);
}

TEST(SearchToolJson, AnyBytesInTextAndPathsGiveValidJson) {
  TempDir d;
  d.write("parms", "1024 2\n");
  // A name with a blank, a quote, a backslash, a newline and a byte of no
  // UTF-8 sequence; text with control bytes and broken sequences.
  const std::string odd = "we\"ird \\na\nme\xff\xc3";
  d.write(odd, "zebra \x01\x7f\xe2\x82 \"quoted\" \\ tab\there \xc3\xa9t\xc3\xa9 zebra\n");
  // The interactive program reads names as blank-separated tokens; the
  // file goes in under a plain name, and its catalogue record is then
  // given the odd name as a rename would.
  std::filesystem::rename(d.file(odd), d.file("plain"));
  ASSERT_EQ(runIn(d.path(), "i plain\nx\n").status, 0);
  const std::string dir = std::filesystem::canonical(d.path()).string();
  std::string newPath = dir + "/" + odd;
  editCatalogue(d, [&](auto& r) { r[0].path = newPath; });

  ToolRun r = search(d.path(), {"--json", "-n", "zebra"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Json> j = jsonLines(r.out);
  ASSERT_EQ(j.size(), 1u);
  // Every byte that is valid UTF-8 comes through; the others are U+FFFD,
  // and then the path's bytes are there in hex as well.
  EXPECT_EQ(j[0]["path"].text, dir + "/we\"ird \\na\nme\xef\xbf\xbd\xef\xbf\xbd");
  std::string hexPath;
  for (unsigned char c : newPath) {
    char b[3];
    snprintf(b, sizeof b, "%02x", c);
    hexPath += b;
  }
  EXPECT_EQ(j[0]["path_hex"].text, hexPath);
  ASSERT_EQ(j[0]["lines"].items.size(), 1u);
  EXPECT_EQ(j[0]["lines"].items[0]["text"].text,
            "zebra \x01\x7f\xef\xbf\xbd\xef\xbf\xbd \"quoted\" \\ tab\there \xc3\xa9t\xc3\xa9 zebra");
}

// ---------------------------------------------------------------- damaged files

// A sound database of three documents in one leaf (page 1): the first
// entry's posting record and the text are known.
void makeDatabase(const TempDir& d) {
  insertDocs(d, {"alpha beta\n", "beta gamma\n", "gamma delta\n"});
}

POSTINGSPTR firstPosting(const TempDir& d) {
  std::string page = d.read("B-TREE_FILE").substr(0, 1024);
  int32_t len = getI32(reinterpret_cast<const unsigned char*>(page.data()) + 25);
  return getI64(reinterpret_cast<const unsigned char*>(page.data()) + 29 + len);
}

void patch(const TempDir& d, const std::string& file, size_t off, const std::string& bytes) {
  std::string s = d.read(file);
  ASSERT_LE(off + bytes.size(), s.size());
  s.replace(off, bytes.size(), bytes);
  d.write(file, s);
}

TEST(SearchToolDamage, DamagedFilesAreReportedWithStatusTwo) {
  const struct {
    const char* what;
    std::function<void(const TempDir&)> damage;
    std::vector<std::string> query;
    const char* message;
  } cases[] = {
      {"page of unknown type", [](const TempDir& d) { patch(d, "B-TREE_FILE", 0, "X"); }, {"beta"},
       "B-TREE_FILE page 1 is damaged"},
      {"page with another number", [](const TempDir& d) { patch(d, "B-TREE_FILE", 1, le64(7)); }, {"beta"},
       "B-TREE_FILE page 1 is damaged"},
      {"key count past the page", [](const TempDir& d) { patch(d, "B-TREE_FILE", 21, le32(1000)); }, {"beta"},
       "B-TREE_FILE page 1 is damaged"},
      {"leaf chain into itself", [](const TempDir& d) { patch(d, "B-TREE_FILE", 9, le64(1)); }, {"zz*"},
       "the leaf chain returns to page 1"},
      {"leaf chain out of the file", [](const TempDir& d) { patch(d, "B-TREE_FILE", 9, le64(99)); }, {"zz*"},
       "a pointer to page 99"},
      {"posting count no record holds",
       [](const TempDir& d) { patch(d, "POSTINGSFILE", static_cast<size_t>(firstPosting(d)), le64(1LL << 40)); },
       {"a*"}, "POSTINGSFILE record at"},
      {"posted offset at no TAG",
       [](const TempDir& d) { patch(d, "POSTINGSFILE", static_cast<size_t>(firstPosting(d)) + 8, le64(3)); },
       {"a*"}, "offset 3 is no document"},
      {"posted offset past TEXTFILE",
       [](const TempDir& d) { patch(d, "POSTINGSFILE", static_cast<size_t>(firstPosting(d)) + 8, le64(1 << 30)); },
       {"a*"}, "is no document of TEXTFILE"},
      {"B-TREE_FILE shorter than a page", [](const TempDir& d) { d.write("B-TREE_FILE", "L"); }, {"beta"},
       "holds no whole page"},
      {"POSTINGSFILE missing", [](const TempDir& d) { unlink(d.file("POSTINGSFILE").c_str()); }, {"beta"},
       "cannot open POSTINGSFILE: No such file or directory"},
      {"NAMESFILE cut short", [](const TempDir& d) { d.write("NAMESFILE", d.read("NAMESFILE").substr(0, 10)); },
       {"beta"}, "NAMESFILE"},
      {"parms missing", [](const TempDir& d) { unlink(d.file("parms").c_str()); }, {"beta"}, "parms"},
      {"TEXTFILE a directory",
       [](const TempDir& d) {
         unlink(d.file("TEXTFILE").c_str());
         mkdir(d.file("TEXTFILE").c_str(), 0700);
       },
       {"beta"}, "TEXTFILE is not a regular file"},
  };
  for (const auto& c : cases) {
    TempDir d;
    makeDatabase(d);
    // The posting lists are what is damaged here: without EXACTFILE the
    // search reads them (with it, only the keys' pages; see exactindex_test).
    unlink(d.file("EXACTFILE").c_str());
    ASSERT_NE(search(d.path(), c.query).status, 2) << c.what;
    c.damage(d);
    for (const auto& extra : std::vector<std::vector<std::string>>{{}, {"--rank", "--snippet"}, {"-n", "--json"}}) {
      std::vector<std::string> args = extra;
      args.insert(args.end(), c.query.begin(), c.query.end());
      ToolRun r = search(d.path(), args);
      EXPECT_EQ(r.status, 2) << c.what << "\n" << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }
  }
}

// TEXTFILE and NAMESFILE are read in place, where they are mapped: a file
// another program shortens under a running search is damage (status 2, the
// reason on standard error), never a death by SIGBUS. The search is held in
// its output, on a small pipe the test reads only once the file is cut.
TEST(SearchToolDamage, FileShortenedUnderTheSearchIsReported) {
  std::vector<std::string> docs;
  for (int i = 0; i < 150; i++) {
    std::string text;
    for (int line = 0; line < 40; line++) text += "cat and dog line " + std::to_string(line) + "\n";
    docs.push_back(text);
  }
  for (const char* file : {"TEXTFILE", "NAMESFILE"}) {
    SCOPED_TRACE(file);
    TempDir d, io;
    insertDocs(d, docs);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0) _exit(120);
      dup2(out[1], 1);
      dup2(err, 2);
      close(out[0]);
      const std::string dir = d.path();
      execl(kSearch.c_str(), kSearch.c_str(), "-C", dir.c_str(), "-n", "cat", static_cast<char*>(nullptr));
      _exit(121);
    }
    close(out[1]);
    std::string got(1, '\0');
    ASSERT_EQ(read(out[0], got.data(), 1), 1);  // the search is in its output, with most of it to come
    ASSERT_EQ(truncate(d.file(file).c_str(), 0), 0);
    char block[4096];
    for (ssize_t n; (n = read(out[0], block, sizeof block)) > 0;) got.append(block, static_cast<size_t>(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    const std::string err = io.read("err");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << st << "\n" << err;
    EXPECT_NE(err.find(std::string(file) + " was shortened by another program while in use"), std::string::npos)
        << err;
    EXPECT_LT(got.size(), 150u * 40u * 20u);  // not all of it
    EXPECT_EQ(got.find('\0'), std::string::npos);  // no byte of a cut file printed
  }
}

// A rebuild stopped between its two renames (B-TREE_FILE.rebuild left,
// POSTINGSFILE already replaced) is refused with the checker's message,
// as every program refuses it; both files left (a rebuild stopped before
// it replaced anything) change nothing.
TEST(SearchToolDamage, HalfFinishedRebuildIsRefused) {
  TempDir d;
  makeDatabase(d);
  d.write(REBUILD_BTREE_FILE, d.read("B-TREE_FILE"));
  ToolRun r = search(d.path(), {"beta"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wordindex-search: " + halfRebuildProblem(d.path()) + "\n");
  EXPECT_NE(r.err.find("run wordindex-rebuild again"), std::string::npos) << r.err;
  d.write(REBUILD_POSTINGSFILE, d.read("POSTINGSFILE"));
  r = search(d.path(), {"beta"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Word counts of a damaged catalogue may be anything: their sum (for the
// average length of a ranking) must not overflow.
TEST(SearchToolDamage, HugeWordCountsInTheCatalogue) {
  TempDir d;
  makeDatabase(d);
  editCatalogue(d, [](auto& records) {  // with checksums that hold: the counts are believed
    for (size_t i = 0; i < records.size(); i++) records[i].words = INT64_MAX - static_cast<int64_t>(i);
  });
  ToolRun r = search(d.path(), {"--rank", "--json", "beta"});
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  EXPECT_TRUE(r.status == 0 || (r.status == 2 && r.err.find("NAMESFILE") != std::string::npos)) << r.status << r.err;
  if (r.status == 0) {
    EXPECT_EQ(jsonLines(r.out).size(), 2u);
  }
}

// ---------------------------------------------------------------- memory

// Lines, snippets and phrases are found in the text as it lies in the
// mapping, a pass that gives back what it has passed: the search's peak
// resident size on a document of 40 MB stays near the one on a document of
// a few bytes (the engine once held the whole text several times over).
TEST(SearchToolMemory, LargeDocumentIsNotHeld) {
  TempDir small, large;
  // One document of a few words; in `large` the same words go on in TEXTFILE
  // for 40 MB, a document of its own that the index holds completely (its
  // words are the ones indexed), without a catalogue record to disagree.
  const std::string first = "alpha beta mutex gamma\n";
  for (const TempDir* d : {&small, &large}) {
    insertDocs(*d, {first});
    ASSERT_EQ(unlink(d->file("NAMESFILE").c_str()), 0);
  }
  {
    std::string block;
    for (int i = 0; i < 1000; i++) block += i % 100 ? "alpha beta gamma beta alpha gamma\n" : "mutex beta\n";
    std::ofstream text(large.file("TEXTFILE"), std::ios::app | std::ios::binary);
    for (size_t n = 0; n < (size_t{40} << 20); n += block.size()) text << block;
    text << "gamma alpha mutex\n";  // the phrase "alpha mutex" at the end only
  }
  ASSERT_GT(std::filesystem::file_size(large.file("TEXTFILE")), size_t{40} << 20);
  // Peak resident size in KB of a search whose output goes to /dev/null.
  auto peak = [](const std::string& dir, const std::vector<std::string>& args, int* status) {
    std::vector<std::string> all = {kSearch, "-C", dir};
    all.insert(all.end(), args.begin(), args.end());
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kSearch.c_str(), argv.data());
      _exit(121);
    }
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return static_cast<long>(ru.ru_maxrss);
  };
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-n", "mutex"}, {"-n", "--json", "mutex"}, {"--snippet", "alpha mutex"}, {"-n", "alpha mutex"},
           {"-c", "alpha mutex"}, {"--rank", "mutex"}}) {
    int s1 = 0, s2 = 0;
    const long base = peak(small.path(), args, &s1), big = peak(large.path(), args, &s2);
    EXPECT_LE(s1, 1) << args[1];  // the small document lacks the phrase
    EXPECT_EQ(s2, 0) << args[1];
    EXPECT_LT(big - base, 8 * 1024) << args[0] << " " << args[1] << ": " << base << " KB, then " << big << " KB";
  }
}

// ---------------------------------------------------------------- ranking

TEST(SearchToolRank, OrderKnownByHand) {
  // zephyr is rare (2 documents of 6), filler common to every document.
  TempDir d;
  insertDocs(d, {
                    "zephyr once among filler words here\n",                  // 0: once, 6 words
                    "zephyr zephyr zephyr among filler\n",                    // 1: three times, 5 words
                    "filler alone\n",                                         // 2
                    "filler alone again\n",                                   // 3
                    "wind once short\n",                                      // 4: wind once, 3 words
                    "wind once in a long line of many many filler words to pad it\n",  // 5: once, 14 words
                    "wind once short\n",                                      // 6: as 4, a tie
                });
  auto order = [&](std::vector<std::string> q) {
    q.insert(q.begin(), {"--rank", "--json"});
    ToolRun r = search(d.path(), q);
    std::vector<std::string> names;
    double last = 1e300;
    for (const Json& j : jsonLines(r.out)) {
      names.push_back(j["path"].text.substr(j["path"].text.rfind('/') + 2));
      EXPECT_LE(j["score"].number, last);
      EXPECT_GT(j["score"].number, 0);
      last = j["score"].number;
    }
    return names;
  };
  const struct {
    std::vector<std::string> query;
    std::vector<std::string> order;
  } cases[] = {
      {{"zephyr"}, {"1", "0"}},                 // repeated beats once
      {{"wind"}, {"4", "6", "5"}},              // short beats long; the tie keeps insertion order
      {{"--limit", "1", "wind"}, {"4"}},        // the best one
      {{"--limit", "2", "wind"}, {"4", "6"}},
      // One rare word each: the shorter documents with alone (2 and 3
      // words) beat zephyr once in 6 words; three zephyrs in 5 beat all.
      {{"zephyr", "OR", "alone"}, {"1", "2", "3", "0"}},
      {{"filler", "zephyr"}, {"1", "0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.query), c.order) << c.query.back();
  // The term frequency is that of the word itself: internal three times
  // does not count for international, unless the key is asked for.
  TempDir k;
  insertDocs(k, {"international law\n", "internal internal internal international and more words here\n"});
  for (const auto& [args, first] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--rank", "international"}, "/d0\n"}, {{"--rank", "--key", "international"}, "/d1\n"}}) {
    ToolRun ranked = search(k.path(), args);
    EXPECT_EQ(ranked.out.substr(ranked.out.find('\n') - 3, 4), first) << args.back() << ranked.out;
  }
  ToolRun r = search(d.path(), {"--rank", "zephyr"});
  const std::string dir = std::filesystem::canonical(d.path()).string();
  EXPECT_EQ(r.out, dir + "/d1\n" + dir + "/d0\n");
}

// ---------------------------------------------------------------- snippets, colour, nearest keys

TEST(SearchToolSnippet, MarksCutsAndColour) {
  TempDir d;
  std::string longLine;
  for (int i = 0; i < 30; i++) longLine += "word" + std::string(1, static_cast<char>('a' + i % 26)) + " ";
  insertDocs(d, {
                    "first line\nthe Zebra and the zebu\nlast\n",
                    longLine + "middle zebra " + longLine + "\n",
                    "ctl\x01 byte\xff zebra\n",
                    "a free\nsoftware phrase\n",
                });
  auto snippets = [&](std::vector<std::string> q) {
    q.insert(q.begin(), "--snippet");
    ToolRun r = search(d.path(), q);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("  ", 0) == 0) lines.push_back(l.substr(2));
    return lines;
  };
  std::vector<std::string> s = snippets({"zebra"});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], "the [Zebra] and the zebu");
  EXPECT_EQ(s[2], "ctl\\x01 byte\\xff [zebra]");
  // The long line: about 120 characters around the match, whole words only.
  EXPECT_NE(s[1].find("middle [zebra] "), std::string::npos) << s[1];
  EXPECT_EQ(s[1].substr(0, 3), "...");
  EXPECT_EQ(s[1].substr(s[1].size() - 3), "...");
  EXPECT_LE(s[1].size(), 130u);
  EXPECT_GE(s[1].size(), 100u);
  std::istringstream words(s[1].substr(3, s[1].size() - 6));
  for (std::string w; words >> w;) EXPECT_TRUE(w == "middle" || w == "[zebra]" || (w.size() == 5 && w.rfind("word", 0) == 0)) << w;
  EXPECT_EQ(snippets({"zebra", "zebu"}), std::vector<std::string>{"the [Zebra] and the [zebu]"});
  EXPECT_EQ(snippets({"free software"}), std::vector<std::string>{"a [free]"});

  // Colour: never in a pipe unless asked for.
  const std::string colour = "the \033[01;31m\033[KZebra\033[m\033[K and the zebu";
  for (const auto& [opt, expect] : std::vector<std::pair<std::string, std::string>>{
           {"--color=always", colour}, {"--colour=always", colour}, {"--color=never", "the [Zebra] and the zebu"},
           {"--color=auto", "the [Zebra] and the zebu"}}) {
    std::vector<std::string> got = snippets({opt, "--limit", "1", "zebra"});
    ASSERT_EQ(got.size(), 1u) << opt;
    EXPECT_EQ(got[0], expect) << opt;
  }
  // On a terminal, auto colours and never does not.
  for (const auto& [opt, expect] : std::vector<std::pair<std::string, std::string>>{
           {"--color=auto", colour}, {"--color=never", "the [Zebra] and the zebu"}}) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string dir = d.path();
    std::vector<std::string> all = {kSearch, "-C", dir, "--snippet", opt, "--limit", "1", "zebra"};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(slave, 1);
      close(master);
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kSearch.c_str(), argv.data());
      _exit(121);
    }
    close(slave);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << opt;
    EXPECT_NE(out.find("  " + expect + "\r\n"), std::string::npos) << opt << ": " << out;
  }
  std::vector<Json> j = jsonLines(search(d.path(), {"--json", "--snippet", "--color=always", "zebu"}).out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["snippet"].text, "the Zebra and the [zebu]");

  // Paths, separators, line numbers and matches as grep colours them
  // (--color alone is auto: none in a pipe).
  const std::string path = std::filesystem::canonical(d.path()).string() + "/d";
  const std::string sep = "\033[36m\033[K:\033[m\033[K";
  auto match = [](const std::string& w) { return "\033[01;31m\033[K" + w + "\033[m\033[K"; };
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-n", "--color=always", "zebu"}, "\033[35m\033[K" + path + "0\033[m\033[K" + sep + "\033[32m\033[K2\033[m\033[K" + sep +
                                              "the Zebra and the " + match("zebu") + "\n"},
      {{"-n", "--color=always", "free software"},
       "\033[35m\033[K" + path + "3\033[m\033[K" + sep + "\033[32m\033[K1\033[m\033[K" + sep + "a " + match("free") + "\n" +
           "\033[35m\033[K" + path + "3\033[m\033[K" + sep + "\033[32m\033[K2\033[m\033[K" + sep + match("software") + " phrase\n"},
      {{"--color=always", "zebu"}, "\033[35m\033[K" + path + "0\033[m\033[K\n"},
      {{"--color", "zebu"}, path + "0\n"},
      {{"--color=always", "-c", "zebu"}, "1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(search(d.path(), c.args).out, c.out) << c.args[1];
}

TEST(SearchToolSuggest, NearestKeysOfAWordNotIndexed) {
  // 78 keys q + letter + (b, d or f) over a tree of many pages and levels:
  // every word between two keys is told both.
  TempDir d;
  std::string doc;
  std::vector<std::string> keys;
  for (char a = 'a'; a <= 'z'; a++)
    for (char b : {'b', 'd', 'f'}) {
      keys.push_back(std::string("q") + a + b);
      doc += keys.back() + "\n";
    }
  insertDocs(d, {doc}, "100 1.5\n");
  ASSERT_GT(std::filesystem::file_size(d.file("B-TREE_FILE")), 2000u);  // more than 20 pages
  std::vector<std::string> args = {"qa"};
  std::string expected;
  for (size_t i = 0; i < keys.size(); i++) {
    std::string w = keys[i];
    w.back() = static_cast<char>(w.back() + 1);
    args.push_back("OR");
    args.push_back(w);
    expected += w + ": not indexed; nearest keys: " + keys[i] + (i + 1 < keys.size() ? ", " + keys[i + 1] : "") + "\n";
  }
  expected.replace(expected.rfind("nearest keys"), 12, "nearest key");
  expected = "qa: not indexed; nearest key: qab\n" + expected;
  ToolRun r = search(d.path(), args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expected);
  r = search(d.path(), {"qc*"});
  EXPECT_EQ(r.status, 0);
  r = search(d.path(), {"qzz*"});
  EXPECT_EQ(r.err, "qzz*: no key begins so; nearest key: qzf\n");
  TempDir empty;
  empty.write("parms", "1024 2\n");
  ASSERT_EQ(runIn(empty.path(), "x\n").status, 0);
  r = search(empty.path(), {"zebre"});
  EXPECT_EQ(r.err, "zebre: not indexed; the index holds no keys\n");
  EXPECT_EQ(r.status, 1);

  // A word whose key holds other words only: those words.
  TempDir k;
  insertDocs(k, {"The internal Interfaces.\n", "internals, internal\n", "interface\n"});
  const struct {
    std::vector<std::string> query;
    std::string err;
  } absent[] = {
      {{"internationally"}, "internationally: in no document; words of the same key: internal, internals\n"},
      {{"interfacing"}, "interfacing: in no document; words of the same key: interfaces, interface\n"},
      {{"internat*"}, "internat*: no word in the documents begins so; words of the same key: internal, internals\n"},
      {{"international", "OR", "interfacing"},
       "international: in no document; words of the same key: internal, internals\n"
       "interfacing: in no document; words of the same key: interfaces, interface\n"},
      {{"interface", "international"}, ""},  // an AND searched only the documents its other part left
      {{"--key", "internationally"}, ""},   // the key matches
  };
  for (const auto& c : absent) {
    r = search(k.path(), c.query);
    EXPECT_EQ(r.err, c.err) << c.query[0];
    EXPECT_EQ(r.status, c.query[0] == "--key" ? 0 : 1) << c.query[0];
  }
}

// ---------------------------------------------------------------- matches in a text

// The words of a text as the scanner cuts them (WordCutter, which
// words_test holds to getword): each word's run of letters.
struct TextWord {
  size_t start, end;
};
std::vector<TextWord> cutWords(const std::string& t) {
  std::vector<TextWord> words;
  WordCutter cutter(t);
  CutWord w;
  while (cutter.nextWord(&w)) words.push_back({static_cast<size_t>(w.start), static_cast<size_t>(w.end)});
  return words;
}

// The words of a text as the scanner hands them over (at most 99
// letters), as read and lower-cased.
struct HandedWords {
  std::vector<std::string> read, low;
  HandedWords(const std::string& t, const std::vector<TextWord>& words) {
    for (const TextWord& w : words) {
      read.push_back(t.substr(w.start, keptLetters(w.end - w.start)));
      low.push_back(read.back());
      for (char& c : low.back()) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
  }
};

// The rule of each match, by its definition: matching words, the word
// itself (a prefix: its start, never a common word); matching keys, the
// same key, which is the same weight (str2dbl), of a word that was indexed
// (no common word as read).
bool wordMatches(const QueryTerm& term, MatchRule rule, const std::string& read, const std::string& low) {
  const std::string& q = term.words[0];
  if (rule == MatchRule::Words)
    return term.kind == QueryTerm::Kind::Word ? low == q : low.rfind(q, 0) == 0 && !iscommon(low.c_str());
  if (iscommon(read.c_str())) return false;
  if (term.kind == QueryTerm::Kind::Prefix && q.size() < 8) return low.rfind(q, 0) == 0;
  return str2dbl(low.c_str()) == str2dbl(q.c_str());
}

// The matches of a term over the cut words, as (start, end).
std::vector<std::pair<size_t, size_t>> referenceMatches(const QueryTerm& term, MatchRule rule,
                                                        const std::vector<TextWord>& words, const HandedWords& h) {
  std::vector<std::pair<size_t, size_t>> out;
  const size_t k = term.kind == QueryTerm::Kind::Phrase ? term.words.size() : 1;
  for (size_t i = 0; i + k <= words.size(); i++) {
    bool m = true;
    if (term.kind == QueryTerm::Kind::Phrase)
      for (size_t j = 0; j < k && m; j++) m = h.low[i + j] == term.words[j];
    else
      m = wordMatches(term, rule, h.read[i], h.low[i]);
    if (m) out.push_back({words[i].start, words[i + k - 1].end});
  }
  return out;
}

// The search of the text (countMatches, MatchScanner, used to filter, rank
// and print) agrees with the cut words on every term form under both
// rules, on texts of tricky words; so do the matched lines, on a text of
// several chunks too.
TEST(SearchEngine, MatchesInTheTextAgreeWithTheCutWords) {
  const std::vector<std::string> vocabulary = {
      "The", "the", "THE", "documents", "Documentation", "documenl", "document", "documen", "program",
      "programs", "Programming", "free", "Free", "software", "soft", "a", "A", "mill", "miller", "e",
      "international", "Internal", "internals", "that", std::string(120, 'q'), std::string(99, 'q'), "qq"};
  const std::vector<std::string> separators = {" ", "\n", "-", "'", "  ", "\xc3\xa9", "1", ".\n", "_"};
  std::vector<QueryTerm> terms;
  auto term = [&](QueryTerm::Kind k, std::vector<std::string> words) {
    QueryTerm t;
    t.kind = k;
    t.words = words;
    t.indexed.assign(words.size(), true);
    terms.push_back(t);
  };
  for (const char* w : {"the", "documents", "documentation", "document", "documen", "program", "programs", "free",
                        "a", "e", "mill", "qq", "international", "internal", "internals"})
    term(QueryTerm::Kind::Word, {w});
  term(QueryTerm::Kind::Word, {std::string(99, 'q')});
  for (const char* p : {"doc", "documen", "document", "documentat", "prog", "programm", "t", "th", "q", "internat"})
    term(QueryTerm::Kind::Prefix, {p});
  term(QueryTerm::Kind::Phrase, {"free", "software"});
  term(QueryTerm::Kind::Phrase, {"the", "the"});
  term(QueryTerm::Kind::Phrase, {"a", "documents", "the"});
  term(QueryTerm::Kind::Phrase, {std::string(99, 'q'), "qq"});
  std::mt19937 rng(16);
  for (int round = 0; round < 301; round++) {
    std::string text;
    // The last round: a text of a few chunks (TextPass::kChunk), with
    // matches on either side of each chunk's end.
    const size_t n = round == 300 ? TextPass::kChunk / 6 : rng() % 40;
    for (size_t i = 0; i < n; i++) {
      if (rng() % 3) text += separators[rng() % separators.size()];
      text += vocabulary[rng() % vocabulary.size()];
    }
    if (rng() % 2) text += separators[rng() % separators.size()];
    if (round == 300) {
      ASSERT_GT(text.size(), 2 * TextPass::kChunk);
    }
    DocumentText doc;
    doc.assign(text);
    const std::vector<TextWord> words = cutWords(text);
    const HandedWords handed(text, words);
    for (size_t k = 0; k < terms.size(); k++) {
      const QueryTerm& t = terms[k];
      if (round == 300 && k % 5 != 0 && t.kind != QueryTerm::Kind::Phrase) continue;  // the phrases, and some others
      for (MatchRule rule : {MatchRule::Words, MatchRule::Keys}) {
        const auto expected = referenceMatches(t, rule, words, handed);
        const std::string what = t.words[0] + (rule == MatchRule::Keys ? " keys" : " words");
        ASSERT_EQ(countMatches(t, rule, doc), expected.size()) << what << " in " << text.substr(0, 2000);
        ASSERT_EQ(countMatches(t, rule, doc, 1), std::min<size_t>(expected.size(), 1)) << what;
        if (round == 300) continue;
        for (bool byStart : {true, false}) {
          // Asked with bounds that grow a few bytes at a time, as a pass
          // by chunks asks.
          MatchScanner scanner(t, rule, doc, byStart);
          std::vector<std::pair<size_t, size_t>> got;
          Match m;
          for (size_t before = 0; before <= text.size() + 8; before += 1 + rng() % 7)
            while (scanner.next(&m, before)) got.push_back({m.start, m.end});
          EXPECT_EQ(got, expected) << what << " byStart " << byStart << " in " << text;
        }
      }
    }
    // The lines of two terms at a time, against the lines of their words.
    for (int pair = 0; pair < (round == 300 ? 3 : 6); pair++) {
      Query q;
      q.rule = rng() % 2 ? MatchRule::Words : MatchRule::Keys;
      q.terms = {terms[rng() % terms.size()], terms[rng() % terms.size()]};
      std::set<std::pair<size_t, size_t>> marked;
      for (const QueryTerm& t : q.terms)
        for (auto [s, e] : referenceMatches(t, q.rule, words, handed))
          for (auto w = std::lower_bound(words.begin(), words.end(), s,
                                         [](const TextWord& c, size_t at) { return c.start < at; });
               w != words.end() && w->end <= e; ++w)
            marked.insert({w->start, w->end});
      std::vector<std::string> expected, got;
      size_t line = 1, counted = 0;
      for (auto [s, e] : marked) {
        line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                               text.begin() + static_cast<std::ptrdiff_t>(s), '\n'));
        counted = s;
        std::string entry = std::to_string(line) + ":";
        if (expected.empty() || expected.back().rfind(entry, 0) != 0) {
          size_t from = text.rfind('\n', s), to = text.find('\n', s);
          from = from == std::string::npos ? 0 : from + 1;
          expected.push_back(entry + text.substr(from, (to == std::string::npos ? text.size() : to) - from) + ":");
        }
        expected.back() += " " + std::to_string(s) + "-" + std::to_string(e);
      }
      forEachMatchedLine(q, doc, [&](const MatchedLine& l) {
        std::string entry = std::to_string(l.number) + ":" + text.substr(l.start, l.end - l.start) + ":";
        for (const Match& w : l.words) entry += " " + std::to_string(w.start) + "-" + std::to_string(w.end);
        got.push_back(entry);
        return true;
      });
      ASSERT_EQ(got, expected) << q.terms[0].words[0] << " and " << q.terms[1].words[0] << " in " << text.substr(0, 2000);
    }
  }
}

// What a run of the engine in a child found: the hits and the texts read,
// with the database in `dir` opened as the search opens it; `before` runs
// once the files are open.
RunResult runEngine(const std::string& dir, std::vector<std::string> args, bool rank,
                    const std::function<void()>& before = {}) {
  return inChild([&] {
    if (chdir(dir.c_str()) != 0) _exit(1);
    std::string error;
    if (!loadParms(&error)) _exit(2);
    fpbtree = Stream::open("B-TREE_FILE", Stream::Mode::ReadOnly);
    fppost = Stream::open("POSTINGSFILE", Stream::Mode::ReadOnly);
    fptext = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
    MatchRule rule = MatchRule::Words;
    if (args[0] == "--key") {
      rule = MatchRule::Keys;
      args.erase(args.begin());
    }
    std::vector<std::string> notes;
    Query q;
    if (!parseQuery(args, rule, &q, &error, &notes)) _exit(3);
    if (before) before();
    IndexReader index;
    SearchOptions o;
    o.rank = rank;
    SearchOutcome out;
    if (!runQuery(q, index, o, &out, &error)) {
      printf("error: %s", error.c_str());
      fflush(stdout);
      _exit(4);
    }
    printf("hits %zu read %lld", out.hits.size(), static_cast<long long>(out.textsRead));
    fflush(stdout);
    _exit(0);
  });
}

// A query reads the text of its candidates only where the keys cannot
// tell: a phrase those of the AND of its words, a ranked word those of its
// list, a word of eight letters or more those of its key, a shorter word
// or any word matched by keys none.
TEST(SearchEngine, OnlyCandidatesAreRead) {
  TempDir d;
  insertDocs(d, kDocs);
  const struct {
    std::vector<std::string> query;
    bool rank;
    std::string expected;  // hits, then the texts read
  } cases[] = {
      {{"free software"}, false, "hits 2 read 3"},  // free and software: documents 1, 2, 3
      {{"to the market"}, false, "hits 1 read 1"},  // market alone is indexed
      {{"mill"}, true, "hits 2 read 2"},
      {{"mill"}, false, "hits 2 read 0"},
      {{"documents"}, false, "hits 1 read 2"},      // documents and documentation: one key
      {{"--key", "documents"}, false, "hits 2 read 0"},
      {{"free", "documents"}, false, "hits 1 read 2"},  // free first: it needs no text
      {{"mill", "documents"}, false, "hits 0 read 0"},  // mill leaves no document of the key
      {{"prog*"}, false, "hits 2 read 0"},
      {{"programm*"}, false, "hits 1 read 1"},
  };
  for (const auto& c : cases) {
    RunResult r = runEngine(d.path(), c.query, c.rank);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.expected) << c.query.back();
  }
}

// The readers report a database file that another program shortens under
// them (read in place, in its mapping): an error with the reason, never a
// message on standard output or the end of the process.
TEST(SearchEngine, FileShortenedUnderTheReadersIsAnError) {
  // Cut to nothing: a page of the mapping wholly past the end raises
  // SIGBUS, which the stream catches (a page the end cuts through reads as
  // zeros, which the readers find damaged).
  const struct {
    const char* file;
    int64_t keep;  // bytes left
  } cases[] = {
      {"POSTINGSFILE", 0},  // the posting records, counts and offsets
      {"B-TREE_FILE", 0},
      {"TEXTFILE", 0},      // the texts searched for "internal"
  };
  for (const auto& c : cases) {
    TempDir d;
    insertDocs(d, kDocs);
    const std::string file = d.file(c.file);
    RunResult r = runEngine(d.path(), {"internal"}, false, [&] {
      if (truncate(file.c_str(), c.keep) != 0) _exit(5);
    });
    EXPECT_EQ(r.status, 4) << c.file << "\n" << r.out;
    EXPECT_EQ(r.out.rfind("error: " + std::string(c.file) + " was shortened by another program while in use", 0), 0u)
        << r.out;
  }
}

// The search's view of NAMESFILE (mapped, no path copied) gives
// readCatalogue's verdict, with the same reasons and the same records, on
// sound and damaged catalogues.
TEST(SearchEngine, CatalogueViewAgreesWithTheCatalogueReader) {
  TempDir d;
  d.write("parms", "1024 2\n");
  d.write("a", "one\n");
  d.write("b", "two\n");
  ASSERT_EQ(runIn(d.path(), "i a\ni b\ni a\nx\n").status, 0);
  const std::string sound = d.read("NAMESFILE");
  const size_t first = recordAt(sound, 0), second = recordAt(sound, 1), third = recordAt(sound, 2);
  const std::string begun = le32(0) + le64(4) + le64(-1) + le64(0) + le64(0) + le64(0) + le64(0);
  const struct {
    const char* what;
    size_t at;
    std::string bytes;  // "" with cut: the file ends at `at`
    bool cut;
    bool seal;  // the checksums made again after the change
  } cases[] = {
      {"sound", 0, "", false, false},
      {"mark", 0, "X", false, false},
      {"page size", NAMES_PAGESIZE_AT, le32(0), false, true},
      {"header's checksum", NAMES_PAGESIZE_AT, le32(0), false, false},
      {"start", NAMES_START_AT, le64(-1), false, true},
      {"path length 0", first + NAMES_PATHLEN_AT, le32(0), false, false},
      {"path length too long", first + NAMES_PATHLEN_AT, le32(1 << 21), false, false},
      {"path length past later records", second + NAMES_PATHLEN_AT, le32(100000), false, false},
      {"path length past the end", third + NAMES_PATHLEN_AT, le32(100000), false, false},
      {"offset not ascending", second + NAMES_OFFSET_AT, le64(0), false, true},
      {"replaces itself", second + NAMES_REPLACES_AT,
       le64(static_cast<int64_t>(getI64(reinterpret_cast<const unsigned char*>(sound.data()) + second + NAMES_OFFSET_AT))),
       false, true},
      {"a byte of a path", second + NAMES_RECORD_FIXED_BYTES + 3, "#", false, false},
      {"kind", first + NAMES_KIND_AT, le32(9), false, true},
      {"words below -1", first + NAMES_WORDS_AT, le64(-2), false, true},
      {"nanoseconds", first + NAMES_MTIME_AT + 8, le64(1000000000), false, true},
      {"a torn commit", second + NAMES_BYTES_AT, le64(1), false, false},
      {"path not absolute", first + NAMES_RECORD_FIXED_BYTES, "x", false, true},
      {"path with a NUL", first + NAMES_RECORD_FIXED_BYTES + 1, std::string(1, '\0'), false, true},
      {"uncommitted record followed by one", first + NAMES_COMMIT_AT, begun, false, true},
      {"last record uncommitted", third + NAMES_COMMIT_AT, begun, false, true},
      {"record cut short", second + 10, "", true, false},
      {"header cut short", 10, "", true, false},
  };
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  for (const auto& c : cases) {
    std::string names = sound;
    if (c.cut) {
      names.resize(c.at);
    } else {
      names.replace(c.at, c.bytes.size(), c.bytes);
      if (c.seal) reseal(names, c.at < second ? first : c.at < third ? second : third);
    }
    d.write("NAMESFILE", names);
    Catalogue cat;
    std::string e1, e2;
    bool ok1 = readCatalogue(&cat, &e1);
    CatalogueView view;
    bool ok2 = view.read(".", &e2);
    EXPECT_EQ(ok1, ok2) << c.what;
    EXPECT_EQ(e1, e2) << c.what;
    // Damage is refused; a record cut short, or records not committed
    // (anywhere), are what interrupted insertions leave.
    const std::set<std::string> readable = {"sound", "path length past the end", "last record uncommitted",
                                            "uncommitted record followed by one", "record cut short",
                                            "words below -1", "nanoseconds", "a torn commit"};
    EXPECT_EQ(ok1, readable.count(c.what) == 1) << c.what << ": " << e1;
    if (!ok1 || !ok2) continue;
    const Catalogue& h = view.header();
    EXPECT_EQ(cat.present, h.present);
    EXPECT_EQ(cat.start, h.start);
    EXPECT_EQ(cat.cut, h.cut) << c.what;
    EXPECT_EQ(cat.wholeBytes, h.wholeBytes) << c.what;
    ASSERT_EQ(cat.unfinished.size(), h.unfinished.size()) << c.what;
    for (size_t i = 0; i < cat.unfinished.size(); i++) {
      EXPECT_EQ(cat.unfinished[i].offset, h.unfinished[i].offset) << c.what;
      EXPECT_TRUE(view.unfinished(cat.unfinished[i].offset)) << c.what;
    }
    ASSERT_EQ(cat.records.size(), view.offsets().size()) << c.what;
    for (size_t i = 0; i < cat.records.size(); i++) {
      EXPECT_EQ(cat.records[i].offset, view.offsets()[i]);
      EXPECT_EQ(view.find(cat.records[i].offset), static_cast<ptrdiff_t>(i));
      EXPECT_EQ(cat.records[i].path, view.path(i));
      EXPECT_EQ(cat.records[i].bytes, view.bytes(i));
      EXPECT_EQ(cat.records[i].words, view.words(i));
      EXPECT_EQ(cat.records[i].replaces, view.replaces(i));
    }
  }
  for (bool empty : {true, false}) {  // an empty NAMESFILE is none yet, as no file
    if (empty)
      d.write("NAMESFILE", "");
    else
      unlink("NAMESFILE");
    CatalogueView none;
    std::string e;
    EXPECT_TRUE(none.read(".", &e)) << e;
    EXPECT_FALSE(none.header().present);
    EXPECT_TRUE(none.offsets().empty());
  }
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace

namespace {

// The names the search prints are only those the catalogue truly gives: a
// document whose insertion did not commit is left out wherever it stands,
// the ones after it are named, and a catalogue of another TEXTFILE (a
// record past its end) names nothing, with a line that says so.
TEST(SearchToolNames, OnlyWhatTheCatalogueTrulyGives) {
  TempDir d;
  d.write("parms", "1024 2\n");
  for (const char* f : {"a", "b", "c"}) d.write(f, std::string("apple ") + f + f + f + "\n");
  ASSERT_EQ(runIn(d.path(), "i a\ni b\ni c\nx\n").status, 0);
  const std::string dir = std::filesystem::canonical(d.path()).string();
  const std::string names = d.read(NAMESFILE);
  editCatalogue(d, [](auto& r) { unfinish(r[1]); });
  ToolRun r = search(d.path(), {"apple"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir + "/a\n" + dir + "/c\n");

  // a committed record past the end of TEXTFILE
  d.write(NAMESFILE, names + recordBytes(makeRecord(5000, 3, 1, dir + "/x")));
  r = search(d.path(), {"apple"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "#0\n#11\n#22\n");
  EXPECT_EQ(r.err, "wordindex-search: NAMESFILE does not match TEXTFILE (it records document 5000 of 3 bytes, but "
                   "TEXTFILE ends at 33): documents are shown by offset\n");
}

}  // namespace
