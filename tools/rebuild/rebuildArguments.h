// wordindex-rebuild in three parts: its arguments (here), the rebuild or
// the compaction (check/derivedFiles.h, check/compaction.h) with the check
// of its result (check/check.h), and the check's report, line by line
// (reportLines, printed as wordindex-check prints it); the program's main
// (tools/wordindex-rebuild.cpp) runs them.
#pragma once

#include <string>

#include "cli/arguments.h"

struct RebuildArguments {
  std::string dir = ".";  // -C DIR or DIR
  bool compact = false;   // a new collection of the live documents instead
};

extern const char kRebuildTool[];
extern const char kRebuildSynopsis[];  // the "usage:" line
extern const char kRebuildHelp[];      // the rest of --help

// Reads argv into *a (cli/arguments.h); a usage error's message in *error.
ArgumentsRead readRebuildArguments(int argc, char** argv, RebuildArguments* a, std::string* error);
