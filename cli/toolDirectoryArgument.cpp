#include <cstdio>
#include <cstring>

#include "cli.h"

int toolDirectoryArgument(int argc, char** argv, const char* tool, const char* usage, std::string* directory) {
  int status;
  if (argc == 2 && standardOption(argv[1], tool, usage, &status)) return status;
  // "-C DIR", "-CDIR" or "DIR", at most one of them.
  const char* dir = nullptr;
  bool usageError = false;
  for (int i = 1; i < argc && !usageError; i++) {
    const char* a = argv[i];
    const char* given = nullptr;
    if (strcmp(a, "-C") == 0) {
      if (i + 1 < argc) given = argv[++i];
    } else if (strncmp(a, "-C", 2) == 0) {
      given = a + 2;
    } else if (a[0] != '-') {
      given = a;
    }
    usageError = !given || dir;
    dir = given;
  }
  if (usageError) {  // the usage's first line: the whole text is --help's
    fprintf(stderr, "%.*s\n", static_cast<int>(strcspn(usage, "\n")), usage);
    return 2;
  }
  *directory = dir ? dir : ".";
  return -1;
}
