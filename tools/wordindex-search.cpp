// wordindex-search [-C DIR] [OPTION]... QUERY...: the documents of the
// database in DIR (default: the working directory) that match a query of
// words, prefixes and phrases, one line each in the order they were
// inserted (or by relevance). Reads the files under the shared lock and
// writes nothing. Exit status as grep's: 0 a document matched, 1 none did,
// 2 a usage error or a database that cannot be read.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue.h"
#include "check.h"
#include "ops.h"
#include "query.h"
#include "tool.h"

namespace {

const char kTool[] = "wordindex-search";

const char kUsage[] =
    "usage: wordindex-search [-C DIR] [-c | -n] [--json] [--exact] [--limit N]\n"
    "                        [--rank] [--snippet] [--color=WHEN] QUERY...\n"
    "Lists the documents of the database in DIR (default: the working directory)\n"
    "that match QUERY, one path per line in the order they were inserted; a\n"
    "document without a name is shown as #OFFSET.\n"
    "\n"
    "QUERY, all terms must hold:\n"
    "  word          the documents under the word's key\n"
    "  a OR b        either term\n"
    "  -word         not this word (also -prefix* and -\"a phrase\")\n"
    "  word*         every key that begins with these letters\n"
    "  \"two words\"   the words next to each other in this order (one argument)\n"
    "\n"
    "  -C DIR        the database directory (-CDIR would be the term \"not CDIR\")\n"
    "  -c, --count   print the number of matching documents only\n"
    "  -n, --line-number  print the matching lines as PATH:LINE:text\n"
    "  --json        one JSON object per document\n"
    "  --exact       a word must stand in the text as typed (case folded)\n"
    "  --limit N     at most N documents\n"
    "  --rank        most relevant first (BM25); with --limit N the best N\n"
    "  --snippet     one line of text around the first match under each document\n"
    "  --color=WHEN  mark the words in colour: auto (on a terminal), always, never\n"
    "  --            what follows is query terms, even when it begins with -\n"
    "                (-- -h is the term \"not h\")\n"
    "  -h, --help    this text; --version: the version\n"
    "Exit status: 0 a document matched, 1 none did, 2 usage error or damaged database.\n";

int usageError(const std::string& why) {
  fprintf(stderr, "%s: %s\n", kTool, why.c_str());
  fprintf(stderr, "Try '%s --help' for more information.\n", kTool);
  return 2;
}

int fail(const std::string& why) {
  fprintf(stderr, "%s: %s\n", kTool, why.c_str());
  return 2;
}

struct Options {
  const char* dir = ".";
  bool count = false, lines = false, json = false, exact = false, rank = false, snippet = false;
  enum class Colour { Auto, Always, Never } colour = Colour::Auto;
  size_t limit = 0;
  std::vector<std::string> terms;
};

// 1: options and terms read; 0 or 2: the status to end with.
int readArguments(int argc, char** argv, Options* o) {
  bool onlyTerms = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // A minus and letters is a term ("-word"), but for the short options.
    const bool option =
        a.size() >= 2 && a[0] == '-' && (a[1] == '-' || a == "-C" || a == "-c" || a == "-n" || a == "-h");
    if (onlyTerms || !option) {
      o->terms.push_back(a);
      continue;
    }
    int status;
    if (standardOption(argv[i], kTool, kUsage, &status)) return status;
    auto value = [&](const char* name) -> const char* {
      std::string prefix = std::string(name) + "=";
      if (a.compare(0, prefix.size(), prefix) == 0) return argv[i] + prefix.size();
      if (a == name && i + 1 < argc) return argv[++i];
      return nullptr;
    };
    if (a == "--") {
      onlyTerms = true;
    } else if (a == "-C") {
      if (i + 1 == argc) return usageError("-C needs a directory");
      o->dir = argv[++i];
    } else if (a == "-c" || a == "--count") {
      o->count = true;
    } else if (a == "-n" || a == "--line-number") {
      o->lines = true;
    } else if (a == "--json") {
      o->json = true;
    } else if (a == "--exact") {
      o->exact = true;
    } else if (a == "--rank") {
      o->rank = true;
    } else if (a == "--snippet") {
      o->snippet = true;
    } else if (a.rfind("--limit", 0) == 0 && (a == "--limit" || a[7] == '=')) {
      const char* v = value("--limit");
      char* end = nullptr;
      errno = 0;
      unsigned long long n = v && *v >= '0' && *v <= '9' ? strtoull(v, &end, 10) : 0;
      if (!v || !end || *end || errno || n == 0) return usageError("--limit needs a number of documents, at least 1");
      o->limit = static_cast<size_t>(n);
    } else if (a.rfind("--color", 0) == 0 || a.rfind("--colour", 0) == 0) {
      const char* v = a.find('=') != std::string::npos ? argv[i] + a.find('=') + 1 : nullptr;
      if (v && strcmp(v, "auto") == 0)
        o->colour = Options::Colour::Auto;
      else if (v && strcmp(v, "always") == 0)
        o->colour = Options::Colour::Always;
      else if (v && strcmp(v, "never") == 0)
        o->colour = Options::Colour::Never;
      else
        return usageError("--color takes auto, always or never, as --color=WHEN");
    } else {
      return usageError("unknown option " + a);
    }
  }
  if (o->terms.empty()) return usageError("no query given");
  if (o->count && o->lines) return usageError("-c and -n ask for different outputs; choose one");
  if (o->lines && o->snippet) return usageError("-n and --snippet both show text; choose one");
  return 1;
}

