// wordindex-add [-C DIR] [-r] [--from FILE] [-0] [--again] [-q] PATH...:
// inserts many files into the database of DIR, each exactly as the
// interactive "i" would (the same insertion code), with its name in the
// catalogue. A file that cannot or must not be inserted is refused with its
// reason and the run goes on; a file catalogued with its size and time is
// skipped as unchanged. Exit status: 0 every path inserted or unchanged, 1
// some refused, 2 usage error or a database that cannot be opened or
// written.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalogue.h"
#include "check.h"
#include "ops.h"
#include "stopSignals.h"
#include "tool.h"

namespace {

const char kTool[] = "wordindex-add";

const char kUsage[] =
    "usage: wordindex-add [-C DIR] [-r] [--from FILE] [-0] [--again] [-q] PATH...\n"
    "Inserts each file into the database in DIR (default: the working directory),\n"
    "as the command i of wordindex does, and records its name in NAMESFILE.\n"
    "  -C DIR       the database directory, with its parms\n"
    "  -r           go into directories (names in byte order, depth first;\n"
    "               symbolic links and special files inside are passed over)\n"
    "  --from FILE  read further paths from FILE (- for standard input), one a line\n"
    "  -0           the paths of --from are separated by NUL bytes (alone: --from -)\n"
    "  --again      insert files that are catalogued unchanged as well\n"
    "  -q           no summary line\n"
    "  --           the arguments that follow are paths, even when they begin with -\n"
    "  -h, --help   this text; --version: the version\n"
    "Refused, with the reason, and the run goes on: a file that is missing,\n"
    "unreadable, not a regular file, one of the database files, or binary (it holds\n"
    "a NUL byte or the byte 22). A file catalogued with the same path, size and\n"
    "modification time is skipped as unchanged; a changed one is inserted again\n"
    "and replaces its older version. Paths are relative to the directory the\n"
    "program starts in.\n"
    "Exit status: 0 every path inserted or unchanged, 1 some refused, 2 usage\n"
    "error, or the database cannot be opened or written.\n";

int usageError(const std::string& why) {
  fprintf(stderr, "%s: %s\n%s", kTool, why.c_str(), kUsage);
  return 2;
}

struct Options {
  std::string dir = ".";
  bool recursive = false, nul = false, again = false, quiet = false;
  std::string from;  // empty: none
  std::vector<std::string> paths;
};

// -1: go on; else the exit status.
int parseOptions(int argc, char** argv, Options* o) {
  bool fromGiven = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    int status;
    if (standardOption(argv[i], kTool, kUsage, &status)) return status;
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--") {
      for (i++; i < argc; i++) o->paths.push_back(argv[i]);
    } else if (a == "-C") {
      if (!value(&o->dir)) return usageError("-C needs a directory");
    } else if (a.starts_with("-C") && a.size() > 2) {
      o->dir = a.substr(2);
    } else if (a == "--from") {
      if (!value(&o->from)) return usageError("--from needs a file");
      fromGiven = true;
    } else if (a.starts_with("--from=")) {
      o->from = a.substr(7);
      fromGiven = true;
    } else if (a == "--again") {
      o->again = true;
    } else if (a.size() > 1 && a[0] == '-' && a[1] != '-' &&
               a.find_first_not_of("rq0", 1) == std::string::npos) {
      for (char c : a.substr(1)) (c == 'r' ? o->recursive : c == 'q' ? o->quiet : o->nul) = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option " + a);
    } else {
      o->paths.push_back(a);
    }
  }
  if (o->nul && !fromGiven) {
    o->from.assign(1, '-');
    fromGiven = true;
  }
  if (fromGiven && o->from.empty()) return usageError("--from needs a file");
  if (o->paths.empty() && !fromGiven) return usageError("no path given");
  return -1;
}

