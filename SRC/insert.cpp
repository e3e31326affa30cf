#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "insertionHook.h"
#include "nameRecorder.h"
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
  InsertFailure failed;
  // Without the catalogue's say, only a failed read of the input refuses it.
  NameRecorder* names = nameRecorder();
  if (!insertDocument(fpinp.get(), names ? names->pathOf(fname) : fname, st, CopyRules{}, &failed))
    printf("Error: cannot read %s: %s; nothing inserted\n", fname, failed.why.c_str());
}

namespace {

// The catalogue's lines on standard error. Standard output is left to
// its own buffering, so that its writes come as they would without them.
void tell(const std::string& line) { fprintf(stderr, "wordindex: %s\n", line.c_str()); }

}  // namespace

bool holdsBinaryByte(const unsigned char* bytes, size_t n, int64_t offset, std::string* why) {
  if (n == 0) return false;
  const void* nul = memchr(bytes, 0, n);
  const void* tag = memchr(bytes, TAG, n);
  const void* first = !nul ? tag : !tag ? nul : std::min(nul, tag);
  if (!first) return false;
  const std::string at = std::to_string(offset + (static_cast<const unsigned char*>(first) - bytes));
  *why = first == nul ? "binary: a NUL byte at offset " + at
                      : "binary: the byte 22 at offset " + at + ", which separates the documents of TEXTFILE";
  return true;
}

// The catalogue's record is begun before the document is written and
// committed after its last word is in the index, and after the insertion
// hook has handed the document to a derived index (whose trouble is only
// reported, on standard error). The binary bytes are looked for in each
// piece as it is copied, so what is judged is what is stored, whatever the
// input turns into between two reads of it.
bool insertDocument(Stream* fpinp, const std::string& path, const struct stat& st, const CopyRules& rules,
                    InsertFailure* failed) {
  const TEXTPTR StartNewText = ffsize(fptext.get());
  NameRecorder* names = nameRecorder();
  std::string* why = &failed->why;
  const bool named = names && names->begin(path, st, StartNewText, why);
  if (names && !rules.nameRequired) {
    for (const std::string& note : names->takeNotes()) tell(note);
    if (!named && (names->failedAndUntold() || !names->failed()))
      tell(*why + (names->failed() ? "; the documents of this session are inserted without a name"
                                   : "; it is inserted without a name"));
  }
  if (!named && rules.nameRequired) {
    if (!names) *why = "no catalogue records the names";
    return false;
  }

  // Undoes the copy: TEXTFILE first, so that a stop in between leaves a
  // record whose document never reached TEXTFILE, which names nothing.
  auto rollBack = [&] {
    fptext->restoreOnWriteError(-1);
    if (!rules.returnFailedCut) {
      fptext->truncate(StartNewText);  // a failure is a write error, as any
    } else if (!fptext->tryTruncate(StartNewText)) {
      failed->cutError = errno;
      failed->fragmentAt = StartNewText;
      return false;
    }
    if (named) names->abandon();
    return false;
  };
  fptext->restoreOnWriteError(StartNewText);
  fptext->seek(StartNewText);
  const unsigned char tag = TAG;
  fptext->write(&tag, 1);
  unsigned char chunk[64 * 1024];
  for (int64_t copied = 0;;) {
    size_t want = sizeof chunk;
    if (rules.maxBytes >= 0) want = static_cast<size_t>(std::min<int64_t>(rules.maxBytes - copied, sizeof chunk));
    if (want == 0) break;
    ssize_t n = rules.source ? rules.source(chunk, want, &failed->why) : read(fpinp->fd(), chunk, want);
    if (n < 0 && !rules.source && errno == EINTR) continue;
    if (n < 0) {
      if (!rules.source) failed->why = strerror(errno);
      failed->readError = !rules.source;
      return rollBack();
    }
    if (n == 0) break;
    if (rules.refuseBinary && holdsBinaryByte(chunk, static_cast<size_t>(n), copied, &failed->why)) {
      failed->binary = true;
      return rollBack();
    }
    fptext->write(chunk, static_cast<size_t>(n));
    if (named) names->stored(chunk, static_cast<size_t>(n));  // the content hash of the record
    copied += n;
    if (rules.afterChunk) rules.afterChunk(copied);
  }
  fptext->flush();
  fptext->restoreOnWriteError(-1);

  char word[WORD_SIZE];
  int64_t words = 0;
  inithash();
  fptext->seek(StartNewText + 1);
  collectWords(fptext.get(), &words);
  while (hgetnext(word) == 1) InsertTree(word, StartNewText);
  const int64_t bytes = fptext->size() - StartNewText - 1;
  if (std::string trouble = runInsertionHook({StartNewText, bytes, words}); !trouble.empty()) {
    fprintf(stderr, "%s\n", trouble.c_str());
  }
  hfree();
  if (!named) return true;
  if (names->commit(bytes, words, why)) return true;
  if (rules.nameRequired) return false;
  if (names->failedAndUntold()) tell(*why + "; the documents of this session are inserted without a name");
  return true;
}
