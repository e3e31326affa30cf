/*
 * Holds the texts of wordindex-check and reads its command line into CheckArguments, through an
 * option table and a callback given to readToolArguments.
 */
#include "checkArguments.h"

#include <cstring>

const char kCheckTool[] = "wordindex-check";

const char kCheckSynopsis[] = "usage: wordindex-check [--deep] [--wait SECONDS] [-C DIR | DIR]\n";

const char kCheckHelp[] =
    "Checks B-TREE_FILE, POSTINGSFILE, TEXTFILE, NAMESFILE and EXACTFILE in DIR\n"
    "(default: the working directory) with the page size and growth factor of\n"
    "DIR/parms, and changes nothing. The last document, and each whose insertion\n"
    "did not finish, is rescanned to see that every word of it is indexed; --deep\n"
    "rescans every document (and holds each catalogue record's word count to\n"
    "it). Every catalogued document's bytes are held to their content hash.\n"
    "Prints one line per problem found, then a summary. While another program\n"
    "writes the database the check waits for it to let go, up to --wait SECONDS\n"
    "(default 10; 0: give up at once).\n"
    "Exit status: 0 no problems, 1 problems found, 2 usage or I/O error.\n";

ArgumentsRead readCheckArguments(int argc, char** argv, CheckArguments* a, std::string* error) {
  static constexpr ToolOption options[] = {
      kDirectoryOption,
      {"deep", 0, false, nullptr},
      kWaitOption,
  };
  bool dirGiven = false;
  return readToolArguments(
      argc, argv, options,
      [&](const ToolOption* o, const char* value) -> std::string {
        if (o && o->name && strcmp(o->name, "deep") == 0) {
          a->deep = true;
          return "";
        }
        // Relies on --wait being the only other option in the table with a name: a named one added
        // there needs its own test above, or its value would be taken as seconds.
        if (o && o->name) return takeWait(value, &a->wait);
        // -C DIR and a bare DIR both end here and share dirGiven, so takeDirectory can tell when a
        // directory was already named.
        return takeDirectory(value, &dirGiven, &a->dir);
      },
      error);
}
