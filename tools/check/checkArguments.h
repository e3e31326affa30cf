// wordindex-check in three parts: its arguments (here), the check
// (check/check.h), and its report, line by line (reportLines, printed as
// wordindex-rebuild prints it); the program's main
// (tools/wordindex-check.cpp) runs them.
#pragma once

#include <string>

#include "cli/arguments.h"
#include "cli/cli.h"

struct CheckArguments {
  std::string dir = ".";  // -C DIR or DIR
  bool deep = false;      // every document rescanned, not the last alone
  double wait = kDefaultWaitSeconds;
};

extern const char kCheckTool[];
extern const char kCheckSynopsis[];  // the "usage:" line
extern const char kCheckHelp[];      // the rest of --help

// Reads argv into *a (cli/arguments.h); a usage error's message in *error.
ArgumentsRead readCheckArguments(int argc, char** argv, CheckArguments* a, std::string* error);
