// cli/: what the programs share: start-up (installLayers), the version,
// and the one opening of a database for the tools
// (enterDatabase: the directory given by -C, its lock, parms, the files of a
// writer), which returns a Status and prints nothing: the program says
// why. The tools' command lines and usage errors are read in arguments.h,
// which prints nothing either. Nothing in cli/ prints or ends the process.
// It may include every layer below it: query/, check/, exactindex/,
// catalogue/, SRC/, platform/ and decompress/; of the layers, only the
// programs (SRC/main.cpp, tools/) include it.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/status.h"

// What installLayers connects. Every program keeps all of it; a fuzz
// target keeps no EXACTFILE: it starts a database anew for each input in
// one process, while the writer keeps its view of the file between
// insertions.
struct Layers {
  bool exactIndex = true;
};

// Connects the layers above SRC/ to the hooks through which the
// interactive program's operations reach them (the catalogue names each
// inserted document, EXACTFILE takes its words, dbopen refuses a half
// rebuild and a parms that the catalogue does not record); every program
// calls it at its start.
void installLayers(Layers layers = {});

// The project's one version, set in CMakeLists.txt.
const char* wordindexVersion();

// How a tool opens its database directory (enterDatabase).
enum class DatabaseFiles { None, Read, Write };
struct DatabaseOpening {
  std::string dir = ".";
  bool write = false;      // the lock exclusive (wordindex takes it so), else shared
  double waitSeconds = 0;  // > 0: a lock held by another process is waited for, up to that long
  // Run once the lock is held, before parms is read (wordindex-add makes a
  // new database's parms); a failure ends the opening.
  std::function<Status(const std::string& where)> beforeParms;
  // The files: none (the tool opens what it reads or makes itself; parms is
  // read), for reading (wordindex-search: the three files, each a regular
  // file, refused when too short for their parms, and a half rebuild
  // refused first), or for writing (wordindex-add: opened as dbopen opens
  // them, those missing made with dbopen's bytes, after its refusals and
  // the writer's own, a NAMESFILE whose header cannot be read or that
  // records another parms; nothing printed).
  DatabaseFiles files = DatabaseFiles::None;
};
struct OpenedDatabase {
  std::string where;  // the directory's path
  std::string said;   // what dbopen would have printed about the files it made
  // The failure is one of the lines dbopen itself prints (a half rebuild, an
  // index lost beside TEXTFILE's documents, a file it cannot open or make),
  // which wordindex-add has always said without its name.
  bool dbopenLine = false;
};

// The one opening of a database for the tools: enters the directory, takes
// its lock once, reads parms once and, for a writer, opens the files once.
// It points the operations' message stream (die.h) at standard error. The
// failure's message() is the line the tool prints after "TOOL: ".
Status enterDatabase(const DatabaseOpening& how, OpenedDatabase* opened);
// The writer's part of it, in the directory entered and locked: parms, the
// refusals, the files (wordindex-add opens them again so when another
// process wrote between its turns). A NAMESFILE whose header cannot be
// read is refused too: the insertions would make no record. NAMESFILE is
// opened here once (CatalogueWriter::openFile), and the catalogue writer
// reads and writes that file.
Status openDatabaseForWriting(OpenedDatabase* opened);

// The value of --wait SECONDS: a decimal number of seconds (0.5, 10), at
// most kMostWaitSeconds. False when `text` is none.
inline constexpr double kMostWaitSeconds = 1e6;
bool parseSeconds(const char* text, double* seconds);
// How long wordindex-search and wordindex-check wait for the lock by default.
inline constexpr double kDefaultWaitSeconds = 10;
