// Every command on arbitrary database files. The input holds the three
// files: two 16-bit little-endian lengths (of B-TREE_FILE and of
// POSTINGSFILE), those two files, then TEXTFILE as the rest. The page size
// is 128 and the growth factor 1.5. The reading commands (C, T, p, s, S)
// run first and must change no file; then an insertion and the listings
// run again. A process end is allowed (a damaged file is refused that way),
// but never a crash, a read past a buffer or an endless loop.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz.h"

namespace {

void resetWordSet() {
  char word[WORD_SIZE];
  while (hgetnext(word) == 1) {
  }
  hfree();
}

void stdinFrom(const std::string& text) {
  int fd = memFile("stdin", reinterpret_cast<const unsigned char*>(text.data()), text.size());
  dup2(fd, 0);
  close(fd);
}

void drainStdin() {
  char token[WORD_SIZE];
  while (readToken(token) != 0) {
  }
}

// Runs the shell on `commands`; false when it ended the process.
bool run(const std::string& commands) {
  stdinFrom(commands);
  bool ended = false;
  try {
    setparms();
    dbopen();
    commandLoop();
    dbclose();
  } catch (const Stopped& d) {
    FUZZ_CHECK(d.status == -1 || d.status == -2);
    dbclose();
    resetWordSet();
    ended = true;
  }
  drainStdin();
  return !ended;
}

std::string files() {
  return readFile("B-TREE_FILE") + '\0' + readFile("POSTINGSFILE") + '\0' + readFile("TEXTFILE");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzInit();
  static const bool ready = [] {
    fuzzWorkDir("database");
    writeFile("parms", "128 1.5\n");
    writeFile("doc", "the cat and the dog saw a zebra eating grapes and documents\n");
    return true;
  }();
  (void)ready;
  if (size < 4) return 0;
  size_t nb = data[0] | (data[1] << 8), np = data[2] | (data[3] << 8);
  data += 4, size -= 4;
  nb = std::min(nb, size);
  np = std::min(np, size - nb);
  writeFile("B-TREE_FILE", std::string(reinterpret_cast<const char*>(data), nb));
  writeFile("POSTINGSFILE", std::string(reinterpret_cast<const char*>(data + nb), np));
  writeFile("TEXTFILE", std::string(reinterpret_cast<const char*>(data + nb + np), size - nb - np));
  unlink("NAMESFILE");  // each input starts without a catalogue; its insertion makes one

  run("x");  // an empty index file is initialised at start-up: that is no reading command's change
  const std::string before = files();
  run("C T p 1 p 2 p 3 p 4 p 5 s cat s dog s zebra S cat S dog S zebra S grapes S documents x");
  FUZZ_CHECK(files() == before);
  run("i doc C T S zebra x");
  return 0;
}
