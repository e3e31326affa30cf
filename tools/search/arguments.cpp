/*
 * Reads the command line of wordindex-search into a SearchArguments. readArguments walks argv
 * once, putting query terms aside and looking up each option in kOptions, by findLong or
 * findLetter. The row found says whether a value must be fetched, and its apply function stores
 * the result or refuses the value with a message. The walk ends at the first error, --help or
 * --version; the checks that concern the whole command line come after it. form() then settles
 * which of the output flags counts.
 */
#include "arguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/cli.h"

const char kSearchTool[] = "wordindex-search";

const char kSearchSynopsis[] =
    "usage: wordindex-search [-C DIR] [-c | -l | -n | -q] [--json] [--key] [--limit N]\n"
    "                        [--rank] [--snippet] [--color[=WHEN]] [--wait SECONDS] QUERY...\n";

const char kSearchHelp[] =
    "Lists the documents of the database in DIR (default: the working directory)\n"
    "that hold QUERY, one path per line in the order they were inserted; a\n"
    "document without a name is shown as #OFFSET.\n"
    "\n"
    "QUERY, all terms must hold:\n"
    "  word          the documents that hold this word (in any case)\n"
    "  word*         a word that begins with these letters\n"
    "  \"two words\"   the words next to each other in this order (one argument)\n"
    "  a OR b        either term; a AND b: both (as a b)\n"
    "  NOT word      not this word; also -word after -- or inside a query\n"
    "                argument ('free software -\"public domain\"')\n"
    "  ( ... )       grouping; AND, OR, NOT in capitals only (in lower case\n"
    "                they are words)\n"
    "\n"
    "  -C DIR        the database directory\n"
    "  -c, --count   print the number of matching documents only\n"
    "  -l, --files-with-matches  print their paths (the default)\n"
    "  -n, --line-number  print the matching lines as PATH:LINE:text\n"
    "  -q, --quiet, --silent  print nothing; the exit status tells\n"
    "                (-q wins over -l, -l over -c, -c over -n, as in grep)\n"
    "  -i, --ignore-case, -w, --word-regexp  accepted, as in grep: case is\n"
    "                always folded, words are whole\n"
    "  --json        one JSON object per document\n"
    "  --key         match words by their index key, as the interactive S does:\n"
    "                a word of 8 letters or more also finds the other words of\n"
    "                its first seven letters and the group of its eighth\n"
    "  --exact       whole words (the default)\n"
    "  --limit N     at most N documents\n"
    "  --rank        most relevant first (BM25); with --limit N the best N\n"
    "  --snippet     one line of text around the first match under each document\n"
    "  --color[=WHEN], --colour[=WHEN]  colour paths, line numbers and matches\n"
    "                as grep does: auto (on a terminal; --color alone), always,\n"
    "                never\n"
    "  --wait SECONDS  while another program writes the database, wait up to\n"
    "                this long for it to let go (default 10; 0: give up at once)\n"
    "  --            what follows is query terms, even when it begins with -\n"
    "  -h, --help    this text; --version: the version\n"
    "Every argument before -- that begins with - is an option (an unknown one is\n"
    "an error); short options bundle (-cn is -c -n).\n"
    "Exit status: 0 a document matched, 1 none did, 2 usage error or damaged database.\n";

