// wordindex-rebuild [-C DIR | DIR]: makes B-TREE_FILE, POSTINGSFILE and EXACTFILE of DIR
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
#include "exactIndex.h"
#include "ops.h"
#include "stopSignals.h"
#include "tool.h"

namespace {

const char kUsage[] =
    "usage: wordindex-rebuild [-C DIR | DIR]\n"
    "Rebuilds B-TREE_FILE, POSTINGSFILE and EXACTFILE in DIR (default: the working\n"
    "directory)\n"
    "from the documents of TEXTFILE, with the page size and growth factor of\n"
    "DIR/parms. The old files are replaced only once the new ones are complete.\n"
    "NAMESFILE is kept; it then records this parms, and the records of\n"
    "insertions that were interrupted are completed. A damaged NAMESFILE keeps\n"
    "every record that can be read; what cannot be kept is named, and the old\n"
    "file is kept as NAMESFILE.damaged-N. One that does not match TEXTFILE is\n"
    "set aside as NAMESFILE.stale-N, and a new one begins.\n"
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

// A new, empty index file under `name`, with the owner, group and
// permissions of the file it will replace: a rebuild run by another user
// (root) must not lock the owner out of the database. Null with errno set
// when the file cannot be made so.
std::unique_ptr<Stream> createIndexFile(const char* name, const char* replaces) {
  if (unlink(name) != 0 && errno != ENOENT) return nullptr;
  auto s = Stream::open(name, Stream::Mode::CreateNew);
  struct stat old, now;
  if (!s || lstat(replaces, &old) != 0 || !S_ISREG(old.st_mode)) return s;
  if (fstat(s->fd(), &now) != 0) return nullptr;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(s->fd(), old.st_uid, old.st_gid) != 0) {
    int err = errno;
    s.reset();
    unlink(name);
    errno = err;
    return nullptr;
  }
  fchmod(s->fd(), old.st_mode & 07777);
  return s;
}

// Statuses of the child beside 0 and 2 (it said why: an I/O error): it
// said why and TEXTFILE cannot be rebuilt from with this parms (1); a
// write failed (2); a page too big for the page size (1).
constexpr int kRefusedBuild = 3;
constexpr int kWriteError = 4;
constexpr int kPageTooBig = 5;

// In the child, an insertion or a write that ends the process ends it with
// a status that says why.
void endBuild(int status) {
  fflush(stdout);
  _exit(Stream::writeHasFailed() ? kWriteError : (status & 0xff) == 254 ? kPageTooBig : status);
}

// True when a parms refused every word of TEXTFILE: the new index would be
// empty beside documents that have words.
bool everyWordRefused() {
  if (keysRefused() == 0) return false;
  OwnedPage root = FetchPage(1);
  bool empty = root->NumKeys == 0;
  FreePage(std::move(root));
  return empty;
}

bool syncFile(Stream* s) {
  s->flush();
  return fdatasync(s->fd()) == 0;
}

