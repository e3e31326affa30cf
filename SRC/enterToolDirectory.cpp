/*
 * Turns at most one argument into an option's status, a usage error or an opened directory, the
 * current one by default.
 */
#include <cstdio>

#include "tool.h"

int enterToolDirectory(int argc, char** argv, const char* tool, const char* usage, bool exclusive,
                       std::string* where) {
  int status;
  if (argc == 2 && standardOption(argv[1], tool, usage, &status)) return status;
  // A directory named -x has to be given as ./-x.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    fputs(usage, stderr);
    return 2;
  }
  return openDatabaseDirectory(tool, argc == 2 ? argv[1] : ".", exclusive, where);
}
