// cli/: what the programs share: start-up (installLayers), their standard
// options and version, the database directory given by -C and its lock;
// the tools' command lines and usage errors are in arguments.h.
// It may include every layer below it: query/, check/, exactindex/,
// catalogue/, SRC/, platform/ and decompress/; of the layers, only the
// programs (SRC/main.cpp, tools/) include it.
#pragma once

#include <string>

#include "platform/platform.h"

// Connects the layers above SRC/ to the hooks through which the
// interactive program's operations reach them (the catalogue names each
// inserted document, dbopen refuses a half rebuild and a parms that the
// catalogue does not record); every program calls it at its start.
void installLayers();

// The project's one version, set in CMakeLists.txt.
const char* wordindexVersion();

// The interactive program's --help (the usage on standard output) and
// --version ("TOOL VERSION" on standard output): true, with *status 0,
// when `arg` is one of them. The tools read theirs with their command
// lines (arguments.h).
bool standardOption(const char* arg, const char* tool, const char* usage, int* status);

// Enters `dir` and takes its lock, shared or exclusive (wordindex takes it
// exclusively). Returns -1 to go on, with the directory's path in *where,
// or 2 after a line "TOOL: reason" on standard error. With waitSeconds > 0
// a lock held by another process is waited for, up to that long; with 0
// it is refused at once.
int openDatabaseDirectory(const char* tool, const char* dir, bool exclusive, std::string* where,
                          double waitSeconds = 0);

// The value of --wait SECONDS: a decimal number of seconds (0.5, 10), at
// most kMostWaitSeconds. False when `text` is none.
inline constexpr double kMostWaitSeconds = 1e6;
bool parseSeconds(const char* text, double* seconds);
// How long wordindex-search and wordindex-check wait for the lock by default.
inline constexpr double kDefaultWaitSeconds = 10;
