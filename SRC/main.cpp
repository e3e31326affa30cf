// wordindex: an interactive indexer of text files. See README.md.
#include <cstdio>
#include <string_view>

#include "ops.h"
#include "platform/stopSignals.h"
#include "cli/cli.h"

namespace {

const char kUsage[] =
    "usage: wordindex\n"
    "An interactive indexer of text files. Run it in a directory that holds a\n"
    "parms file (page size and growth factor, e.g. \"1024 2\"); it keeps the\n"
    "documents and their index in that directory's files TEXTFILE, B-TREE_FILE\n"
    "and POSTINGSFILE, and the documents' names in NAMESFILE, and reads its\n"
    "commands (i, s, S, C, T, p, x, ...) from standard input, printing a menu\n"
    "before each.\n"
    "Companion programs: wordindex-add inserts files and directories by name,\n"
    "wordindex-search answers queries, wordindex-check [DIR] checks the files,\n"
    "wordindex-rebuild [DIR] rebuilds the index from TEXTFILE.\n"
    "Options: --help, --version. See man wordindex.\n";

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  // Comes before dbopen because the hooks are consulted there and on insertion: with none set,
  // nothing more is refused and documents go in without names.
  installLayers();
  // Arguments are answered before any file is opened: --help and --version
  // on standard output, anything else is a usage error.
  if (argc > 1) {
    // An option counts only when it stands alone: `--help x` makes argc 3, so it falls through to
    // the usage line and status 2.
    const std::string_view arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      printf("wordindex %s\n", wordindexVersion());
      return 0;
    }
    fputs("usage: wordindex [--help | --version] (commands are read from standard input)\n", stderr);
    return 2;
  }
  catchStopSignals();
  // Static because stdout still uses the buffer when exit flushes it, after main has returned.
  static char outbuf[64 * 1024];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  // The page size and growth factor must be set before dbopen, which may create files that depend
  // on them.
  setparms();
  dbopen();
  commandLoop();
  dbclose();
  // Tested after dbclose, so that a stop signal ends the process only once the database is closed.
  if (int sig = stopSignal()) endWithSignal(sig);
  return 0;
}