namespace {

// How an option uses a value: none, the next argument (or the rest of a
// bundle, or after = in the long form), or only after = (--color=WHEN).
enum class Value { None, Required, Optional };

// A row of the option table. findLong also compares apply to see whether two names mean one
// option, so spellings that share a beginning need the same function, not two that do alike.
struct Option {
  char letter;       // 0: long form only
  const char* name;  // the long form without --; null: a letter only
  Value value;
  // Sets what the option asks for; false with *error when its value is
  // refused. `v` is null when the option has no value.
  bool (*apply)(SearchArguments* a, const char* v, std::string* error);
};

// The first character must be a digit because strtoull would skip blanks and take a sign, turning
// -1 into a huge number. Without a digit, end stays null and the value is refused. So are 10x (end
// stops at x), 0, and a number too large, for which strtoull sets errno.
bool setLimit(SearchArguments* a, const char* v, std::string* error) {
  char* end = nullptr;
  errno = 0;
  unsigned long long n = *v >= '0' && *v <= '9' ? strtoull(v, &end, 10) : 0;
  if (!end || *end || errno || n == 0) {
    *error = "--limit needs a number of documents, at least 1";
    return false;
  }
  a->limit = static_cast<size_t>(n);
  return true;
}

// takeWait answers with a message, empty when the value was accepted, so *error is overwritten in
// both cases.
bool setWait(SearchArguments* a, const char* v, std::string* error) {
  *error = takeWait(v, &a->wait);
  return error->empty();
}

// v is null only when no = was typed. In --color always the second word is therefore a query term,
// while --color= gives an empty string, which is refused.
bool setColour(SearchArguments* a, const char* v, std::string* error) {
  if (!v || strcmp(v, "auto") == 0) {  // --color alone is auto, as in grep
    a->colour = SearchArguments::Colour::Auto;
  } else if (strcmp(v, "always") == 0) {
    a->colour = SearchArguments::Colour::Always;
  } else if (strcmp(v, "never") == 0) {
    a->colour = SearchArguments::Colour::Never;
  } else {
    *error = "--color takes auto, always or never, as --color=WHEN";
    return false;
  }
  return true;
}

// -h and --help, --version: answered by the caller.
bool noOp(SearchArguments*, const char*, std::string*) { return true; }

// The flag setters return the value of their assignment, true, which readArguments takes as
// success. A letter may stand in one row only, as findLetter stops at the first; the order of the
// rows otherwise shows only in the list of an ambiguous name.
const Option kOptions[] = {
    {'C', nullptr, Value::Required, [](SearchArguments* a, const char* v, std::string*) { a->dir = v; return true; }},
    {'c', "count", Value::None, [](SearchArguments* a, const char*, std::string*) { return a->count = true; }},
    {'n', "line-number", Value::None, [](SearchArguments* a, const char*, std::string*) { return a->lines = true; }},
    {'l', "files-with-matches", Value::None, [](SearchArguments* a, const char*, std::string*) { return a->paths = true; }},
    {'q', "quiet", Value::None, [](SearchArguments* a, const char*, std::string*) { return a->quiet = true; }},
    {0, "silent", Value::None, [](SearchArguments* a, const char*, std::string*) { return a->quiet = true; }},
    // Case is always folded: -i changes nothing.
    {'i', "ignore-case", Value::None, noOp},
    // Whole words, the default; --exact is its older name.
    {'w', "word-regexp", Value::None,
     [](SearchArguments* a, const char*, std::string*) {
       a->rule = MatchRule::Words;
       return true;
     }},
    {0, "exact", Value::None,
     [](SearchArguments* a, const char*, std::string*) {
       a->rule = MatchRule::Words;
       return true;
     }},
    {0, "key", Value::None,
     [](SearchArguments* a, const char*, std::string*) {
       a->rule = MatchRule::Keys;
       return true;
     }},
    {0, "json", Value::None, [](SearchArguments* a, const char*, std::string*) { return a->json = true; }},
    {0, "limit", Value::Required, setLimit},
    {0, "wait", Value::Required, setWait},
    {0, "rank", Value::None, [](SearchArguments* a, const char*, std::string*) { return a->rank = true; }},
    {0, "snippet", Value::None, [](SearchArguments* a, const char*, std::string*) { return a->snippet = true; }},
    {0, "color", Value::Optional, setColour},
    {0, "colour", Value::Optional, setColour},
    {'h', "help", Value::None, noOp},
    {0, "version", Value::None, noOp},
};

// Ends each message about an unknown option, since a term such as -word is read as an option
// before --.
const char kHint[] = "; to exclude a word write NOT word, or -word after -- or inside a query argument";

// Help and version share noOp with -i, so they are told apart by letter and name, not by apply.
bool isHelp(const Option& o) { return o.letter == 'h'; }
bool isVersion(const Option& o) { return o.name && strcmp(o.name, "version") == 0; }

// The option of a long name as typed: the name itself, or the one option
// it begins (an abbreviation, as getopt_long takes them; --colo stands for
// both spellings of one option).
const Option* findLong(std::string_view name, std::string* error) {
  std::vector<const Option*> begun;
  for (const Option& o : kOptions) {
    if (!o.name) continue;
    // A full name wins at once, even if other names begin with it.
    if (name == o.name) return &o;
    if (std::string_view(o.name).starts_with(name)) begun.push_back(&o);
  }
  // Several names are still one option when they share apply: --colo begins color and colour, both
  // setColour, and is accepted. --li begins line-number and limit, whose functions differ, and is
  // ambiguous.
  bool one = !begun.empty();
  for (const Option* o : begun) one = one && o->apply == begun[0]->apply;
  if (one) return begun[0];
  if (begun.empty()) {
    *error = "unknown option --" + std::string(name) + kHint;
  } else {
    *error = "option --" + std::string(name) + " is ambiguous:";
    for (const Option* o : begun) *error += " --" + std::string(o->name);
  }
  return nullptr;
}

// Rows without a letter hold 0, which c cannot be, since a string in argv ends at its first zero
// byte.
const Option* findLetter(char c) {
  for (const Option& o : kOptions)
    if (o.letter == c) return &o;
  return nullptr;
}

}  // namespace

