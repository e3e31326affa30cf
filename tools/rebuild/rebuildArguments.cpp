/*
 * Fills a RebuildArguments from the command line by giving the shared readToolArguments a table of
 * options and a callback that stores what was found. The callback answers with an error message,
 * empty when the argument was accepted.
 */
#include "rebuildArguments.h"


const char kRebuildTool[] = "wordindex-rebuild";

const char kRebuildSynopsis[] =
    "usage: wordindex-rebuild [--compact] [-C DIR | DIR]\n";

const char kRebuildHelp[] =
    "Rebuilds B-TREE_FILE, POSTINGSFILE and EXACTFILE in DIR (default: the working\n"
    "directory) from the documents of TEXTFILE, with the page size and growth factor\n"
    "of DIR/parms. The old files are replaced only once the new ones are complete.\n"
    "NAMESFILE is kept; it then records this parms, and the records of insertions\n"
    "that were interrupted are completed. A damaged NAMESFILE keeps every record\n"
    "that can be read; what cannot be kept is named, and the old file is kept as\n"
    "NAMESFILE.damaged-N. One that does not match TEXTFILE is set aside as\n"
    "NAMESFILE.stale-N, and a new one begins.\n"
    "  --compact  a new collection instead, of the live documents only: the newest\n"
    "             version of each file whose file is there, and every document\n"
    "             without a name; TEXTFILE, the index and NAMESFILE are made anew\n"
    "             and replace the old ones; the bytes and documents reclaimed are\n"
    "             printed\n"
    "Exit status: 0 rebuilt, 1 TEXTFILE cannot be rebuilt from (it does not begin\n"
    "with a document, or indexing it stopped) or the result is not sound, 2 usage\n"
    "or I/O error.\n";

ArgumentsRead readRebuildArguments(int argc, char** argv, RebuildArguments* a, std::string* error) {
  static constexpr ToolOption options[] = {
      kDirectoryOption,
      {"compact", 0, false, nullptr},
  };
  // Kept outside the callback so that it lasts from one argument to the next, for takeDirectory.
  bool dirGiven = false;
  return readToolArguments(
      argc, argv, options,
      [&](const ToolOption* o, const char* value) -> std::string {
        // An entry with a long name is taken for --compact without comparing the name, so another
        // named option in the table needs its own test here. Anything else goes to takeDirectory.
        if (o && o->name) {  // --compact
          a->compact = true;
          return "";
        }
        return takeDirectory(value, &dirGiven, &a->dir);
      },
      error);
}
