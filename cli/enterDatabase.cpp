#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "cli.h"
#include "ops.h"

namespace {

// Enters `dir` and takes its lock and the files' locks, once.
Status lockDatabase(const DatabaseOpening& how, std::string* where) {
  if (chdir(how.dir.c_str()) != 0) return Status::ioError("cannot enter", how.dir);
  char cwd[4096];
  *where = getcwd(cwd, sizeof cwd) ? cwd : how.dir;
  if (how.waitSeconds > 0) {  // a lock held elsewhere is waited for, up to the time given
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(how.waitSeconds);
    const char* which = "";
    const int err =
        waitForLocks(how.write, [&] { return std::chrono::steady_clock::now() < until; }, &which);
    if (err == 0) return {};
    const bool directory = strcmp(which, "the directory") == 0;
    if (err == EWOULDBLOCK) {
      char waited[64];
      snprintf(waited, sizeof waited, "waited %g seconds", how.waitSeconds);
      return Status::failure("the database in " + *where + " is in use by another process (" +
                             (directory ? "" : std::string(which) + " is locked; ") + waited + ")");
    }
    if (directory) return Status::ioError("cannot lock", *where, err);
    return Status::failure(lockProblem(err, which, *where));
  }
  if (!lockDirectory(".", how.write)) {
    if (errno == EWOULDBLOCK) return Status::failure("the database in " + *where + " is in use by another process");
    return Status::ioError("cannot lock", *where);
  }
  const char* which = "";
  if (int err = lockDatabaseFiles(how.write, &which)) return Status::failure(lockProblem(err, which, *where));
  return {};
}

// The three files opened for reading, as the search reads them.
Status openForReading() {
  if (std::string half = halfRebuildProblem("."); !half.empty()) return Status::failure(half);
  std::string error;
  if (!loadParms(&error)) return Status::failure(error);
  for (auto [stream, name] : {std::pair{&fpbtree, "B-TREE_FILE"}, {&fppost, "POSTINGSFILE"}, {&fptext, "TEXTFILE"}}) {
    *stream = Stream::open(name, Stream::Mode::ReadOnly);
    if (!*stream) return Status::ioError("cannot open", name);
    if (Status s = requireRegular(**stream); !s) return s;
  }
  if (fpbtree->size() < PAGESIZE)
    return Status::failure("B-TREE_FILE holds no whole page of " + std::to_string(PAGESIZE) +
                           " bytes: is parms the one it was made with?");
  if (fppost->size() < POSTINGS_HEADER_BYTES) return Status::failure("POSTINGSFILE is shorter than its header");
  return {};
}

}  // namespace

Status openDatabaseForWriting(OpenedDatabase* opened) {
  opened->said.clear();
  opened->dbopenLine = false;
  std::string error;
  if (!loadParms(&error)) return Status::failure(error);
  // NAMESFILE opened once, here: its header judged (a damaged one, or one
  // of another parms, refused), the same file then read and written by the
  // catalogue writer.
  if (!catalogueWriter().openFile(&error)) return Status::failure(error);
  opened->dbopenLine = true;
  if (std::string half = halfRebuildProblem("."); !half.empty()) return Status::failure(half);
  if (Status s = indexOfDocumentsRefusal(); !s) return s;
  // What dbopen would print about the files it makes is kept, not printed:
  // the program says it beside a failure only.
  char* text = nullptr;
  size_t length = 0;
  FILE* say = open_memstream(&text, &length);
  Status s = openDatabaseFiles(say);
  if (say) {
    fclose(say);
    opened->said.assign(text, length);
    free(text);
  }
  if (!s) return s;
  const char* which = "";
  if (int err = lockDatabaseFiles(true, &which))  // the files just made
    return Status::failure(lockProblem(err, which, workingDirectory()));
  return {};
}

Status enterDatabase(const DatabaseOpening& how, OpenedDatabase* opened) {
  // What the operations say about an end (a page too big, a file shortened
  // under them) is a message of the tool: standard output holds its results.
  setMessageStream(stderr);
  if (Status s = lockDatabase(how, &opened->where); !s) return s;
  if (how.beforeParms)
    if (Status s = how.beforeParms(opened->where); !s) return s;
  if (how.files == DatabaseFiles::Write) return openDatabaseForWriting(opened);
  if (how.files == DatabaseFiles::Read) return openForReading();
  std::string error;
  if (!loadParms(&error)) return Status::failure(error);
  return {};
}
