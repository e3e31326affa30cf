// wordindex-rebuild [--compact] [-C DIR | DIR]: makes B-TREE_FILE,
// POSTINGSFILE and EXACTFILE of DIR (default: the working directory) anew
// from the documents of TEXTFILE; with --compact, a new collection of the live
// documents only (compaction.h). The new files are built beside the old
// ones and renamed over them only when they are complete, so a stop before
// that leaves the old files as they were. Exit status: 0 rebuilt, 1
// TEXTFILE cannot be rebuilt from (or the result is not sound), 2 usage or
// I/O error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "exactindex/exactIndex.h"
#include "check/compaction.h"
#include "check/derivedFiles.h"
#include "ops.h"
#include "platform/stopSignals.h"
#include "rebuild/rebuildArguments.h"
#include "cli/cli.h"
#include "common/answerArguments.h"

namespace {


int fail(const std::string& message, int status = 2) {
  fprintf(stderr, "wordindex-rebuild: %s\n", message.c_str());
  return status;
}

std::string failure(const char* what, const char* name) {
  return std::string(what) + " " + name + ": " + strerror(errno);
}

// Statuses of a build beside 0 and 2 (it said why: an I/O error): it said
// why and TEXTFILE cannot be rebuilt from with this parms (1); a write
// failed (2); a page too big for the page size (1).
constexpr int kRefusedBuild = 3;
constexpr int kWriteError = 4;
constexpr int kPageTooBig = 5;

// True when a parms refused every word of TEXTFILE: the new index would be
// empty beside documents that have words.
bool everyWordRefused() {
  if (keysRefused() == 0) return false;
  OwnedPage root = FetchPage(1);
  bool empty = root->NumKeys == 0;
  FreePage(std::move(root));
  return empty;
}

int finishBuild();

// Builds the new files under their .rebuild names and puts them on the
// disk (derivedFiles.h: the compaction builds its own the same way).
int buildNewFiles() {
  reportRefusedKeys(false);  // one count at the end, not two lines per word
  std::string error;
  if (!buildDerivedFiles(DerivedNames::Rebuilt, &error)) return fail(error);
  return finishBuild();
}

// The end of a build: its words judged, its files on the disk, the count
// of the words refused.
int finishBuild() {
  fflush(stdout);
  if (everyWordRefused()) {
    fprintf(stderr,
            "wordindex-rebuild: the page size %d of parms refuses every word as too long (%lld words refused; "
            "a page must be at least 60 bytes longer than a word); the old files are unchanged\n",
            PAGESIZE, static_cast<long long>(keysRefused()));
    return kRefusedBuild;
  }
  if (!syncDerivedFiles()) return fail(failure("cannot write", "the new index files"));
  // The build's streams go; the directory's lock stays for the renames.
  fppost.reset();
  fpbtree.reset();
  fptext.reset();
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

// What a build leaves beside the old files, to go when it does not finish.
// A rebuild that stopped between its renames left B-TREE_FILE.rebuild alone
// beside the new POSTINGSFILE, the mark by which every program refuses
// that state: a build that does not finish keeps the mark (whatever it
// now holds), so the state stays refused until a rebuild finishes.
std::vector<std::string> buildFiles() {
  const bool half = !halfRebuildProblem(".").empty();
  std::vector<std::string> files;
  for (const DerivedFile& d : DERIVED_FILES) {
    if (!(half && strcmp(d.rebuilt, REBUILD_BTREE_FILE) == 0)) files.push_back(d.rebuilt);
    files.push_back(d.compacted);
  }
  files.push_back(COMPACT_TEXTFILE);
  files.push_back(COMPACT_NAMESFILE);
  return files;
}

// Runs `build`, the boundary of the operations it runs: one that reaches
// an end (a split half too big for a page, a failed write) has said why on
// standard error and ends only the build. A stop signal during the build
// ends the process at once, its files removed first (stopSignals.h). -1
// when it built its files; else they are removed, and the exit status
// (said).
int buildFirst(int (*build)()) {
  fflush(stdout);
  const std::vector<std::string> files = buildFiles();
  stopAtOnceRemoving(files, [](int sig) {
    return "wordindex-rebuild: the rebuild was stopped by " + signalName(sig) + "; the old files are unchanged\n";
  });
  int code;
  try {
    CatchStops stops;
    code = build();
  } catch (const Stopped& stopped) {
    code = Stream::writeHasFailed() ? kWriteError : (stopped.status & 0xff) == 254 ? kPageTooBig : stopped.status & 0xff;
  }
  fflush(stdout);
  stopAtOnce(false);
  if (code == 0) return -1;
  for (const std::string& f : files) unlink(f.c_str());
  int status = code == 2 ? 2 : code == kRefusedBuild ? 1 : 0;  // 2: the build said why
  if (status == 0) {
    const char* why = code == kWriteError  ? "at a write error"
                      : code == kPageTooBig ? "at a page too big for the page size of parms"
                                            : "at an error";
    status = fail(std::string("the rebuild stopped ") + why + " before it was complete; the old files are unchanged",
                  code == kWriteError ? 2 : 1);
  }
  // The streams still hold the build whose files are gone: the process
  // ends here, with nothing of them written at exit.
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}

// The bytes of the database files together, EXACTFILE's among them.
long long databaseBytes() {
  long long n = 0;
  auto add = [&](const char* name) {
    struct stat st;
    if (stat(name, &st) == 0) n += st.st_size;
  };
  for (const char* name : DATABASE_FILES) add(name);
  add(EXACTFILE);
  return n;
}

// The end of a rebuild or a compaction whose new files are in place (a
// stop now ends the run, the check left to wordindex-check): the check's
// report, after the line `done` when there is one.
int checkTheResult(const char* what, const char* done) {
  if (int sig = stopSignal()) {
    fprintf(stderr, "wordindex-rebuild: %s, then stopped by %s before the check\n", what, signalName(sig).c_str());
    endWithSignal(sig);
  }
  defaultStopSignals();  // the check only reads: a stop may end it at once
  CheckReport r = checkDatabase(".");
  if (!r.ioError.empty()) return fail(r.ioError);
  const std::string exact = checkExactInto(".", false, &r);
  if (!r.ioError.empty()) return fail(r.ioError);
  if (done) puts(done);
  reportLines(r, exact, false, [](const char* line) { puts(line); });
  return r.problemCount == 0 ? 0 : 1;
}

int rebuild(const DatabaseOpening& how, bool compacting);

CompactionPlan plan;  // the compaction's, made before its build

int buildCompactFiles() {
  std::string error;
  reportRefusedKeys(false);
  if (!buildCompacted(plan, &error)) return fail(error);
  return finishBuild();
}

int compact() {
  std::string error;
  if (!planCompaction(&plan, &error)) return fail(error, plan.ioError ? 2 : 1);
  const long long before = databaseBytes();
  if (int status = buildFirst(buildCompactFiles); status >= 0) return status;
  if (!switchToCompacted(&error)) return fail(error + "; run wordindex-rebuild again to finish the switch");
  const long long after = databaseBytes();
  printf("compacted the collection: kept %lld documents (%lld named, %lld without a name), left out %lld "
         "replaced or removed (%lld bytes of TEXTFILE)\n",
         static_cast<long long>(plan.keptNamed + plan.keptUnnamed), static_cast<long long>(plan.keptNamed),
         static_cast<long long>(plan.keptUnnamed), static_cast<long long>(plan.dropped),
         static_cast<long long>(plan.droppedBytes));
  printf("the database files took %lld bytes, now %lld: %lld reclaimed\n", before, after, before - after);
  return checkTheResult("compacted", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  installLayers();
  checkOutputAtExit("wordindex-rebuild");
  catchStopSignals();  // a Ctrl-C waits for the renames: never one file replaced without the other
  RebuildArguments a;
  std::string error;
  if (int status = answerArguments(readRebuildArguments(argc, argv, &a, &error), error, kRebuildTool,
                                   kRebuildSynopsis, kRebuildHelp);
      status >= 0)
    return status;
  DatabaseOpening how;
  how.write = true;
  how.dir = a.dir;
  // The boundary of the run outside its build (buildFirst has its own): an
  // operation that gives up on a file (one shortened under the check of the
  // result) has said why on standard error; the rebuild ends with status 2,
  // an I/O error, as the check does.
  try {
    CatchStops stops;
    return rebuild(how, a.compact);
  } catch (const Stopped&) {
    return 2;
  }
}

namespace {

int rebuild(const DatabaseOpening& how, bool compacting) {
  OpenedDatabase db;
  if (Status s = enterDatabase(how, &db); !s) return fail(s.message());
  std::string error, note;
  // A compaction that stopped: its switch finished, or its new files removed.
  if (!settleCompaction(&note, &error)) return fail(error);
  if (!note.empty()) fprintf(stderr, "wordindex-rebuild: %s\n", note.c_str());

  // What a rebuild that stopped left beside the files goes first.
  // The first derived file's goes at once; the others only when the
  // rebuild did not stop half way through its renames (then the checker
  // reports the half rebuild until this run replaces them).
  const bool half = !halfRebuildProblem(".").empty();
  for (const char* name : {DERIVED_FILES[0].rebuilt, REBUILD_NAMESFILE})
    if (unlink(name) != 0 && errno != ENOENT) return fail(failure("cannot remove", name));
  for (size_t i = 1; !half && i < std::size(DERIVED_FILES); i++)
    if (unlink(DERIVED_FILES[i].rebuilt) != 0 && errno != ENOENT) return fail(failure("cannot remove", DERIVED_FILES[i].rebuilt));
  // TEXTFILE is mended before the index is built from it: a TAG a power
  // cut lost where a record proves it, the fragment a failed roll-back left.
  std::vector<std::string> notes;
  if (!repairTextFile(&notes, &error)) return fail(error);
  for (const std::string& line : notes) fprintf(stderr, "wordindex-rebuild: %s\n", line.c_str());
  notes.clear();

  if (compacting) return compact();

  fptext = Stream::open("TEXTFILE", Stream::Mode::ReadOnly);
  if (!fptext) return fail(failure("cannot open", "TEXTFILE"));
  unsigned char first = TAG;
  if (fptext->size() > 0 && (!fptext->readAllAt(0, &first, 1) || first != TAG))
    return fail("TEXTFILE does not begin with a TAG byte (22): no document can be found in it; nothing changed", 1);

  if (int status = buildFirst(buildNewFiles); status >= 0) return status;
  fptext.reset();

  // The new files are on the disk (the build synced them); the renames are
  // once the directory is.
  for (const DerivedFile& d : DERIVED_FILES)
    if (rename(d.rebuilt, d.name) != 0) return fail(failure("cannot rename", d.rebuilt));
  if (!syncDirectory()) return fail(failure("cannot write", "the directory"));
  // The catalogue stays (no offset changed): it records the parms the new
  // files were made with, the insertions that stopped are now complete, and
  // what does not fit TEXTFILE is kept aside and said.
  struct stat text;
  if (stat("TEXTFILE", &text) != 0) return fail(failure("cannot read", "TEXTFILE"));
  if (!settleCatalogue(text.st_size, &notes, &error) || !recordParms(&error))
    fprintf(stderr, "wordindex-rebuild: NAMESFILE is left as it was: %s\n", error.c_str());
  for (const std::string& line : notes) fprintf(stderr, "wordindex-rebuild: %s\n", line.c_str());

  return checkTheResult("rebuilt", "rebuilt B-TREE_FILE, POSTINGSFILE and EXACTFILE from TEXTFILE");
}

}  // namespace
