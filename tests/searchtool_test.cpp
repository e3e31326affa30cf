// wordindex-search as a user runs it: every query form against a small
// collection whose answers are known, agreement with the interactive S on
// real files, the JSON output through a strict parser, damaged files,
// ranking, snippets, colour and nearest keys.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "catalogue.h"
#include "check.h"
#include "catalogueEdit.h"
#include "harness.h"
#include "littleEndian.h"
#include "ops.h"
#include "query.h"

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

// Five documents. Keys that matter: "documents" and "documentation" are one
// key (first seven letters and the group of the eighth agree), "programs"
// and "programming" one key, "program" (seven letters) another; "The" and
// "A" are indexed (a common word only as typed in lower case).
const std::vector<std::string> kDocs = {
    "The river runs past the mill.\nThe miller counts sacks of grain.\n",       // 0
    "Free software is software you may share.\nA documents folder.\n",         // 1
    "Software that is free, as in speech.\nprogramming programs\n",            // 2
    "Walk from the mill to the market; it is free\nsoftware at no charge.\n",  // 3
    "Documentation of the program is free. Don't panic.\n",                    // 4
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
      {{"mill", "OR", "documents"}, {0, 1, 3, 4}},
      {{"free", "-software"}, {4}},
      {{"free", "-free software"}, {2, 4}},    // a negated phrase
      {{"software", "-mill", "-documents"}, {2}},
      {{"documents"}, {1, 4}},                 // one key with documentation
      {{"--exact", "documents"}, {1}},
      {{"--exact", "Documentation"}, {4}},
      {{"prog*"}, {2, 4}},                     // program, programs, programming
      {{"program"}, {4}},
      {{"programs"}, {2}},
      {{"programm*"}, {2}},                    // 8 letters: the key of the words that begin so
      {{"documentat*"}, {1, 4}},
      {{"--exact", "documentat*"}, {4}},
      {{"ri*"}, {0}},
      {{"mil*"}, {0, 3}},
      {{"documenz*"}, {}},                     // another group of the eighth letter
      {{"The"}, {0}},                          // S looks The up as the
      {{"A"}, {1}},
      {{"don"}, {4}},
      {{"zebra"}, {}},
      {{"mill", "the"}, {0, 3}},               // the common word is left out
      {{"--limit", "2", "software"}, {1, 2}},
      {{"--limit=1", "free software"}, {1}},
      {{"--", "-c", "mill"}, {0, 3}},          // after --, -c is a term: not c
  };
  for (const auto& c : cases) {
    int status;
    std::vector<int> docs = found(c.query, &status);
    std::string q;
    for (const std::string& a : c.query) q += "[" + a + "]";
    EXPECT_EQ(docs, c.docs) << q;
    EXPECT_EQ(status, c.docs.empty() ? 1 : 0) << q;
  }
}

TEST_F(SearchTool, OutputForms) {
  ToolRun r = search(dir_->path(), {"software"});
  EXPECT_EQ(r.out, name(1) + "\n" + name(2) + "\n" + name(3) + "\n");
  EXPECT_EQ(r.status, 0);
  r = search(dir_->path(), {"-c", "software"});
  EXPECT_EQ(r.out, "3\n");
  r = search(dir_->path(), {"-c", "zebra"});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.status, 1);
  r = search(dir_->path(), {"-n", "free software"});
  EXPECT_EQ(r.out, name(1) + ":1:Free software is software you may share.\n" +
                       name(3) + ":1:Walk from the mill to the market; it is free\n" +
                       name(3) + ":2:software at no charge.\n");
  r = search(dir_->path(), {"-n", "--json", "mill"});
  std::vector<Json> j = jsonLines(r.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["offset"].number, 0);
  EXPECT_EQ(j[0]["bytes"].number, static_cast<double>(kDocs[0].size()));
  ASSERT_EQ(j[0]["lines"].items.size(), 1u);
  EXPECT_EQ(j[0]["lines"].items[0]["line"].number, 1);
  EXPECT_EQ(j[0]["lines"].items[0]["text"].text, "The river runs past the mill.");
  r = search(dir_->path(), {"-c", "--json", "mill"});
  EXPECT_EQ(r.out, "{\"count\":2}\n");
}

