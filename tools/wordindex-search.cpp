// wordindex-search [-C DIR] [OPTION]... QUERY...: the documents of the
// database in DIR (default: the working directory) that match a query of
// words, prefixes and phrases, one line each in the order they were
// inserted (or by relevance). Reads the files under the shared lock and
// writes nothing. Exit status as grep's: 0 a document matched, 1 none did,
// 2 a usage error or a database that cannot be read.
//
// The program in three parts: its arguments (search/arguments.h), the
// query engine (query/), one printer per output form (search/printer.h);
// main wires them and decides the status.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "search/arguments.h"
#include "catalogue/catalogue.h"
#include "check/check.h"
#include "search/names.h"
#include "ops.h"
#include "search/printer.h"
#include "query/query.h"
#include "cli/cli.h"
#include "common/answerArguments.h"

namespace {

int fail(const std::string& why) {
  fprintf(stderr, "%s: %s\n", kSearchTool, why.c_str());
  return 2;
}

// "Did you mean" on standard error: for a word without a key, the keys next
// to it (found in the index, while it may still be read: nearKeys); for one
// whose key holds other words only, those words.
std::vector<std::string> nearKeys(IndexReader& index, const SearchOutcome& out) {
  std::vector<std::string> lines;
  for (const std::string& word : out.missing) {
    std::string before, after, key = word;
    bool prefix = !key.empty() && key.back() == '*';
    if (prefix) key.pop_back();
    if (!index.neighbours(key, &before, &after)) continue;
    std::string near;
    for (const std::string* k : {&before, &after})
      if (!k->empty()) near += (near.empty() ? "" : ", ") + *k;
    if (near.empty())
      lines.push_back(word + ": " + (prefix ? "no key begins so" : "not indexed") + "; the index holds no keys");
    else
      lines.push_back(word + ": " + (prefix ? "no key begins so" : "not indexed") + "; nearest key" +
                      (before.empty() || after.empty() ? "" : "s") + ": " + near);
  }
  return lines;
}

void suggest(const std::vector<std::string>& near, const SearchOutcome& out) {
  for (const std::string& line : near) fprintf(stderr, "%s\n", line.c_str());
  for (const AbsentWord& a : out.absent) {
    std::string words;
    for (const std::string& w : a.keyWords) words += (words.empty() ? "" : ", ") + w;
    const bool prefix = a.typed.back() == '*';
    fprintf(stderr, "%s: %s%s%s\n", a.typed.c_str(), prefix ? "no word in the documents begins so" : "in no document",
            words.empty() ? "" : "; words of the same key: ", words.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  installLayers();
  SearchArguments args;
  std::string error;
  if (int status = answerArguments(readArguments(argc, argv, &args, &error), error, kSearchTool, kSearchSynopsis,
                                   kSearchHelp);
      status >= 0)
    return status;
  Query query;
  std::vector<std::string> notes;
  const bool parsed = parseQuery(args.query, args.rule, &query, &error, &notes);
  for (const std::string& n : notes) fprintf(stderr, "%s: %s\n", kSearchTool, n.c_str());
  if (!parsed) return reportUsageError(kSearchTool, kSearchSynopsis, error);

  DatabaseOpening how;
  how.dir = args.dir;
  how.waitSeconds = args.wait;
  how.files = DatabaseFiles::Read;
  OpenedDatabase db;
  if (Status s = enterDatabase(how, &db); !s) return fail(s.message());
  DocumentNames names;
  if (!names.load(&error)) return fail("NAMESFILE: " + error);
  if (!names.stale().empty())
    fprintf(stderr, "%s: NAMESFILE does not match TEXTFILE (%s): documents are shown by offset\n", kSearchTool,
            names.stale().c_str());
  if (!names.parmsAgree() && !recordedParmsMatch(&error)) return fail(error);

  // EXACTFILE, when it is there and belongs to this TEXTFILE: a damaged
  // one is an error; one of another TEXTFILE (removed or replaced since) is
  // not used.
  ExactReader exact;
  if (!exact.open(".", &error)) return fail(error);
  bool useExact = exact.present();
  if (useExact && !exact.matchesText(*fptext)) {
    fprintf(stderr, "%s: EXACTFILE does not match TEXTFILE; the text is read instead "
                    "(wordindex-rebuild makes EXACTFILE anew)\n", kSearchTool);
    useExact = false;
  }

  const OutputForm form = args.form();
  IndexReader index;
  index.knownDocuments(&names.offsets());
  SearchOptions so;
  so.limit = form == OutputForm::Quiet ? 1 : args.limit;
  so.rank = args.rank && form != OutputForm::Quiet && form != OutputForm::Count;
  so.visible = [&](TEXTPTR d) { return names.visible(d); };
  so.exact = useExact ? &exact : nullptr;
  so.exactComplete = useExact && exact.complete(fptext->size());
  if (so.rank) {
    if (!names.figures(&so.figures, &error)) return fail(error);
    so.length = [&](TEXTPTR d) { return names.words(d); };
  }
  SearchOutcome out;
  // Once the index is read, the lock goes: what is left to read (the texts,
  // the catalogue as it was read) no writer changes, and a wordindex-add
  // waiting for its next batch goes on meanwhile. EXACTFILE is read on to
  // the last line printed (phrases, ranks, counts), and a writer changes it
  // in place (a list that outgrows its record moves, and the record is
  // used again): with it the lock is held until the output is written.
  std::vector<std::string> near;
  so.indexRead = [&] {
    near = nearKeys(index, out);
    if (!so.exact) unlockDirectory();
  };
  if (!runQuery(query, index, so, &out, &error) || exact.shortened(&error)) return fail(error);
  suggest(near, out);
  if (const int64_t n = useExact ? out.notInExact : out.textsRead; n > 0)
    fprintf(stderr, "%s: %lld document%s not in EXACTFILE (inserted before it existed, or while it could not be "
                    "written): %s text was read (wordindex-rebuild adds them)\n",
            kSearchTool, static_cast<long long>(n), n == 1 ? " is" : "s are", n == 1 ? "its" : "their");

  static char buffer[1 << 16];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  Output output(names);
  PrintSettings settings{query, names, output};
  settings.colour = args.colour == SearchArguments::Colour::Always ||
                    (args.colour == SearchArguments::Colour::Auto && isatty(1) && !args.json);
  settings.rank = so.rank;
  settings.lines = form == OutputForm::Lines;
  settings.snippet = form == OutputForm::Snippets;
  MatchCounts counts(query, so.exact, out.answers);
  if (so.exact) settings.counts = &counts;
  std::unique_ptr<Printer> printer;
  switch (form) {
    case OutputForm::Quiet:
      break;
    case OutputForm::Count:
      printer = countPrinter(settings, args.json);
      break;
    case OutputForm::Paths:
      printer = args.json ? jsonPrinter(settings) : pathsPrinter(settings);
      break;
    case OutputForm::Lines:
      printer = args.json ? jsonPrinter(settings) : linesPrinter(settings);
      break;
    case OutputForm::Snippets:
      printer = args.json ? jsonPrinter(settings) : snippetsPrinter(settings);
      break;
  }
  if (printer) {
    for (const SearchHit& h : out.hits)
      if (!printer->document(h)) return fail(output.error());
    if (!printer->finish(out.hits.size())) return fail(output.error());
  }
  if (fptext->shortened(&error) || names.shortened(&error) || exact.shortened(&error)) return fail(error);
  if (fflush(stdout) != 0) return fail(std::string("cannot write the results: ") + strerror(errno));
  return out.hits.empty() ? 1 : 0;
}