// The catalogue's answers for the output: names, lengths, and which
// documents are shown.
class Names {
 public:
  bool load(std::string* error) {
    if (!cat_.read(".", error)) return false;
    if (!cat_.stale().empty())
      fprintf(stderr, "%s: NAMESFILE does not match TEXTFILE (%s): documents are shown by offset\n", kTool,
              cat_.stale().c_str());
    for (size_t i = 0; i < cat_.offsets().size(); i++) {
      if (TEXTPTR r = cat_.replaces(i); r >= 0) replaced_.push_back(r);
      totalWords_ += cat_.words(i);
    }
    std::sort(replaced_.begin(), replaced_.end());
    return true;
  }
  // The parms recorded in the catalogue agree with those set.
  bool parmsAgree() const {
    const Catalogue& c = cat_.header();
    return !c.present || (c.pageSize == PAGESIZE && c.growthFactor == GF);
  }
  // The documents the catalogue names, ascending. Their postings are taken
  // as documents without a look at TEXTFILE; a text read still checks its TAG.
  const std::vector<TEXTPTR>& offsets() const { return cat_.offsets(); }
  bool named(TEXTPTR d) const { return cat_.find(d) >= 0; }
  // Not shown: a document a newer insertion of its path replaced, and one
  // whose insertion stopped before it committed (it may be half indexed).
  bool visible(TEXTPTR d) const {
    return !cat_.unfinished(d) && !std::binary_search(replaced_.begin(), replaced_.end(), d);
  }
  int64_t words(TEXTPTR d) const {
    ptrdiff_t r = cat_.find(d);
    return r >= 0 ? cat_.words(static_cast<size_t>(r)) : -1;
  }
  int64_t bytes(TEXTPTR d) const {
    ptrdiff_t r = cat_.find(d);
    return r >= 0 ? cat_.bytes(static_cast<size_t>(r)) : -1;
  }
  // The path as the catalogue holds it, or #OFFSET made in *scratch.
  // NAMESFILE is read in place: true, with the report, once another
  // program has shortened it.
  bool shortened(std::string* message) const { return cat_.shortened(message); }
  std::string_view name(TEXTPTR d, std::string* scratch) const {
    ptrdiff_t r = cat_.find(d);
    if (r >= 0) return cat_.path(static_cast<size_t>(r));
    scratch->assign(1, '#');
    *scratch += std::to_string(d);  // (not "#" + ...: g++ 12 warns wrongly of an overlap there)
    return *scratch;
  }
  // N and the average length for BM25: the catalogue's documents, and the
  // documents older than the catalogue counted from TEXTFILE's TAG bytes
  // before it (their lengths then come from their own text).
  RankFigures figures() const {
    RankFigures f;
    const size_t n = cat_.offsets().size();
    const Catalogue& c = cat_.header();
    f.documents = static_cast<double>(n) + static_cast<double>(documentsBefore(c.present ? c.start : fptext->size()));
    if (n > 0) f.averageLength = static_cast<double>(totalWords_) / static_cast<double>(n);
    return f;
  }