// The paths of --from: one a line, or NUL-separated; empty ones are passed over.
bool readPathList(const std::string& from, bool nul, std::vector<std::string>* out) {
  int fd = from == "-" ? 0 : open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "%s: cannot open %s: %s\n", kTool, from.c_str(), strerror(errno));
    return false;
  }
  std::string all;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fprintf(stderr, "%s: cannot read %s: %s\n", kTool, from == "-" ? "standard input" : from.c_str(),
              strerror(errno));
      if (fd != 0) close(fd);
      return false;
    }
    if (n == 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  if (fd != 0) close(fd);
  const char sep = nul ? '\0' : '\n';
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find(sep, at);
    if (end == std::string::npos) end = all.size();
    if (end > at) out->push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

// A name as it appears in a message: printable bytes as they are, others as \xNN.
std::string shown(const std::string& name) {
  std::string s;
  char b[8];
  for (unsigned char c : name) {
    if (c >= 0x20 && c != 0x7f && c != '\\') {
      s += static_cast<char>(c);
    } else {
      snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    }
  }
  return s;
}

class Run {
 public:
  explicit Run(const Options& o) : o_(o), progress_(!o.quiet && isatty(2)), t0_(Clock::now()) {}

  // Each argument (as cataloguePath makes it) as a file to insert, or (-r)
  // the files below it.
  void collect(const std::string& path);
  void insertAll();
  void summary();
  int status() const { return refused_ > 0 ? 1 : 0; }

 private:
  using Clock = std::chrono::steady_clock;
  void walk(const std::string& dir);
  void insertOne(const std::string& path);
  void refuse(const std::string& path, const std::string& why);
  void showProgress(const std::string& current, bool force);
  void clearProgress();

  const Options& o_;
  bool progress_;
  Clock::time_point t0_, shown_{};
  bool lineShown_ = false;
  std::vector<std::string> files_;
  size_t done_ = 0;
  int64_t inserted_ = 0, unchanged_ = 0, refused_ = 0, bytes_ = 0;
  int64_t keysBefore_ = listsCreated();
};

void Run::refuse(const std::string& path, const std::string& why) {
  clearProgress();
  fprintf(stderr, "%s: %s: %s, not inserted\n", kTool, shown(path).c_str(), why.c_str());
  refused_++;
}

void Run::collect(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return refuse(path, strerror(errno));
  if (S_ISDIR(st.st_mode)) {
    if (!o_.recursive) return refuse(path, "a directory (give -r to go into it)");
    return walk(path);
  }
  files_.push_back(path);  // not a regular file: refused when its turn comes
}

void Run::walk(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return refuse(dir, strerror(errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  const int err = errno;
  std::sort(names.begin(), names.end());  // byte order: std::string compares unsigned char-wise via char_traits
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  for (const std::string& n : names) {
    struct stat st;
    if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      refuse(prefix + n, strerror(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode))
      walk(prefix + n);
    else if (S_ISREG(st.st_mode))
      files_.push_back(prefix + n);
  }
  closedir(d);
  if (err != 0) refuse(dir, std::string("cannot read the whole directory: ") + strerror(err));
}

// Where the first byte that would break TEXTFILE's documents is: "" if none.
std::string binaryByte(int fd) {
  unsigned char buf[64 * 1024];
  for (int64_t off = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("cannot read it: ") + strerror(errno);
    if (n == 0) return "";
    const void* nul = memchr(buf, 0, static_cast<size_t>(n));
    const void* tag = memchr(buf, TAG, static_cast<size_t>(n));
    const void* first = !nul ? tag : !tag ? nul : std::min(nul, tag);
    if (first) {
      const int64_t at = off + (static_cast<const unsigned char*>(first) - buf);
      return first == nul ? "binary: a NUL byte at offset " + std::to_string(at)
                          : "binary: the byte 22 at offset " + std::to_string(at) +
                                ", which separates the documents of TEXTFILE";
    }
    off += n;
  }
}

// `path` is absolute already, in the form the catalogue keeps.
void Run::insertOne(const std::string& path) {
  const std::string& name = path;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block the run
  if (fd < 0) return refuse(path, strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return refuse(path, strerror(err));
  }
  auto input = Stream::adopt(fd, path.c_str(), false, &st);
  if (!S_ISREG(st.st_mode)) return refuse(path, "not a regular file");
  if (isDatabaseFile(st)) return refuse(path, "one of the database files");
  if (!o_.again) {
    const CatalogueRecord* r = catalogueWriter().latest(name);
    if (r && r->bytes == st.st_size && r->mtimeSec == st.st_mtim.tv_sec && r->mtimeNsec == st.st_mtim.tv_nsec) {
      unchanged_++;
      return;
    }
  }
  if (std::string why = binaryByte(fd); !why.empty()) return refuse(path, why);
  fcntl(fd, F_SETFL, 0);  // the one status flag it was opened with, O_NONBLOCK, goes
  const int64_t before = fptext->size();
  std::string why;
  bool readError = false;
  if (!insertDocument(input.get(), name, st, &why, &readError))
    return refuse(path, readError ? "cannot read it: " + why : why);
  inserted_++;
  bytes_ += fptext->size() - before - 1;
}

void Run::insertAll() {
  for (const std::string& f : files_) {
    if (int sig = stopSignal()) {
      summary();
      endWithSignal(sig);
    }
    showProgress(f, false);
    insertOne(f);
    done_++;
  }
  showProgress("", true);
  clearProgress();
}

void Run::showProgress(const std::string& current, bool force) {
  if (!progress_) return;
  const Clock::time_point now = Clock::now();
  if (!force && lineShown_ && now - shown_ < std::chrono::milliseconds(100)) return;
  shown_ = now;
  const double secs = std::chrono::duration<double>(now - t0_).count();
  std::string name = shown(current);
  if (name.size() > 50) name = "..." + name.substr(name.size() - 47);
  fprintf(stderr, "\r\033[K%zu of %zu files, %lld bytes, %.1f documents/s %s", done_, files_.size(),
          static_cast<long long>(bytes_), secs > 0 ? static_cast<double>(inserted_) / secs : 0.0, name.c_str());
  fflush(stderr);
  lineShown_ = true;
}

void Run::clearProgress() {
  if (!lineShown_) return;
  fputs("\r\033[K", stderr);
  lineShown_ = false;
}

void Run::summary() {
  clearProgress();
  if (o_.quiet) return;
  const double secs = std::chrono::duration<double>(Clock::now() - t0_).count();
  fprintf(stderr, "%s: inserted %lld, unchanged %lld, refused %lld, new keys %lld, %lld bytes, %.2f seconds",
          kTool, static_cast<long long>(inserted_), static_cast<long long>(unchanged_),
          static_cast<long long>(refused_), static_cast<long long>(listsCreated() - keysBefore_),
          static_cast<long long>(bytes_), secs);
  if (size_t n = catalogueWriter().unfinished())  // left by earlier runs, for the recovery
    fprintf(stderr, ", earlier insertions unfinished %zu (see wordindex-check)", n);
  fputc('\n', stderr);
}

Run* current = nullptr;
int openingOutput = -1;  // while dbopen runs: where its standard output goes

// Sends what fd holds to standard error.
void copyToStderr(int fd) {
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    if (write(2, buf, static_cast<size_t>(n)) != n) break;
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();  // no database file may become standard error
  checkOutputAtExit("wordindex-add");
  Options o;
  if (int status = parseOptions(argc, argv, &o); status >= 0) return status;
  if (!o.from.empty() && !readPathList(o.from, o.nul, &o.paths)) return 2;
  // Paths are the user's, from where the program started: made absolute
  // before the database directory is entered.
  for (std::string& p : o.paths) p = cataloguePath(p);

  std::string where, error;
  if (int status = openDatabaseDirectory(kTool, o.dir.c_str(), true, &where); status >= 0) return status;
  if (!loadParms(&error) || !recordedParmsMatch(&error)) {
    fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return 2;
  }

  // Nothing goes to standard output: what the library prints (a word too
  // long for the tree, the reason for an end) goes to standard error, and
  // an end is status 2. The lines of a new database's files being made are
  // dropped unless the opening fails.
  fflush(stdout);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  catchStopSignals();
  Run run(o);
  setDieHook([](int) {
    fflush(stdout);
    if (openingOutput >= 0) copyToStderr(openingOutput);
    if (current) current->summary();
    fflush(stderr);
    _exit(2);
  });
  openingOutput = memfd_create("wordindex-add", MFD_CLOEXEC);
  if (openingOutput < 0 || dup2(openingOutput, 1) < 0) dup2(2, 1);
  dbopen();
  fflush(stdout);
  dup2(2, 1);
  if (openingOutput >= 0) close(openingOutput);
  openingOutput = -1;
  if (!catalogueWriter().open(&error)) {
    fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return 2;
  }
  // Earlier insertions that did not finish stay for the recovery; the run
  // goes on after them, and says so.
  for (const std::string& note : catalogueWriter().takeNotes()) fprintf(stderr, "%s: %s\n", kTool, note.c_str());
  current = &run;
  for (const std::string& p : o.paths) run.collect(p);
  run.insertAll();
  run.summary();
  dbclose();
  if (int sig = stopSignal()) endWithSignal(sig);
  return run.status();
}
