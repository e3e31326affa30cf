#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue.h"
#include "ops.h"

namespace {

// Opens the input for the copy that insertion makes of it. Only a
// regular file that is not one of the database files will do.
std::unique_ptr<Stream> openInput(const char* fname, struct stat* stp) {
  int fd = open(fname, O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block the shell
  if (fd < 0) {
    printf("Error: Cannot Open Input Word File: %s\n", fname);
    return nullptr;
  }
  struct stat& st = *stp;
  const bool known = fstat(fd, &st) == 0;
  auto input = Stream::adopt(fd, fname, false, known ? &st : nullptr);
  if (!known || !S_ISREG(st.st_mode)) {
    printf("Error: Not a regular file, nothing inserted: %s\n", fname);
    return nullptr;
  }
  if (isDatabaseFile(st)) {
    printf("Error: %s is one of the database files, nothing inserted\n", fname);
    return nullptr;
  }
  if (!fptext->writable()) {
    printf("Error: TEXTFILE is open for reading only, nothing inserted: %s\n", fname);
    return nullptr;
  }
  fcntl(fd, F_SETFL, 0);  // the one status flag it was opened with, O_NONBLOCK, goes
  return input;
}

}  // namespace

// Appends the file to TEXTFILE behind a TAG, in full, and then indexes
// each distinct word of the copy under the TAG's offset: the words indexed
// are those of the stored text, even when the input changes meanwhile. A
// failed read or write during the copy puts TEXTFILE back to its size
// before the command, so that no fragment of the document stays behind.
// The catalogue has no say in it: what NAMESFILE cannot record is told on
// standard error, and the document is inserted all the same.
void insert(const char* fname) {
  struct stat st;
  std::unique_ptr<Stream> fpinp = openInput(fname, &st);
  if (!fpinp) return;
  std::string why;
  bool readError = false;
  // Without the catalogue's say, only a failed read of the input refuses it.
  if (!insertDocument(fpinp.get(), cataloguePath(fname), st, &why, &readError, true))
    printf("Error: cannot read %s: %s; nothing inserted\n", fname, why.c_str());
}

namespace {

// The catalogue's lines on standard error. Standard output is left to
// its own buffering, so that its writes come as they would without them.
void tell(const std::string& line) { fprintf(stderr, "wordindex: %s\n", line.c_str()); }

}  // namespace

// The catalogue's record is begun before the document is written and
// committed after its last word is in the index.
bool insertDocument(Stream* fpinp, const std::string& path, const struct stat& st, std::string* why,
                    bool* readError, bool withoutName) {
  const TEXTPTR StartNewText = ffsize(fptext.get());
  CatalogueWriter& names = catalogueWriter();
  bool named = names.begin(path, st, StartNewText, why);
  if (withoutName) {
    for (const std::string& note : names.takeNotes()) tell(note);
    if (!named && (names.failedAndUntold() || !names.failed()))
      tell(*why + (names.failed() ? "; the documents of this session are inserted without a name"
                                  : "; it is inserted without a name"));
  }
  if (!named && !withoutName) return false;

  fptext->restoreOnWriteError(StartNewText);
  fptext->seek(StartNewText);
  const unsigned char tag = TAG;
  fptext->write(&tag, 1);
  unsigned char chunk[64 * 1024];
  ContentHash hash;  // of the bytes as stored, for the record's commit
  for (;;) {
    ssize_t n = read(fpinp->fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = strerror(errno);
      *readError = true;
      fptext->truncate(StartNewText);
      fptext->restoreOnWriteError(-1);
      if (named) names.abandon();
      return false;
    }
    if (n == 0) break;
    fptext->write(chunk, static_cast<size_t>(n));
    hash.update(chunk, static_cast<size_t>(n));
  }
  fptext->flush();
  fptext->restoreOnWriteError(-1);

  char word[WORD_SIZE];
  int64_t words = 0;
  inithash();
  fptext->seek(StartNewText + 1);
  collectWords(fptext.get(), &words);
  while (hgetnext(word) == 1) InsertTree(word, StartNewText);
  hfree();
  if (!named) return true;
  if (names.commit(fptext->size() - StartNewText - 1, words, hash.finish(), why)) return true;
  if (!withoutName) return false;
  if (names.failedAndUntold()) tell(*why + "; the documents of this session are inserted without a name");
  return true;
}