// EXACTFILE.rebuild is written through a mapping that its build has closed.
bool syncNamedFile(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fdatasync(fd) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// Builds the new files under their temporary names and puts them on the
// disk; POSTINGSFILE will take its name first, so that a stop between the
// two renames leaves B-TREE_FILE.rebuild alone, which the checker reports.
int buildNewFiles() {
  fppost = createIndexFile(REBUILD_POSTINGSFILE, "POSTINGSFILE");
  if (!fppost) return fail(failure("cannot make", REBUILD_POSTINGSFILE));
  fpbtree = createIndexFile(REBUILD_BTREE_FILE, "B-TREE_FILE");
  if (!fpbtree) return fail(failure("cannot make", REBUILD_BTREE_FILE));
  unsigned char heads[POSTINGS_HEADER_BYTES];
  memset(heads, 0xFF, sizeof heads);  // every free list empty
  fppost->writeAt(0, heads, sizeof heads);
  CreateRoot();
  reportRefusedKeys(false);  // one count at the end, not two lines per word
  if (fptext->size() > 0) buildIndex();
  fflush(stdout);
  if (everyWordRefused()) {
    fprintf(stderr,
            "wordindex-rebuild: the page size %d of parms refuses every word as too long (%lld words refused; "
            "a page must be at least 60 bytes longer than a word); the old files are unchanged\n",
            PAGESIZE, static_cast<long long>(keysRefused()));
    return kRefusedBuild;
  }
  if (!syncFile(fppost.get()) || !syncFile(fpbtree.get())) return fail(failure("cannot write", "the new index files"));
  std::string error;
  if (!buildExactIndex(REBUILD_EXACTFILE, &error)) return fail(std::string("cannot make ") + REBUILD_EXACTFILE + ": " + error);
  if (!syncNamedFile(REBUILD_EXACTFILE)) return fail(failure("cannot write", REBUILD_EXACTFILE));
  dbclose();
  if (int64_t n = keysRefused())
    fprintf(stderr,
            "wordindex-rebuild: %lld word%s refused as too long for the page size %d of parms (a page must be at "
            "least 60 bytes longer than a word)\n",
            static_cast<long long>(n), n == 1 ? "" : "s", PAGESIZE);
  return 0;
}

// "signal 15 (SIGTERM, Terminated)"
std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  const char* what = strsignal(sig);
  return "signal " + std::to_string(sig) + " (" + (abbrev ? std::string("SIG") + abbrev + ", " : "") +
         (what ? what : "unknown") + ")";
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  checkOutputAtExit("wordindex-rebuild");
  catchStopSignals();  // a Ctrl-C waits for the renames: never one file replaced without the other
  std::string where;
  if (int status = enterToolDirectory(argc, argv, "wordindex-rebuild", kUsage, true, &where); status >= 0)
    return status;
  std::string error;
  if (!loadParms(&error)) return fail(error);

  // What a rebuild that stopped left beside the files goes first.
  for (const char* name : {REBUILD_POSTINGSFILE, REBUILD_EXACTFILE, REBUILD_NAMESFILE})
    if (unlink(name) != 0 && errno != ENOENT) return fail(failure("cannot remove", name));
  if (halfRebuildProblem(".").empty() && unlink(REBUILD_BTREE_FILE) != 0 && errno != ENOENT)
    return fail(failure("cannot remove", REBUILD_BTREE_FILE));
  // TEXTFILE is mended before the index is built from it: a TAG a power
  // cut lost where a record proves it, the fragment a failed roll-back left.
  std::vector<std::string> notes;
  if (!repairTextFile(&notes, &error)) return fail(error);
  for (const std::string& line : notes) fprintf(stderr, "wordindex-rebuild: %s\n", line.c_str());
  notes.clear();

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
    defaultStopSignals();  // the build itself may stop at once: its files are thrown away
    setDieHook(endBuild);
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
    unlink(REBUILD_EXACTFILE);
    const int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (code == 2) return 2;  // the child said why
    if (code == kRefusedBuild) return 1;
    const char* why = code == kWriteError  ? "at a write error"
                      : code == kPageTooBig ? "at a page too big for the page size of parms"
                                            : "at an error";
    int status = fail(WIFSIGNALED(st) ? "the rebuild was stopped by " + signalName(WTERMSIG(st)) +
                                            "; the old files are unchanged"
                                      : std::string("the rebuild stopped ") + why +
                                            " before it was complete; the old files are unchanged",
                      code == kWriteError ? 2 : 1);
    if (int sig = stopSignal()) endWithSignal(sig);
    return status;
  }
  fptext.reset();

  // The new files are on the disk (the build synced them); the renames are
  // once the directory is.
  if (rename(REBUILD_POSTINGSFILE, "POSTINGSFILE") != 0) return fail(failure("cannot rename", REBUILD_POSTINGSFILE));
  if (rename(REBUILD_BTREE_FILE, "B-TREE_FILE") != 0) return fail(failure("cannot rename", REBUILD_BTREE_FILE));
  // EXACTFILE is made from TEXTFILE alone: it may take its name after the others.
  if (rename(REBUILD_EXACTFILE, EXACTFILE) != 0) return fail(failure("cannot rename", REBUILD_EXACTFILE));
  if (!syncDirectory()) return fail(failure("cannot write", "the directory"));
  // The catalogue stays (no offset changed): it records the parms the new
  // files were made with, the insertions that stopped are now complete, and
  // what does not fit TEXTFILE is kept aside and said.
  struct stat text;
  if (stat("TEXTFILE", &text) != 0) return fail(failure("cannot read", "TEXTFILE"));
  if (!settleCatalogue(text.st_size, &notes, &error) || !recordParms(&error))
    fprintf(stderr, "wordindex-rebuild: NAMESFILE is left as it was: %s\n", error.c_str());
  for (const std::string& line : notes) fprintf(stderr, "wordindex-rebuild: %s\n", line.c_str());

  if (int sig = stopSignal()) {  // the new files are in place; the check is left to wordindex-check
    fprintf(stderr, "wordindex-rebuild: rebuilt, then stopped by %s before the check\n", signalName(sig).c_str());
    endWithSignal(sig);
  }
  defaultStopSignals();  // the check only reads: a stop may end it at once
  CheckReport r = checkDatabase(".");
  if (!r.ioError.empty()) return fail(r.ioError);
  const std::string exact = checkExactInto(".", false, &r);
  if (!r.ioError.empty()) return fail(r.ioError);
  puts("rebuilt B-TREE_FILE, POSTINGSFILE and EXACTFILE from TEXTFILE");
  for (const std::string& line : r.problems) puts(line.c_str());
  for (const std::string& line : r.notes) puts(line.c_str());
  puts(summaryLine(r.summary).c_str());
  if (!exact.empty()) puts(exact.c_str());
  return r.problemCount == 0 ? 0 : 1;
}
