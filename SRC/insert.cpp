#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue.h"
#include "ops.h"

namespace {

bool sameFile(const struct stat& a, const Stream* s) {
  struct stat b;
  return s && fstat(s->fd(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the input for the two passes that insertion makes over it. Only a
// regular file that is not one of the database files will do.
std::unique_ptr<Stream> openInput(const char* fname, struct stat* stp) {
  int fd = open(fname, O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block the shell
  if (fd < 0) {
    printf("Error: Cannot Open Input Word File: %s\n", fname);
    return nullptr;
  }
  auto input = Stream::adopt(fd, fname, false);
  struct stat& st = *stp;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    printf("Error: Not a regular file, nothing inserted: %s\n", fname);
    return nullptr;
  }
  if (sameFile(st, fppost.get()) || sameFile(st, fpbtree.get()) || sameFile(st, fptext.get())) {
    printf("Error: %s is one of the database files, nothing inserted\n", fname);
    return nullptr;
  }
  if (!fptext->writable()) {
    printf("Error: TEXTFILE is open for reading only, nothing inserted: %s\n", fname);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return input;
}

}  // namespace

// Appends the file to TEXTFILE behind a TAG, in full, and then indexes
// each distinct word of it under the TAG's offset.
void insert(const char* fname) {
  struct stat st;
  std::unique_ptr<Stream> fpinp = openInput(fname, &st);
  if (!fpinp) return;
  std::string error;
  if (!insertDocument(fpinp.get(), cataloguePath(fname), st, &error))
    printf("Error: %s; nothing inserted: %s\n", error.c_str(), fname);
}

// The catalogue's record is begun before the document is written and
// committed after its last word is in the index.
bool insertDocument(Stream* fpinp, const std::string& path, const struct stat& st, std::string* error) {
  const TEXTPTR StartNewText = ffsize(fptext.get());
  CatalogueWriter& names = catalogueWriter();
  if (!names.begin(path, st, StartNewText, error)) return false;

  fptext->seek(StartNewText);
  const unsigned char tag = TAG;
  fptext->write(&tag, 1);
  unsigned char chunk[64 * 1024];
  for (size_t n; (n = fpinp->read(chunk, sizeof chunk)) > 0;) fptext->write(chunk, n);
  fptext->flush();
  fptext->seek(StartNewText);
  fpinp->seek(0);

  char word[WORD_SIZE];
  int64_t words = 0;
  inithash();
  collectWords(fpinp, &words);
  while (hgetnext(word) == 1) InsertTree(word, StartNewText);
  hfree();
  return names.commit(fptext->size() - StartNewText - 1, words, error);
}
