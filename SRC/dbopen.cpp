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

// Opens an index file for reading and writing, creating it only when it
// does not exist: a file that exists but cannot be opened is never
// re-created, since that would throw its contents away.
Status openIndexFile(const char* name, const char* creating, FILE* say, std::unique_ptr<Stream>* s, bool* created) {
  *created = false;
  *s = Stream::open(name, Stream::Mode::ReadWrite);
  if (*s) return {};
  if (errno != ENOENT) return Status::ioError("cannot open for reading and writing", name);
  if (say) fprintf(say, "%s\n", creating);
  *s = Stream::open(name, Stream::Mode::CreateNew);
  if (!*s) return Status::ioError("cannot create", name);
  *created = true;
  return {};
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
}  // namespace

Status requireRegular(const Stream& s) {
  struct stat st;
  if (fstat(s.fd(), &st) == 0 && S_ISREG(st.st_mode)) return {};
  return Status::failure(s.name() + " is not a regular file");
}

Status indexOfDocumentsRefusal() {
  struct stat st;
  if (stat("TEXTFILE", &st) != 0 || st.st_size == 0) return {};
  for (const char* name : {"POSTINGSFILE", "B-TREE_FILE"}) {
    const char* lost = nullptr;
    if (lstat(name, &st) != 0)
      lost = errno == ENOENT ? "missing" : nullptr;
    else if (S_ISREG(st.st_mode) && st.st_size == 0)
      lost = "empty";
    if (lost)
      return Status::failure(std::string(name) + " is " + lost +
                             " but TEXTFILE holds documents; run wordindex-rebuild to make the index anew from "
                             "TEXTFILE");
  }
  return {};
}

// Whether POSTINGSFILE or B-TREE_FILE holds anything: files made with some parms.
bool indexFilesExist() {
  struct stat st;
  for (const char* name : {"POSTINGSFILE", "B-TREE_FILE"})
    if (lstat(name, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0)) return true;
  return false;
}

Status openDatabaseFiles(FILE* say) {
  bool created;
  if (Status s = openIndexFile("POSTINGSFILE", "Creating postings file...", say, &fppost, &created); !s) return s;
  if (Status s = requireRegular(*fppost); !s) return s;
  if (created || fppost->size() == 0) {
    initializePostingsFile(say);
  } else if (fppost->size() < POSTINGS_HEADER_BYTES) {
    return Status::failure("POSTINGSFILE is damaged: " + std::to_string(fppost->size()) +
                           " bytes, shorter than its header of " + std::to_string(POSTINGS_HEADER_BYTES));
  }

  if (Status s = openIndexFile("B-TREE_FILE", "Creating B-tree file...", say, &fpbtree, &created); !s) return s;
  if (Status s = requireRegular(*fpbtree); !s) return s;
  if (created) {
    CreateRoot();
  } else if (fpbtree->size() == 0) {
    if (say) fputs("Initializing B-tree file...\n", say);
    CreateRoot();
  } else if (fpbtree->size() < PAGESIZE) {
    return Status::failure("B-TREE_FILE holds no whole page of " + std::to_string(PAGESIZE) + " bytes (it has " +
                           std::to_string(fpbtree->size()) + " bytes): is this parms the one it was made with?");
  }

  fptext = Stream::open("TEXTFILE", Stream::Mode::ReadWrite);
  if (!fptext) {
    if (say) fputs("Creating text file...\n", say);
    if (errno == ENOENT) fptext = Stream::open("TEXTFILE", Stream::Mode::CreateNew);
    if (!fptext) {
      if (say) fputs("No write access on TEXTFILE - opening for read only\n", say);
      fptext = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
      if (!fptext) return Status::ioError("cannot open", "TEXTFILE");
    }
  }
  return requireRegular(*fptext);
}

// Locks the directory and the files that exist, then opens the files,
// creating those that do not exist; the files made are locked in turn.
// Every refusal comes before anything is created or written.
void dbopen() {
  if (!lockDirectory(".", true)) {
    if (errno != EWOULDBLOCK) refuse(Status::ioError("cannot lock", "the working directory").message());
    printf("the database in %s is in use by another process\n", workingDirectory().c_str());
    die(-1);
  }
  lockFiles();
  // What the layers above refuse (openingCheck.h): a rebuild stopped half
  // way, a parms other than the one the index files were made with.
  if (std::string line = openingRefusal(indexFilesExist()); !line.empty()) refuse(line);
  if (Status s = indexOfDocumentsRefusal(); !s) refuse(s.message());
  if (Status s = openDatabaseFiles(stdout); !s) refuse(s.message());
  lockFiles();
}
