// wordindex-check [--deep] [-C DIR | DIR]: checks the database files of DIR
// (default: the working directory) against every rule of their layouts,
// reading them only.
// Exit status: 0 sound, 1 problems found, 2 usage or I/O error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "exactindex/exactIndex.h"
#include "ops.h"
#include "cli/cli.h"

namespace {

const char kUsage[] =
    "usage: wordindex-check [--deep] [--wait SECONDS] [-C DIR | DIR]\n"
    "Checks B-TREE_FILE, POSTINGSFILE, TEXTFILE, NAMESFILE and EXACTFILE in DIR\n"
    "(default: the working directory) with the page size and growth factor of\n"
    "DIR/parms, and changes nothing. The last document, and each whose insertion\n"
    "did not finish, is rescanned to see that every word of it is indexed; --deep\n"
    "rescans every document (and holds each catalogue record's word count to\n"
    "it). Every catalogued document's bytes are held to their content hash.\n"
    "Prints one line per problem found, then a summary. While another program\n"
    "writes the database the check waits for it to let go, up to --wait SECONDS\n"
    "(default 10; 0: give up at once).\n"
    "Exit status: 0 no problems, 1 problems found, 2 usage or I/O error.\n";

// None of the database files exists, not even as a link or a directory.
bool noDatabaseYet() {
  for (const char* f : {"POSTINGSFILE", "B-TREE_FILE", "TEXTFILE", NAMESFILE}) {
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
  // --deep and --wait may stand anywhere; the rest is as for every tool.
  bool deep = false;
  double wait = kDefaultWaitSeconds;
  std::vector<char*> args;
  for (int i = 0; i < argc; i++) {
    const char* value = nullptr;
    if (i > 0 && strcmp(argv[i], "--deep") == 0) {
      deep = true;
    } else if (i > 0 && strcmp(argv[i], "--wait") == 0) {
      value = i + 1 < argc ? argv[++i] : "";
    } else if (i > 0 && strncmp(argv[i], "--wait=", 7) == 0) {
      value = argv[i] + 7;
    } else {
      args.push_back(argv[i]);
    }
    if (value && !parseSeconds(value, &wait)) {
      fprintf(stderr, "wordindex-check: --wait needs a number of seconds (0: do not wait)\n");
      return 2;
    }
  }
  // Shared: any number of checks may run at once, but not while wordindex
  // (which locks exclusively) may be writing.
  DatabaseOpening how;
  if (int status = toolDirectoryArgument(static_cast<int>(args.size()), args.data(), "wordindex-check", kUsage,
                                         &how.dir);
      status >= 0)
    return status;
  how.waitSeconds = wait;
  // The boundary of the check: a file that the library gives up on (one
  // shortened under the check) has been said on standard error and is an
  // I/O error of the check, not a finding.
  try {
    CatchStops stops;
    return check(how, deep);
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
  for (const std::string& line : r.problems) puts(line.c_str());
  if (r.problemCount > static_cast<int64_t>(r.problems.size()))
    printf("... and %lld more problems\n",
           static_cast<long long>(r.problemCount) - static_cast<long long>(r.problems.size()));
  for (const std::string& line : r.notes) puts(line.c_str());
  puts(summaryLine(r.summary).c_str());
  if (!exact.empty()) puts(exact.c_str());
  if (r.problemCount == 0)
    puts("no problems found");
  else
    printf("%lld problem%s found\n", static_cast<long long>(r.problemCount), r.problemCount == 1 ? "" : "s");
  return r.problemCount == 0 ? 0 : 1;
}

}  // namespace
