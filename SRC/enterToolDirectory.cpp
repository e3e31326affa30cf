#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "check.h"
#include "ops.h"

int enterToolDirectory(int argc, char** argv, const char* tool, const char* usage, bool exclusive,
                       std::string* where) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(usage, stdout);
    return 0;
  }
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    fputs(usage, stderr);
    return 2;
  }
  const char* dir = argc == 2 ? argv[1] : ".";
  if (chdir(dir) != 0) {
    fprintf(stderr, "%s: cannot enter %s: %s\n", tool, dir, strerror(errno));
    return 2;
  }
  char cwd[4096];
  *where = getcwd(cwd, sizeof cwd) ? cwd : dir;
  if (!lockDirectory(".", exclusive)) {
    if (errno == EWOULDBLOCK)
      fprintf(stderr, "%s: the database in %s is in use by another process\n", tool, where->c_str());
    else
      fprintf(stderr, "%s: cannot lock %s: %s\n", tool, where->c_str(), strerror(errno));
    return 2;
  }
  return -1;
}
