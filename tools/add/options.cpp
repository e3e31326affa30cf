#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "cli/cli.h"

const char kTool[] = "wordindex-add";

const char kUsage[] =
    "usage: wordindex-add [-C DIR] [-r] [--hidden] [--exclude GLOB] [--include GLOB]\n"
    "                     [--from FILE] [-0] [--again] [--prune] [-q] [-v] [--wait SECONDS]\n"
    "                     PATH...\n"
    "       wordindex-add [-C DIR] [-r] --forget PATH...\n"
    "Inserts each file into the database in DIR (default: the working directory),\n"
    "as the command i of wordindex does, and records its name in NAMESFILE.\n"
    "  -C DIR       the database directory, with its parms; a directory without\n"
    "               parms and without database files (or none yet) is made a new\n"
    "               database with the parms 1024 2\n"
    "  -r           go into directories (names in byte order, depth first;\n"
    "               symbolic links and special files inside are passed over)\n"
    "  --hidden     in a tree, also names that begin with . and the folders of\n"
    "               version control (.git, .hg, .svn, .bzr, CVS, _darcs)\n"
    "  --exclude GLOB  in a tree, pass over the files and folders GLOB matches\n"
    "  --include GLOB  in a tree, only the files GLOB matches (folders are gone\n"
    "               into unless excluded); both may be given many times. A GLOB\n"
    "               is matched against the base name and against the path below\n"
    "               the tree given; * and ? also match a /\n"
    "  --from FILE  read further paths from FILE (- for standard input), one a line\n"
    "  -0           the paths of --from are separated by NUL bytes (alone: --from -)\n"
    "  --again      insert files that are catalogued unchanged as well\n"
    "  --prune      a path given (or in --from) that is gone: its document, or\n"
    "               those below it, are removed from the collection\n"
    "  --forget     remove the documents of the paths given (with -r, also those\n"
    "               below them), whether their files exist or not; insert nothing\n"
    "  -q           no summary line\n"
    "  -v           name each file skipped as not text, with the reason\n"
    "  --wait SECONDS  wait up to this long for a database in use to be free\n"
    "               (default 0: refused at once)\n"
    "  --           the arguments that follow are paths, even when they begin with -\n"
    "  -h, --help   this text; --version: the version\n"
    "Files compressed with gzip, xz or bzip2 (known by their first bytes) are\n"
    "inserted as their decompressed text, up to 256 MiB each, under their own name.\n"
    "A file that is not text (a NUL byte or the byte 22 in it, or in its\n"
    "decompressed text) is skipped and counted in the summary. Refused, with the\n"
    "reason, and the run goes on: a file that is missing, unreadable, not a regular\n"
    "file, one of the database files, replaced since it was found, or compressed\n"
    "data that is damaged. A file is copied up to the size it had when it was\n"
    "opened. A file catalogued with the same path, size and modification time is\n"
    "unchanged, and so is one whose time alone changed when its bytes have the\n"
    "content hash recorded (the new time is recorded); a changed one is inserted\n"
    "again and replaces its older version.\n"
    "After the walk of -r, a catalogued file below the directory that is no longer\n"
    "a file there is removed: the search lists it no more.\n"
    "Paths are relative to the directory the program starts in. The database is\n"
    "written in batches of about 0.1 s, its lock let go between them, so that a\n"
    "search may run meanwhile; the files are synced to the disk before the end,\n"
    "and every few seconds of a long run.\n"
    "Exit status: 0 every path inserted, unchanged or skipped, 1 some refused, 2\n"
    "usage error, or the database cannot be opened or written.\n";

namespace {

int usageError(const std::string& why) {
  fprintf(stderr, "%s: %s\n%s", kTool, why.c_str(), kUsage);
  return 2;
}

}  // namespace

int parseOptions(int argc, char** argv, Options* o) {
  bool fromGiven = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    int status;
    if (standardOption(argv[i], kTool, kUsage, &status)) return status;
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    // --NAME VALUE or --NAME=VALUE into *out: 1 taken, 0 not this option, -1 no value.
    auto longValue = [&](const char* name, std::string* out) {
      const std::string eq = std::string(name) + "=";
      if (a == name) return value(out) ? 1 : -1;
      if (!a.starts_with(eq)) return 0;
      *out = a.substr(eq.size());
      return 1;
    };
    std::string v;
    int got;
    if (a == "--") {
      for (i++; i < argc; i++) o->paths.push_back(argv[i]);
    } else if (a == "-C") {
      if (!value(&o->dir)) return usageError("-C needs a directory");
      o->dirGiven = true;
    } else if (a.starts_with("-C") && a.size() > 2) {
      o->dir = a.substr(2);
      o->dirGiven = true;
    } else if ((got = longValue("--from", &o->from)) != 0) {
      if (got < 0) return usageError("--from needs a file");
      fromGiven = true;
    } else if ((got = longValue("--exclude", &v)) != 0) {
      if (got < 0 || v.empty()) return usageError("--exclude needs a pattern");
      o->excludes.push_back(v);
    } else if ((got = longValue("--include", &v)) != 0) {
      if (got < 0 || v.empty()) return usageError("--include needs a pattern");
      o->includes.push_back(v);
    } else if ((got = longValue("--wait", &v)) != 0) {
      if (got < 0 || !parseSeconds(v.c_str(), &o->wait)) return usageError("--wait needs a number of seconds");
    } else if (a == "--again") {
      o->again = true;
    } else if (a == "--hidden") {
      o->hidden = true;
    } else if (a == "--prune") {
      o->prune = true;
    } else if (a == "--forget") {
      o->forget = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find_first_not_of("rq0v", 1) == std::string::npos) {
      for (char c : a.substr(1)) (c == 'r' ? o->recursive : c == 'q' ? o->quiet : c == 'v' ? o->verbose : o->nul) = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option " + a);
    } else {
      o->paths.push_back(a);
    }
  }
  if (o->nul && !fromGiven) {
    o->from.assign(1, '-');
    fromGiven = true;
  }
  if (fromGiven && o->from.empty()) return usageError("--from needs a file");
  if (o->forget && (o->again || o->prune)) return usageError("--forget inserts nothing: no --again or --prune with it");
  if (o->paths.empty() && !fromGiven) return usageError("no path given");
  return -1;
}

// A line that holds a NUL is kept as it is, to be refused by name.
bool readPathList(const std::string& from, bool nul, std::vector<std::string>* out) {
  int fd = from == "-" ? 0 : open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "%s: cannot open %s: %s\n", kTool, from.c_str(), strerror(errno));
    return false;
  }
  std::string all;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fprintf(stderr, "%s: cannot read %s: %s\n", kTool, from == "-" ? "standard input" : from.c_str(),
              strerror(errno));
      if (fd != 0) close(fd);
      return false;
    }
    if (n == 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  if (fd != 0) close(fd);
  const char sep = nul ? '\0' : '\n';
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find(sep, at);
    if (end == std::string::npos) end = all.size();
    if (end > at) out->push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return true;
}
