// wordindex-search in three parts: its arguments (here), the query engine
// (query/), and one printer per output form (printer.h); the program's
// main wires them and decides the exit status. This part reads the
// command line with a table of options of its own: query terms may begin
// with a minus, so every argument before -- that begins with one is an
// option, and an unknown one is a usage error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "query/query.h"
#include "cli/arguments.h"
#include "cli/cli.h"

// What the results look like; when several are asked for, the one
// earliest here wins, as in grep (-q over -l over -c over -n).
enum class OutputForm { Quiet, Paths, Count, Lines, Snippets };

struct SearchArguments {
  std::string dir = ".";
  bool quiet = false, paths = false, count = false, lines = false, snippet = false;
  bool json = false, rank = false;
  MatchRule rule = MatchRule::Words;
  enum class Colour { Auto, Always, Never } colour = Colour::Auto;
  size_t limit = 0;  // 0: no limit
  double wait = kDefaultWaitSeconds;  // seconds to wait for the lock (--wait); 0: refused at once
  std::vector<std::string> query;

  OutputForm form() const;
};

extern const char kSearchTool[];
extern const char kSearchSynopsis[];  // the "usage:" lines
extern const char kSearchHelp[];      // the rest of --help

// Reads argv[1..argc-1] (ArgumentsRead: cli/arguments.h). On UsageError,
// *error holds the one line that says why.
ArgumentsRead readArguments(int argc, char** argv, SearchArguments* args, std::string* error);
