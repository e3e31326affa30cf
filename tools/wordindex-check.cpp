// wordindex-check [--deep] [--wait SECONDS] [-C DIR | DIR]: checks the
// database files of DIR (default: the working directory) against every
// rule of their layouts, reading them only.
// Exit status: 0 sound, 1 problems found, 2 usage or I/O error.
//
// The program in three parts: its arguments (check/checkArguments.h), the
// check (check/check.h), the report's lines (reportLines, which
// wordindex-rebuild prints too); main wires them and decides the status.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "exactindex/exactIndex.h"
#include "ops.h"
#include "check/checkArguments.h"
#include "cli/cli.h"
#include "common/answerArguments.h"

namespace {

// None of the database files exists, not even as a link or a directory.
bool noDatabaseYet() {
  for (const char* f : DATABASE_FILES) {
    struct stat st;
    if (lstat(f, &st) == 0 || errno != ENOENT) return false;
  }
  return true;
}

int fail(const std::string& message) {
  fprintf(stderr, "wordindex-check: %s\n", message.c_str());
  return 2;
}

int check(const DatabaseOpening& how, bool deep);

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  installLayers();
  checkOutputAtExit("wordindex-check");
  CheckArguments a;
  std::string error;
  if (int status = answerArguments(readCheckArguments(argc, argv, &a, &error), error, kCheckTool, kCheckSynopsis,
                                   kCheckHelp);
      status >= 0)
    return status;
  // Shared: any number of checks may run at once, but not while wordindex
  // (which locks exclusively) may be writing.
  DatabaseOpening how;
  how.dir = a.dir;
  how.waitSeconds = a.wait;
  // The boundary of the check: a file that the library gives up on (one
  // shortened under the check) has been said on standard error and is an
  // I/O error of the check, not a finding.
  try {
    CatchStops stops;
    return check(how, a.deep);
  } catch (const Stopped&) {
    return 2;
  }
}

namespace {

int check(const DatabaseOpening& how, bool deep) {
  OpenedDatabase db;
  if (Status s = enterDatabase(how, &db); !s) return fail(s.message());
  std::string error;
  // A directory holding only parms (a first run stopped before it made a
  // file) is sound: the next run makes the database.
  if (noDatabaseYet()) {
    puts("no database yet");
    return 0;
  }
  // Another parms would make every page look wrong; a damaged NAMESFILE is
  // one of the problems to report.
  if (bool unreadable = false; !recordedParmsMatch(&error, &unreadable) && !unreadable) return fail(error);

  CheckReport r = checkDatabase(".", deep ? DocumentCheck::Every : DocumentCheck::Last);
  if (!r.ioError.empty()) return fail(r.ioError);
  const std::string exact = checkExactInto(".", deep, &r);
  if (!r.ioError.empty()) return fail(r.ioError);
  reportLines(r, exact, true, [](const char* line) { puts(line); });
  return r.problemCount == 0 ? 0 : 1;
}

}  // namespace