 private:
  static int64_t documentsBefore(TEXTPTR end) {
    int64_t n = 0;
    char block[64 * 1024];
    for (TEXTPTR at = 0; at < end;) {
      size_t got = fptext->readAt(at, block, static_cast<size_t>(std::min<TEXTPTR>(end - at, sizeof block)));
      if (got == 0) break;
      n += std::count(block, block + got, static_cast<char>(TAG));
      at += static_cast<TEXTPTR>(got);
    }
    return n;
  }

  CatalogueView cat_;
  std::vector<TEXTPTR> replaced_;  // documents a newer record of the same path replaces, ascending
  int64_t totalWords_ = 0;         // of the committed records
};


// The bytes of the document when the catalogue does not say.
int64_t documentBytes(const Names& names, TEXTPTR d, const DocumentText* text) {
  if (int64_t b = names.bytes(d); b >= 0) return b;
  if (text) return static_cast<int64_t>(text->text.size());
  DocumentText t;
  return readDocument(d, &t) ? static_cast<int64_t>(t.text.size()) : 0;
}

void suggest(IndexReader& index, const std::string& word) {
  std::string before, after, key = word;
  bool prefix = !key.empty() && key.back() == '*';
  if (prefix) key.pop_back();
  if (!index.neighbours(key, &before, &after)) return;
  std::string near;
  for (const std::string* k : {&before, &after})
    if (!k->empty()) near += (near.empty() ? "" : ", ") + *k;
  if (near.empty())
    fprintf(stderr, "%s: %s; the index holds no keys\n", word.c_str(), prefix ? "no key begins so" : "not indexed");
  else
    fprintf(stderr, "%s: %s; nearest key%s: %s\n", word.c_str(), prefix ? "no key begins so" : "not indexed",
            before.empty() || after.empty() ? "" : "s", near.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  // A condition under which the library ends the process (no memory, a file
  // shortened under the search) is an error of the search: status 2.
  setDieHook([](int) {
    fflush(stdout);
    _exit(2);
  });
  Options o;
  if (int status = readArguments(argc, argv, &o); status != 1) return status;
  Query query;
  std::string error;
  std::vector<std::string> notes;
  if (!parseQuery(o.terms, o.exact, &query, &error, &notes)) {
    for (const std::string& n : notes) fprintf(stderr, "%s: %s\n", kTool, n.c_str());
    return usageError(error);
  }
  for (const std::string& n : notes) fprintf(stderr, "%s: %s\n", kTool, n.c_str());

  std::string where;
  if (int status = openDatabaseDirectory(kTool, o.dir, false, &where); status >= 0) return status;
  if (!loadParms(&error)) return fail(error);
  for (auto [stream, name] : {std::pair{&fpbtree, "B-TREE_FILE"}, {&fppost, "POSTINGSFILE"}, {&fptext, "TEXTFILE"}}) {
    *stream = Stream::open(name, Stream::Mode::ReadOnly);
    if (!*stream) return fail(std::string("cannot open ") + name + ": " + strerror(errno));
    struct stat st;
    if (fstat((*stream)->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(name) + " is not a regular file");
  }
  if (fpbtree->size() < PAGESIZE)
    return fail("B-TREE_FILE holds no whole page of " + std::to_string(PAGESIZE) + " bytes: is parms the one it was made with?");
  if (fppost->size() < POSTINGS_HEADER_BYTES) return fail("POSTINGSFILE is shorter than its header");
  Names names;
  if (!names.load(&error)) return fail("NAMESFILE: " + error);
  if (!names.parmsAgree() && !recordedParmsMatch(&error)) return fail(error);

  IndexReader index;
  index.knownDocuments(&names.offsets());
  SearchOptions so;
  so.limit = o.count ? 0 : o.limit;
  so.rank = o.rank && !o.count;
  so.visible = [&](TEXTPTR d) { return names.visible(d); };
  if (so.rank) {
    so.figures = names.figures();
    so.length = [&](TEXTPTR d) { return names.words(d); };
  }
  SearchOutcome out;
  if (!runQuery(query, index, so, &out, &error)) return fail(error);
  for (const std::string& w : out.missing) suggest(index, w);

  static char buffer[1 << 16];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  if (o.count) {
    if (o.limit && out.hits.size() > o.limit) out.hits.resize(o.limit);
    if (o.json)
      printf("{\"count\":%zu}\n", out.hits.size());
    else
      printf("%zu\n", out.hits.size());
    return out.hits.empty() ? 1 : 0;
  }
  const bool colour = o.colour == Options::Colour::Always || (o.colour == Options::Colour::Auto && isatty(1));
  // TEXTFILE and NAMESFILE are read in place: what another program cut off
  // meanwhile reads as zeros, so each piece is written only once it is
  // known that neither was shortened while it was made.
  auto writeOut = [&](const std::string& piece) {
    if (fptext->shortened(&error) || names.shortened(&error)) return false;
    fwrite(piece.data(), 1, piece.size(), stdout);
    return true;
  };
  DocumentText text;
  std::string scratch;
  for (const SearchHit& h : out.hits) {
    const bool needText = o.lines || o.snippet;
    const bool found = !needText || readDocument(h.offset, &text);
    if (needText && found) cutWords(&text);
    const std::string_view name = names.name(h.offset, &scratch);
    if (!found && (fptext->shortened(&error) || names.shortened(&error))) return fail(error);
    if (!found) return fail("TEXTFILE is damaged: no document at " + std::to_string(h.offset));
    std::vector<size_t> marks = needText ? queryMarks(query, text) : std::vector<size_t>{};
    std::vector<size_t> lineNumbers;
    for (size_t m : marks)
      if (lineNumbers.empty() || lineNumbers.back() != text.words[m].line) lineNumbers.push_back(text.words[m].line);
    auto lineText = [&](size_t line) {
      // The line holding a word of that line number, without its newline.
      for (size_t m : marks) {
        if (text.words[m].line != line) continue;
        size_t s = text.text.rfind('\n', text.words[m].start);
        s = s == std::string::npos ? 0 : s + 1;
        size_t e = text.text.find('\n', text.words[m].start);
        return std::string(text.text.substr(s, (e == std::string::npos ? text.text.size() : e) - s));
      }
      return std::string();
    };
    if (o.json) {
      bool lossy = false;
      std::string obj = "{\"offset\":" + std::to_string(h.offset) + ",\"path\":";
      obj += names.named(h.offset) ? jsonString(name, &lossy) : "null";
      obj += ",\"bytes\":" + std::to_string(documentBytes(names, h.offset, needText ? &text : nullptr));
      if (o.rank) {
        char score[64];
        snprintf(score, sizeof score, "%.6g", h.score);
        obj += std::string(",\"score\":") + score;
      }
      if (o.snippet) obj += ",\"snippet\":" + jsonString(makeSnippet(text, marks, MarkStyle::Brackets));
      if (o.lines) {
        obj += ",\"lines\":[";
        for (size_t i = 0; i < lineNumbers.size(); i++)
          obj += (i ? ",{\"line\":" : "{\"line\":") + std::to_string(lineNumbers[i]) +
                 ",\"text\":" + jsonString(lineText(lineNumbers[i])) + "}";
        obj += "]";
      }
      if (lossy) {
        std::string hex;
        char b[3];
        for (unsigned char c : name) {
          snprintf(b, sizeof b, "%02x", c);
          hex += b;
        }
        obj += ",\"path_hex\":\"" + hex + "\"";
      }
      if (!writeOut(obj + "}\n")) return fail(error);
    } else if (o.lines) {
      for (size_t line : lineNumbers)
        if (!writeOut(std::string(name) + ":" + std::to_string(line) + ":" + lineText(line) + "\n")) return fail(error);
    } else {
      std::string entry = std::string(name) + "\n";
      if (o.snippet) entry += "  " + makeSnippet(text, marks, colour ? MarkStyle::Colour : MarkStyle::Brackets) + "\n";
      if (!writeOut(entry)) return fail(error);
    }
  }
  if (fptext->shortened(&error) || names.shortened(&error)) return fail(error);
  if (fflush(stdout) != 0) return fail(std::string("cannot write the results: ") + strerror(errno));
  return out.hits.empty() ? 1 : 0;
}
