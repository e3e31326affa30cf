// wordindex-add in parts: its options (here), the directories it walks and
// opens (directories.h), the filters of a walk (filter.h), the input of
// one file, plain or compressed (input.h), and the lock taken in turns
// (turns.h); the program's main (tools/wordindex-add.cpp) runs them.
#pragma once

#include <string>
#include <vector>

#include "cli/arguments.h"

struct Options {
  std::string dir = ".";
  bool dirGiven = false;  // -C was given: a missing database may be made there
  bool recursive = false, nul = false, again = false, quiet = false, verbose = false, hidden = false;
  bool prune = false;   // listed paths that are gone: their documents removed
  bool forget = false;  // the paths name documents to remove; nothing is inserted
  std::vector<std::string> excludes, includes;  // --exclude, --include globs
  double wait = 0;        // seconds to wait for the lock at the start
  std::string from;       // empty: none
  std::vector<std::string> paths;
};

extern const char kTool[];
extern const char kSynopsis[];  // the "usage:" lines
extern const char kHelp[];      // the rest of --help

// Reads argv into *o (cli/arguments.h); a usage error's message in *error.
ArgumentsRead readOptions(int argc, char** argv, Options* o, std::string* error);

// The paths of --from: one a line, or NUL-separated; empty ones are passed
// over. False, said on standard error, when the file cannot be read.
bool readPathList(const std::string& from, bool nul, std::vector<std::string>* out);
