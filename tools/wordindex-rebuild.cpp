// wordindex-rebuild [DIR]: makes B-TREE_FILE and POSTINGSFILE of DIR
// (default: the working directory) anew from the documents of TEXTFILE.
// The new files are built beside the old ones and renamed over them only
// when they are complete, so a stop before that leaves the old files as
// they were. Exit status: 0 rebuilt, 1 TEXTFILE cannot be rebuilt from (or
// the result is not sound), 2 usage or I/O error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalogue.h"
#include "check.h"
#include "ops.h"
#include "tool.h"

namespace {

const char kUsage[] =
    "usage: wordindex-rebuild [DIR]\n"
    "Rebuilds B-TREE_FILE and POSTINGSFILE in DIR (default: the working directory)\n"
    "from the documents of TEXTFILE, with the page size and growth factor of\n"
    "DIR/parms. The old files are replaced only once the new ones are complete.\n"
    "NAMESFILE is kept; it then records this parms, and the record of an\n"
    "insertion that was interrupted is completed.\n"
    "Exit status: 0 rebuilt, 1 TEXTFILE cannot be rebuilt from (it does not begin\n"
    "with a document, or indexing it stopped) or the result is not sound, 2 usage\n"
    "or I/O error.\n";

int fail(const std::string& message, int status = 2) {
  fprintf(stderr, "wordindex-rebuild: %s\n", message.c_str());
  return status;
}

std::string failure(const char* what, const char* name) {
  return std::string(what) + " " + name + ": " + strerror(errno);
}

// A new, empty index file under `name`, with the permissions of the file it will replace.
std::unique_ptr<Stream> createIndexFile(const char* name, const char* replaces) {
  if (unlink(name) != 0 && errno != ENOENT) return nullptr;
  auto s = Stream::open(name, Stream::Mode::CreateNew);
  struct stat st;
  if (s && stat(replaces, &st) == 0) fchmod(s->fd(), st.st_mode & 07777);
  return s;
}

bool syncFile(Stream* s) {
  s->flush();
  return fsync(s->fd()) == 0;
}

// Builds the new files under their temporary names and puts them on the
// disk; POSTINGSFILE will take its name first, so that a stop between the
// two renames leaves B-TREE_FILE.rebuild alone, which the checker reports.
int buildNewFiles() {
  fppost = createIndexFile(REBUILD_POSTINGSFILE, "POSTINGSFILE");
  if (!fppost) return fail(failure("cannot create", REBUILD_POSTINGSFILE));
  fpbtree = createIndexFile(REBUILD_BTREE_FILE, "B-TREE_FILE");
  if (!fpbtree) return fail(failure("cannot create", REBUILD_BTREE_FILE));
  unsigned char heads[POSTINGS_HEADER_BYTES];
  memset(heads, 0xFF, sizeof heads);  // every free list empty
  fppost->writeAt(0, heads, sizeof heads);
  CreateRoot();
  if (fptext->size() > 0) buildIndex();
  fflush(stdout);
  if (!syncFile(fppost.get()) || !syncFile(fpbtree.get())) return fail(failure("cannot write", "the new index files"));
  dbclose();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string where;
  if (int status = enterToolDirectory(argc, argv, "wordindex-rebuild", kUsage, true, &where); status >= 0)
    return status;
  std::string error;
  if (!loadParms(&error)) return fail(error);

  fptext = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
  if (!fptext) return fail(failure("cannot open", "TEXTFILE"));
  unsigned char first = TAG;
  if (fptext->size() > 0 && (!fptext->readAllAt(0, &first, 1) || first != TAG))
    return fail("TEXTFILE does not begin with a TAG byte (22): no document can be found in it; nothing changed", 1);

  // The new files are built in a child process: an insertion that ends the
  // process (a split half too big for a page) then ends only the build.
  fflush(stdout);
  const pid_t self = getpid();
  pid_t pid = fork();
  if (pid < 0) return fail(failure("cannot start", "the rebuild"));
  if (pid == 0) {
    // The build ends with this process, and with it the lock they share.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != self) _exit(1);
    int status = buildNewFiles();
    fflush(stdout);
    _exit(status);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    unlink(REBUILD_POSTINGSFILE);
    unlink(REBUILD_BTREE_FILE);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 2) return 2;  // the child said why
    return fail("the rebuild stopped before it was complete (status " +
                    std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) +
                    "); the old files are unchanged",
                1);
  }
  fptext.reset();

  if (rename(REBUILD_POSTINGSFILE, "POSTINGSFILE") != 0) return fail(failure("cannot rename", REBUILD_POSTINGSFILE));
  if (rename(REBUILD_BTREE_FILE, "B-TREE_FILE") != 0) return fail(failure("cannot rename", REBUILD_BTREE_FILE));
  int d = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
  // The catalogue stays (no offset changed): it records the parms the new
  // files were made with, and an insertion that stopped is now complete.
  struct stat text;
  if (stat("TEXTFILE", &text) != 0) return fail(failure("cannot read", "TEXTFILE"));
  if (!settleInterruptedRecord(text.st_size, &error) || !recordParms(&error))
    fprintf(stderr, "wordindex-rebuild: NAMESFILE is left as it was: %s\n", error.c_str());

  CheckReport r = checkDatabase(".");
  if (!r.ioError.empty()) return fail(r.ioError);
  puts("rebuilt B-TREE_FILE and POSTINGSFILE from TEXTFILE");
  for (const std::string& line : r.problems) puts(line.c_str());
  puts(summaryLine(r.summary).c_str());
  return r.problemCount == 0 ? 0 : 1;
}