// The order of the tests is the precedence: -c with -n gives Count, and --snippet counts only when
// none of the four flags above it is set.
OutputForm SearchArguments::form() const {
  if (quiet) return OutputForm::Quiet;
  if (paths) return OutputForm::Paths;
  if (count) return OutputForm::Count;
  if (lines) return OutputForm::Lines;
  if (snippet) return OutputForm::Snippets;
  return OutputForm::Paths;
}

// Arguments take effect from left to right, so --help --limit 0 answers the help, while --limit 0
// --help is a usage error. On any result but Run, *args may be partly filled.
ArgumentsRead readArguments(int argc, char** argv, SearchArguments* args, std::string* error) {
  bool onlyQuery = false;
  error->clear();
  // --help and --version are answered where they stand, as in the other
  // programs.
  ArgumentsRead answer = ArgumentsRead::Run;
  auto use = [&](const Option& o, const char* v) {
    if (isHelp(o)) answer = ArgumentsRead::Help;
    if (isVersion(o)) answer = ArgumentsRead::Version;
    return o.apply(args, v, error);
  };
  for (int i = 1; i < argc; i++) {
    const std::string_view a = argv[i];
    // Emptiness is tested before a[0] is looked at. An empty argument becomes a query term, and so
    // does a second --, because onlyQuery is set by then.
    if (onlyQuery || a.empty() || a[0] != '-') {
      args->query.emplace_back(a);
      continue;
    }
    if (a == "--") {
      onlyQuery = true;
      continue;
    }
    if (a.substr(0, 2) == "--") {
      const size_t eq = a.find('=');
      // For --limit=5, eq is 7, so the name is the 5 characters from position 2 and the value
      // starts at position 8.
      const std::string_view name = a.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
      const Option* o = findLong(name, error);
      if (!o) return ArgumentsRead::UsageError;
      // Points into argv itself, so the value ends in a zero byte as apply expects. With nothing
      // after =, v is empty but not null, so --json= is refused too.
      const char* v = eq == std::string_view::npos ? nullptr : argv[i] + eq + 1;
      if (o->value == Value::None && v) {
        *error = "--" + std::string(o->name) + " takes no value";
        return ArgumentsRead::UsageError;
      }
      if (o->value == Value::Required && !v) {
        if (i + 1 == argc) {
          *error = "--" + std::string(o->name) + " needs a value";
          if (o->apply == setLimit) *error = "--limit needs a number of documents, at least 1";
          return ArgumentsRead::UsageError;
        }
        // The next argument is the value whatever it begins with: --limit --json hands --json to
        // setLimit, which refuses it.
        v = argv[++i];
      }
      if (!use(*o, v)) return ArgumentsRead::UsageError;
      if (answer != ArgumentsRead::Run) return answer;
      continue;
    }
    // Short options, bundled as getopt bundles them: -cn is -c -n; an
    // option with a value takes the rest of the argument, or the next one.
    if (a.size() == 1) {
      *error = std::string("unknown option -") + kHint;
      // A lone - must be refused here; the loop below would run no turn for it and drop it without
      // a word.
      return ArgumentsRead::UsageError;
    }
    for (size_t k = 1; k < a.size(); k++) {
      const Option* o = findLetter(a[k]);
      if (!o) {
        *error = std::string("unknown option -") + a[k];
        if (a.size() > 2) *error += " (in " + std::string(a) + ")";
        *error += kHint;
        return ArgumentsRead::UsageError;
      }
      const char* v = nullptr;
      // In -nC DIR, n is set first and C takes the next argument; in -Cdb, k is 1 and the value is
      // db, from position 2.
      if (o->value == Value::Required) {
        if (k + 1 < a.size()) {
          v = argv[i] + k + 1;
        } else if (i + 1 < argc) {
          v = argv[++i];
        } else {
          *error = std::string("-") + a[k] + " needs a directory";
          return ArgumentsRead::UsageError;
        }
      }
      if (!use(*o, v)) return ArgumentsRead::UsageError;
      if (answer != ArgumentsRead::Run) return answer;
      // The value used up the rest of this argument or the next one; going on would read the
      // letters of db in -Cdb as options.
      if (v) break;
    }
  }
  // Tested after the walk, so --help and --version need no query.
  if (args->query.empty()) {
    *error = "no query given";
    return ArgumentsRead::UsageError;
  }
  // Asks form(), not the flag: with -q, -l or -c the lines are not the form chosen, and --snippet
  // beside -n is let pass.
  if (args->form() == OutputForm::Lines && args->snippet) {
    *error = "-n and --snippet both show text; choose one";
    return ArgumentsRead::UsageError;
  }
  return ArgumentsRead::Run;
}