TEST_F(SearchTool, UsageErrorsSayWhy) {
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
      {{"mill", "OR", "-free"}, "OR joins two terms without a minus"},
      {{"-mill"}, "a query needs a term without a minus"},
      {{"the"}, "the: a common word, not indexed; left out of the query"},
      {{"the of"}, "every word of the phrase is a common word"},
      {{}, "no query given"},
      {{"--limit", "0", "mill"}, "--limit needs a number"},
      {{"--limit", "x", "mill"}, "--limit needs a number"},
      {{"--color=blue", "mill"}, "--color takes auto, always or never"},
      {{"--frobnicate", "mill"}, "unknown option --frobnicate"},
      {{"-c", "-n", "mill"}, "choose one"},
  };
  for (const auto& c : cases) {
    ToolRun r = search(dir_->path(), c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  for (const char* help : {"--help", "-h"}) {  // -h is help, as in the other programs, not "not h"
    ToolRun r = search(dir_->path(), {help, "mill"});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_NE(r.out.find("usage: wordindex-search"), std::string::npos) << help;
  }
  ToolRun r = search(dir_->path(), {"--", "-h", "mill"});
  EXPECT_NE(r.status, 2) << r.err;  // after --, a term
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

TEST(SearchToolOnRealFiles, OneWordFindsWhatSPrints) {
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
    ToolRun r = search(d.path(), {"--json", keys[i]});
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
  const std::string colour = "the \033[1;31mZebra\033[m and the zebu";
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
}

// ---------------------------------------------------------------- the two ways of finding matches

// countMatches (a search of the text, used to filter and rank) and
// findMatches (over the cut words, used for marks and lines) agree on
// every term form, on texts of tricky words.
TEST(SearchEngine, CountedMatchesAgreeWithTheCutWords) {
  const std::vector<std::string> vocabulary = {
      "The", "the", "THE", "documents", "Documentation", "documenl", "document", "documen", "program",
      "programs", "Programming", "free", "Free", "software", "soft", "a", "A", "mill", "miller", "e",
      std::string(120, 'q'), std::string(99, 'q'), "qq"};
  const std::vector<std::string> separators = {" ", "\n", "-", "'", "  ", "\xc3\xa9", "1", ".\n"};
  std::vector<QueryTerm> terms;
  auto term = [&](QueryTerm::Kind k, std::vector<std::string> words) {
    QueryTerm t;
    t.kind = k;
    t.words = words;
    t.indexed.assign(words.size(), true);
    terms.push_back(t);
  };
  for (const char* w : {"the", "documents", "documentation", "document", "documen", "program", "programs", "free",
                        "a", "e", "mill", "qq"})
    term(QueryTerm::Kind::Word, {w});
  term(QueryTerm::Kind::Word, {std::string(99, 'q')});
  for (const char* p : {"doc", "documen", "document", "documentat", "prog", "programm", "t", "q"})
    term(QueryTerm::Kind::Prefix, {p});
  term(QueryTerm::Kind::Phrase, {"free", "software"});
  term(QueryTerm::Kind::Phrase, {"the", "the"});
  term(QueryTerm::Kind::Phrase, {"a", "documents", "the"});
  term(QueryTerm::Kind::Phrase, {std::string(99, 'q'), "qq"});
  std::mt19937 rng(16);
  for (int round = 0; round < 300; round++) {
    std::string text;
    int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; i++) {
      if (rng() % 3) text += separators[rng() % separators.size()];
      text += vocabulary[rng() % vocabulary.size()];
    }
    if (rng() % 2) text += separators[rng() % separators.size()];
    DocumentText doc;
    doc.assign(text);
    cutWords(&doc);
    for (const QueryTerm& t : terms)
      for (bool exact : {false, true}) {
        size_t expected = findMatches(t, exact, doc).at.size();
        ASSERT_EQ(countMatches(t, exact, doc), expected) << t.words[0] << " exact " << exact << " in " << doc.text;
        ASSERT_EQ(countMatches(t, exact, doc, 1), std::min<size_t>(expected, 1));
      }
  }
}

// A query reads the text of its candidates only: a phrase those of the AND
// of its words, a ranked word those of its list, a plain word none.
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
      {{"--exact", "documents"}, false, "hits 1 read 2"},
  };
  for (const auto& c : cases) {
    RunResult r = inChild([&] {
      if (chdir(d.path().c_str()) != 0) _exit(1);
      std::string error;
      if (!loadParms(&error)) _exit(2);
      fpbtree = Stream::open("B-TREE_FILE", Stream::Mode::ReadOnly);
      fppost = Stream::open("POSTINGSFILE", Stream::Mode::ReadOnly);
      fptext = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
      std::vector<std::string> args = c.query, notes;
      bool exact = args[0] == "--exact";
      if (exact) args.erase(args.begin());
      Query q;
      if (!parseQuery(args, exact, &q, &error, &notes)) _exit(3);
      IndexReader index;
      SearchOptions o;
      o.rank = c.rank;
      SearchOutcome out;
      if (!runQuery(q, index, o, &out, &error)) _exit(4);
      printf("hits %zu read %lld", out.hits.size(), static_cast<long long>(out.textsRead));
      fflush(stdout);
      _exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.expected) << c.query.back();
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
