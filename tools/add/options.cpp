/*
 * Holds the texts of wordindex-add, reads its command line into Options and splits the list named
 * by --from into paths. readOptions hands each argument to take through readToolArguments, and
 * checks combinations only when all are read, so the order of the options does not matter. It
 * records the list's name without opening it; readPathList does that in a separate call, with the
 * from and nul settled here.
 */
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "cli/arguments.h"
#include "cli/cli.h"

const char kTool[] = "wordindex-add";

// Kept in step with kOptions by hand, like the help below: an option added to the table does not
// show up in either by itself.
const char kSynopsis[] =
    "usage: wordindex-add [-C DIR] [-r] [--hidden] [--exclude GLOB] [--include GLOB]\n"
    "                     [--from FILE] [-0] [--again] [--prune] [-q] [-v] [--wait SECONDS]\n"
    "                     PATH...\n"
    "       wordindex-add [-C DIR] [-r] --forget PATH...\n";

// The limit of 256 MiB named in this text is kMostDecompressedBytes in input.h; a change there has
// to be repeated here.
const char kHelp[] =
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

// Each entry gives the long name, the letter, whether a value follows, and the message for a
// missing value. An entry with a letter is handled in the switch of take, one with letter 0 by its
// name.
constexpr ToolOption kOptions[] = {
    kDirectoryOption,
    {nullptr, 'r', false, nullptr},
    {nullptr, 'q', false, nullptr},
    {nullptr, 'v', false, nullptr},
    {nullptr, '0', false, nullptr},
    {"from", 0, true, "--from needs a file"},
    {"exclude", 0, true, "--exclude needs a pattern"},
    {"include", 0, true, "--include needs a pattern"},
    kWaitOption,
    {"again", 0, false, nullptr},
    {"hidden", 0, false, nullptr},
    {"prune", 0, false, nullptr},
    {"forget", 0, false, nullptr},
};

// What each option sets: "" or the usage error.
std::string take(Options* o, bool* fromGiven, const ToolOption* option, const char* value) {
  // No option means a bare argument, which is a path.
  if (!option) {
    o->paths.emplace_back(value);
    return "";
  }
  const std::string name = option->name ? option->name : "";
  // A letter of 0 matches no case and goes on to the names below; it is not the character '0' of
  // the option -0.
  switch (option->letter) {
    case 'C':
      o->dir = value;
      o->dirGiven = true;
      return "";
    case 'r':
      o->recursive = true;
      return "";
    case 'q':
      o->quiet = true;
      return "";
    case 'v':
      o->verbose = true;
      return "";
    case '0':
      o->nul = true;
      return "";
  }
  // The last branch of this chain sets forget for whatever name is left. A flag added to kOptions
  // therefore needs its own test here, or giving it would turn on --forget.
  if (name == "from") {
    // A later --from replaces an earlier one, while paths and globs add up.
    o->from = value;
    *fromGiven = true;
  } else if (name == "exclude" || name == "include") {
    // An empty pattern gets the same message as one left out.
    if (!*value) return option->missing;
    (name == "exclude" ? o->excludes : o->includes).emplace_back(value);
  } else if (name == "wait") {
    return takeWait(value, &o->wait);
  } else {
    (name == "again" ? o->again : name == "hidden" ? o->hidden : name == "prune" ? o->prune : o->forget) = true;
  }
  return "";
}

}  // namespace

ArgumentsRead readOptions(int argc, char** argv, Options* o, std::string* error) {
  bool fromGiven = false;
  const ArgumentsRead read = readToolArguments(
      argc, argv, kOptions, [&](const ToolOption* option, const char* value) { return take(o, &fromGiven, option, value); },
      error);
  if (read != ArgumentsRead::Run) return read;
  // -0 alone reads the list from standard input; with --from it changes only the separator,
  // whichever of the two came first.
  if (o->nul && !fromGiven) {
    o->from.assign(1, '-');
    fromGiven = true;
  }
  // An empty name has to be refused, because an empty from stands for no list at all. Only the
  // first problem found in this chain is reported.
  if (fromGiven && o->from.empty())
    *error = "--from needs a file";
  else if (o->forget && (o->again || o->prune))
    *error = "--forget inserts nothing: no --again or --prune with it";
  else if (o->paths.empty() && !fromGiven)
    *error = "no path given";
  // *error must be empty when the caller passes it in: whatever it holds here turns the result
  // into a usage error.
  return error->empty() ? ArgumentsRead::Run : ArgumentsRead::UsageError;
}

// A line that holds a NUL is kept as it is, to be refused by name.
bool readPathList(const std::string& from, bool nul, std::vector<std::string>* out) {
  // A file that is really called - can be given as ./-, which does not compare equal and is opened
  // by name.
  int fd = from == "-" ? 0 : open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "%s: cannot open %s: %s\n", kTool, from.c_str(), strerror(errno));
    return false;
  }
  // The whole list is gathered before it is split, so that a path lying across two reads stays in
  // one piece, and *out is untouched when a read fails.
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
  // Descriptor 0 belongs to the process and stays open.
  if (fd != 0) close(fd);
  // Nothing but the separator is removed: a space or carriage return at the end of a line stays
  // part of the path.
  const char sep = nul ? '\0' : '\n';
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find(sep, at);
    // The last path needs no separator after it.
    if (end == std::string::npos) end = all.size();
    // For a, two newlines and b, the turns have at = 0, 2 and 3: the first adds a, the second
    // finds end == at and adds nothing, the third adds b.
    if (end > at) out->push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return true;
}
