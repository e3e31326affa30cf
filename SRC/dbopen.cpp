#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "openingCheck.h"
#include "ops.h"

namespace {

[[noreturn]] void cannotOpen(const char* what, const char* name) {
  printf("cannot %s %s: %s\n", what, name, strerror(errno));
  die(-1);
}

// Opens an index file for reading and writing, creating it only when it
// does not exist: a file that exists but cannot be opened is never
// re-created, since that would throw its contents away.
std::unique_ptr<Stream> openIndexFile(const char* name, const char* creating, bool* created) {
  *created = false;
  auto s = Stream::open(name, Stream::Mode::ReadWrite);
  if (s) return s;
  if (errno != ENOENT) cannotOpen("open for reading and writing", name);
  puts(creating);
  s = Stream::open(name, Stream::Mode::CreateNew);
  if (!s) cannotOpen("create", name);
  *created = true;
  return s;
}

// A database file must be a regular file: a directory or a device behind one
// of the names would be read as nonsense.
void requireRegular(const Stream& s) {
  struct stat st;
  if (fstat(s.fd(), &st) == 0 && S_ISREG(st.st_mode)) return;
  printf("%s is not a regular file\n", s.name().c_str());
  die(-1);
}

std::string workingDirectory() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : ".";
}

[[noreturn]] void refuse(const std::string& line) {
  puts(line.c_str());
  die(-1);
}

void lockFiles() {
  const char* which = "";
  if (int err = lockDatabaseFiles(true, &which)) refuse(lockProblem(err, which, workingDirectory()));
}

// An empty or missing index file beside a TEXTFILE that holds documents has
// lost the index of those documents: made anew it would find none of them,
// so it is refused before anything is created or written. (Beside no
// TEXTFILE or an empty one, a missing file is created, with its message, as
// in a new directory.)
void requireIndexOfDocuments() {
  struct stat st;
  if (stat("TEXTFILE", &st) != 0 || st.st_size == 0) return;
  for (const char* name : {"POSTINGSFILE", "B-TREE_FILE"}) {
    const char* lost = nullptr;
    if (lstat(name, &st) != 0)
      lost = errno == ENOENT ? "missing" : nullptr;
    else if (S_ISREG(st.st_mode) && st.st_size == 0)
      lost = "empty";
    if (lost)
      refuse(std::string(name) + " is " + lost +
             " but TEXTFILE holds documents; run wordindex-rebuild to make the index anew from TEXTFILE");
  }
}

// Whether POSTINGSFILE or B-TREE_FILE holds anything: files made with some parms.
bool indexFilesExist() {
  struct stat st;
  for (const char* name : {"POSTINGSFILE", "B-TREE_FILE"})
    if (lstat(name, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0)) return true;
  return false;
}

}  // namespace

// Locks the directory and the files that exist, then opens the files,
// creating those that do not exist; the files made are locked in turn.
// Every refusal comes before anything is created or written.
void dbopen() {
  if (!lockDirectory(".", true)) {
    if (errno != EWOULDBLOCK) cannotOpen("lock", "the working directory");
    printf("the database in %s is in use by another process\n", workingDirectory().c_str());
    die(-1);
  }
  lockFiles();
  // What the layers above refuse (openingCheck.h): a rebuild stopped half
  // way, a parms other than the one the index files were made with.
  if (std::string line = openingRefusal(indexFilesExist()); !line.empty()) refuse(line);
  requireIndexOfDocuments();

  bool created;
  fppost = openIndexFile("POSTINGSFILE", "Creating postings file...", &created);
  requireRegular(*fppost);
  if (created || fppost->size() == 0) {
    initializePostingsFile();
  } else if (fppost->size() < POSTINGS_HEADER_BYTES) {
    printf("POSTINGSFILE is damaged: %" PRId64 " bytes, shorter than its header of %" PRId64 "\n",
           fppost->size(), POSTINGS_HEADER_BYTES);
    die(-1);
  }

  fpbtree = openIndexFile("B-TREE_FILE", "Creating B-tree file...", &created);
  requireRegular(*fpbtree);
  if (created) {
    CreateRoot();
  } else if (fpbtree->size() == 0) {
    puts("Initializing B-tree file...");
    CreateRoot();
  } else if (fpbtree->size() < PAGESIZE) {
    printf("B-TREE_FILE holds no whole page of %d bytes (it has %" PRId64
           " bytes): is this parms the one it was made with?\n",
           PAGESIZE, fpbtree->size());
    die(-1);
  }

  fptext = Stream::open("TEXTFILE", Stream::Mode::ReadWrite);
  if (!fptext) {
    puts("Creating text file...");
    if (errno == ENOENT) fptext = Stream::open("TEXTFILE", Stream::Mode::CreateNew);
    if (!fptext) {
      puts("No write access on TEXTFILE - opening for read only");
      fptext = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
      if (!fptext) cannotOpen("open", "TEXTFILE");
    }
  }
  requireRegular(*fptext);
  lockFiles();
}
