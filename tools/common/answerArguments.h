// What every tool prints about its command line, alike: the usage error,
// the answers to --help and --version. Linked into each tool.
#pragma once

#include <string>

#include "cli/arguments.h"

// A usage error on standard error: "TOOL: MESSAGE", the synopsis (the
// help's "usage:" lines) and where the help is. Returns 2.
int reportUsageError(const char* tool, const char* synopsis, const std::string& message);

// What a tool's main does with what its arguments' reader found: -1 to
// run; else the status, after the usage error (reportUsageError) or the
// answer to --help (the synopsis and the help) or --version ("TOOL
// VERSION") on standard output; 2, said on standard error, when standard
// output cannot take it.
int answerArguments(ArgumentsRead read, const std::string& error, const char* tool, const char* synopsis,
                    const char* help);
