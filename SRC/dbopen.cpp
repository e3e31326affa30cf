#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue.h"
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

}  // namespace

void dbopen() {
  if (!lockDirectory(".", true)) {
    if (errno != EWOULDBLOCK) cannotOpen("lock", "the working directory");
    char cwd[4096];
    printf("the database in %s is in use by another process\n", getcwd(cwd, sizeof cwd) ? cwd : ".");
    die(-1);
  }
  // The parms must be the one the files were made with, before any is written.
  if (std::string message; !recordedParmsMatch(&message)) {
    puts(message.c_str());
    die(-1);
  }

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
}
