// The whole command loop, driven by arbitrary standard input, on a small
// database of three levels (page size 128) with three input files beside
// it ("a", "b", "c"). Each input starts from the same files. A run must end
// at "x" or at the end of input, never through a process end, and must
// leave a database that passes the structural check; an input without the
// letter i runs no insertion and must change no file.
#include <cstring>
#include <string>

#include "check/check.h"
#include "fuzz.h"

namespace {

struct Files {
  std::string btree, post, text, names;
};

Files readDb() {
  return {readFile("B-TREE_FILE"), readFile("POSTINGSFILE"), readFile("TEXTFILE"), readFile("NAMESFILE")};
}

void writeDb(const Files& f) {
  writeFile("B-TREE_FILE", f.btree);
  writeFile("POSTINGSFILE", f.post);
  writeFile("TEXTFILE", f.text);
  writeFile("NAMESFILE", f.names);
}

void stdinFrom(const uint8_t* data, size_t size) {
  int fd = memFile("stdin", data, size);
  dup2(fd, 0);
  close(fd);
}

// Reads standard input to its end, so that no token of this input is left
// in the shell's buffer for the next one.
void drainStdin() {
  char token[WORD_SIZE];
  while (readToken(token) != 0) {
  }
}

const Files& pristine() {
  static const Files files = [] {
    fuzzWorkDir("shell");
    writeFile("parms", "128 1.5\n");
    writeFile("a",
              "Dogs chase cats. The cat saw the Cat.\n"
              "apple banana cherry damson elder fig grape hazel\n");
    writeFile("b",
              "indigo juniper kale lemon mango nectarine olive papaya quince raspberry\n"
              "strawberry tangerine ugli vanilla walnut xigua yam zucchini\n"
              "documents document documentation \x16 tagged words\n");
    writeFile("c",
              "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho\n"
              "sigma tau upsilon phi chi psi omega " + std::string(68, 'q') + " " + std::string(69, 'r') + "\n");
    setparms();
    dbopen();
    insert("a");
    insert("b");
    insert("c");
    dbclose();
    return readDb();
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzInit();
  const Files& start = pristine();
  writeDb(start);
  stdinFrom(data, size);
  try {
    setparms();
    dbopen();
    commandLoop();
    CheckReport report = checkDatabase(".");
    for (const std::string& line : report.problems) fprintf(stderr, "%s\n", line.c_str());
    FUZZ_CHECK(report.ioError.empty() && report.problemCount == 0);
    dbclose();
  } catch (const Stopped& d) {
    fprintf(stderr, "the command loop ended the process with status %d\n", d.status);
    abort();
  }
  drainStdin();
  if (!memchr(data, 'i', size)) {
    Files now = readDb();
    FUZZ_CHECK(now.btree == start.btree && now.post == start.post && now.text == start.text && now.names == start.names);
  }
  return 0;
}
