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
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalogue.h"
#include "check.h"
#include "insertionHook.h"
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
    "unreadable, not a regular file, one of the database files, replaced since it\n"
    "was found, or binary (its copy holds a NUL byte or the byte 22). A file is\n"
    "copied up to the size it had when it was opened. A file catalogued with the\n"
    "same path, size and modification time is skipped as unchanged; a changed one\n"
    "is inserted again and replaces its older version. Paths are relative to the\n"
    "directory the program starts in. The files written are synced to the disk\n"
    "before the end, and every few seconds of a long run.\n"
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

// The paths of --from: one a line, or NUL-separated; empty ones are passed
// over. A line that holds a NUL is kept as it is, to be refused by name.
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

// A path given on the command line or in a list: its name in the catalogue,
// and the file it names with every link resolved (once, before anything is
// opened), or why it names none.
struct Arg {
  std::string given;  // as given, when it names nothing (a NUL in it)
  std::string name;   // as cataloguePath makes it
  std::string real;   // realpath of it
  int error = 0;      // errno of realpath
  bool nul = false;   // the name holds a NUL (a line of a newline list): it names nothing
};

Arg resolve(const std::string& given) {
  Arg a;
  if (given.find('\0') != std::string::npos) {
    a.given = given;
    a.nul = true;
    return a;
  }
  // The name's directory is resolved already: unless its last part is a
  // link (or "." or ".."), the name is the file's path free of links.
  a.name = cataloguePath(given);
  struct stat st;
  if (lstat(a.name.c_str(), &st) != 0) {
    a.error = errno;
    return a;
  }
  const std::string_view last = std::string_view(a.name).substr(a.name.rfind('/') + 1);
  if (!S_ISLNK(st.st_mode) && last != "." && last != "..") {
    a.real = a.name;
    return a;
  }
  std::unique_ptr<char, decltype(&free)> real(realpath(a.name.c_str(), nullptr), &free);
  if (real)
    a.real = real.get();
  else
    a.error = errno;
  return a;
}

// Test hook: with WORDINDEX_ADD_TEST_FD naming a descriptor, the run tells
// it where it is ("open NAME" before it opens a file to insert, "copied N"
// after each piece of a copy) and waits for one byte back, so that a test
// can change the files at that point. Off (-1) in every ordinary run.
int testFd = -1;
void testPause(const std::string& where) {
  if (testFd < 0) return;
  const std::string line = where + "\n";
  char c;
  if (write(testFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || read(testFd, &c, 1) != 1)
    testFd = -1;
}

// The directories the files to insert lie in, each reached from its parent
// by name (the first one is "/"), and the open descriptors of the chain from
// "/" down to the one in use. Every step is opened without following a
// link and must be the directory that was seen there first, so that
// nothing swapped in after a path was resolved or a tree was walked, a link
// or another directory, leads the run elsewhere.
class Directories {
 public:
  ~Directories() { closeFrom(0); }
  // The directory `name` in `parent` (-1 with the name "/": the root), made
  // on first use; `seen`, when given, is what the walk found there.
  int child(int parent, const std::string& name, const struct stat* seen = nullptr) {
    auto [it, made] = index_.try_emplace({parent, name}, static_cast<int>(dirs_.size()));
    if (made) dirs_.push_back({parent, name, seen ? seen->st_dev : 0, seen ? seen->st_ino : 0, seen != nullptr});
    return it->second;
  }
  // The directory for a path free of links ("/a/b"), made on first use.
  int ofPath(const std::string& path) {
    int d = child(-1, "/");
    for (size_t at = 1; at < path.size();) {
      size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      if (end > at) d = child(d, path.substr(at, end - at));
      at = end + 1;
    }
    return d;
  }
  // A descriptor of directory d (O_PATH: for openat and fstatat only), or
  // -1 with the reason. It stays open until another directory is asked for.
  int fd(int d, std::string* why);
  // A new descriptor of directory d to read its entries, or -1 with the reason.
  int forReading(int d, std::string* why);

 private:
  struct Dir {
    int parent;
    std::string name;
    dev_t dev;
    ino_t ino;
    bool known;  // dev and ino are the directory's
  };
  std::string pathOf(int d) const {
    if (dirs_[d].parent < 0) return "/";
    const std::string up = pathOf(dirs_[d].parent);
    return (up == "/" ? up : up + "/") + dirs_[d].name;
  }
  // Opens directory d in the directory at `at`, checked against what was
  // seen there (recorded when nothing was); -1 with the reason, which names
  // the directory when it is a replacement or `nameIt` is set.
  int open(int d, int at, int flags, bool nameIt, std::string* why);
  void closeFrom(size_t k) {
    while (open_.size() > k) {
      close(open_.back().second);
      open_.pop_back();
    }
  }
  std::vector<Dir> dirs_;
  std::map<std::pair<int, std::string>, int> index_;
  std::vector<std::pair<int, int>> open_;  // (directory, descriptor), from "/" down
};

int Directories::open(int d, int at, int flags, bool nameIt, std::string* why) {
  Dir& dir = dirs_[d];
  const int fd = openat(at, dir.name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    // With O_NOFOLLOW a link there fails as not being a directory (or as a loop).
    if ((err == ENOTDIR || err == ELOOP) && fstatat(at, dir.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      *why = "the directory " + pathOf(d) + " was replaced by " +
             (S_ISLNK(st.st_mode) ? "a symbolic link" : "something else") + " since it was found";
    else
      *why = nameIt ? pathOf(d) + ": " + strerror(err) : strerror(err);
    return -1;
  }
  if (dir.known && (st.st_dev != dir.dev || st.st_ino != dir.ino)) {
    close(fd);
    *why = "the directory " + pathOf(d) + " was replaced by another one since it was found";
    return -1;
  }
  dir.dev = st.st_dev;
  dir.ino = st.st_ino;
  dir.known = true;
  return fd;
}

int Directories::fd(int d, std::string* why) {
  std::vector<int> chain;
  for (int x = d; x >= 0; x = dirs_[x].parent) chain.push_back(x);
  std::reverse(chain.begin(), chain.end());
  size_t k = 0;
  while (k < open_.size() && k < chain.size() && open_[k].first == chain[k]) k++;
  closeFrom(k);
  for (; k < chain.size(); k++) {
    const int fd = open(chain[k], k == 0 ? AT_FDCWD : open_[k - 1].second, O_PATH, chain[k] != d, why);
    if (fd < 0) return -1;
    open_.emplace_back(chain[k], fd);
  }
  return open_.back().second;
}

int Directories::forReading(int d, std::string* why) {
  const int parent = dirs_[d].parent;
  const int at = parent < 0 ? AT_FDCWD : fd(parent, why);
  return at == -1 ? -1 : open(d, at, O_RDONLY, false, why);
}

class Run {
 public:
  explicit Run(const Options& o) : o_(o), progress_(!o.quiet && isatty(2)), t0_(Clock::now()), synced_(t0_) {}

  // Each argument as a file to insert, or (-r) the files below it.
  void collect(const Arg& a);
  // Inserts the files collected, in order, until a stop signal or a fault
  // that ends the run (reported, status 2).
  void insertAll();
  // Hands what was written to the disk; false, reported, when that fails.
  bool sync();
  void summary();
  int status() const { return failed_ ? 2 : refused_ > 0 ? 1 : 0; }

 private:
  using Clock = std::chrono::steady_clock;
  // A file to insert: the name it is catalogued and shown under, where it
  // lies, and the file found there (device and inode).
  struct File {
    std::string name;
    int dir;
    std::string leaf;
    dev_t dev;
    ino_t ino;
  };
  // Once kWritebackBytes more of TEXTFILE are written, the disk is asked to
  // take them now, without waiting (advice: a failure is the next sync's to
  // report), so that the next sync has little left to wait for.
  void startWriteback() {
    const int64_t end = fptext->size();
    if (end - writtenBack_ < kWritebackBytes) return;
    sync_file_range(fptext->fd(), writtenBack_, end - writtenBack_, SYNC_FILE_RANGE_WRITE);
    writtenBack_ = end;
  }
  static constexpr int64_t kWritebackBytes = 4 << 20;
  int64_t writtenBack_ = 0;
  void walk(int dir, const std::string& name);
  void insertOne(const File& f);
  void refuse(const std::string& path, const std::string& why);
  void showProgress(const std::string& current, bool force);
  void clearProgress();

  const Options& o_;
  bool progress_;
  Clock::time_point t0_, shown_{}, synced_;
  bool lineShown_ = false, failed_ = false, syncFailed_ = false;
  Directories dirs_;
  std::vector<File> files_;
  size_t done_ = 0;
  int64_t inserted_ = 0, unchanged_ = 0, refused_ = 0, bytes_ = 0;
  int64_t keysBefore_ = listsCreated();
};

// A long run hands its files to the disk at least this often, between two
// documents: of what it committed, a power cut can touch only the last few
// seconds.
constexpr auto kSyncEvery = std::chrono::seconds(5);

void Run::refuse(const std::string& path, const std::string& why) {
  clearProgress();
  fprintf(stderr, "%s: %s: %s, not inserted\n", kTool, shown(path).c_str(), why.c_str());
  refused_++;
}

void Run::collect(const Arg& a) {
  if (a.nul) return refuse(a.given, "the name holds a NUL byte (a list of such names needs -0)");
  if (a.error) return refuse(a.name, strerror(a.error));
  const size_t slash = a.real.rfind('/');
  if (a.real == "/") {  // the root itself
    if (!o_.recursive) return refuse(a.name, "a directory (give -r to go into it)");
    return walk(dirs_.ofPath("/"), a.name);
  }
  const int dir = dirs_.ofPath(a.real.substr(0, slash));
  const std::string leaf = a.real.substr(slash + 1);
  std::string why;
  const int at = dirs_.fd(dir, &why);
  struct stat st;
  if (at < 0) return refuse(a.name, why);
  if (fstatat(at, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return refuse(a.name, strerror(errno));
  if (S_ISLNK(st.st_mode)) return refuse(a.name, "replaced by a symbolic link since it was found, not followed");
  if (S_ISDIR(st.st_mode)) {
    if (!o_.recursive) return refuse(a.name, "a directory (give -r to go into it)");
    return walk(dirs_.child(dir, leaf, &st), a.name);
  }
  files_.push_back({a.name, dir, leaf, st.st_dev, st.st_ino});  // not a regular file: refused when its turn comes
}

// `name` is the directory's name in the catalogue's form: its files are
// named below it.
void Run::walk(int dir, const std::string& name) {
  std::string why;
  const int fd = dirs_.forReading(dir, &why);
  if (fd < 0) return refuse(name, why);
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return refuse(name, strerror(errno));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  const int err = errno;
  closedir(d);
  std::sort(names.begin(), names.end());  // byte order: std::string compares unsigned char-wise via char_traits
  const std::string prefix = name.ends_with('/') ? name : name + "/";
  for (const std::string& n : names) {
    struct stat st;
    const int at = dirs_.fd(dir, &why);
    if (at < 0) {  // a walk below may have closed it: opened again, and checked
      refuse(prefix + n, why);
      continue;
    }
    if (fstatat(at, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      refuse(prefix + n, strerror(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode))
      walk(dirs_.child(dir, n, &st), prefix + n);
    else if (S_ISREG(st.st_mode))
      files_.push_back({prefix + n, dir, n, st.st_dev, st.st_ino});
  }
  if (err != 0) refuse(name, std::string("cannot read the whole directory: ") + strerror(err));
}

// The file is opened where it was found, without following a link, and
// must be the file found there: one swapped in since is refused unread.
// What decides binary bytes is the copy itself, which goes no further than
// the size the file has when it is opened.
void Run::insertOne(const File& f) {
  const std::string& name = f.name;
  testPause("open " + name);
  std::string why;
  const int at = dirs_.fd(f.dir, &why);
  if (at < 0) return refuse(name, why);
  int fd = openat(at, f.leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);  // a FIFO must not block
  if (fd < 0)
    return refuse(name, errno == ELOOP ? "replaced by a symbolic link since it was found, not followed"
                                       : strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return refuse(name, strerror(err));
  }
  auto input = Stream::adopt(fd, name.c_str(), false, &st);
  if (st.st_dev != f.dev || st.st_ino != f.ino) return refuse(name, "replaced by another file since it was found");
  if (!S_ISREG(st.st_mode)) return refuse(name, "not a regular file");
  if (isDatabaseFile(st)) return refuse(name, "one of the database files");
  if (!o_.again) {
    const CatalogueRecord* r = catalogueWriter().latest(name);
    if (r && r->bytes == st.st_size && r->mtimeSec == st.st_mtim.tv_sec && r->mtimeNsec == st.st_mtim.tv_nsec) {
      unchanged_++;
      return;
    }
  }
  fcntl(fd, F_SETFL, 0);  // the one status flag it was opened with, O_NONBLOCK, goes
  const int64_t before = fptext->size();
  CopyRules rules;
  rules.maxBytes = st.st_size;
  rules.nameRequired = true;
  rules.refuseBinary = true;
  rules.returnFailedCut = true;
  if (testFd >= 0) rules.afterChunk = [](int64_t copied) { testPause("copied " + std::to_string(copied)); };
  InsertFailure failed;
  if (insertDocument(input.get(), name, st, rules, &failed)) {
    inserted_++;
    bytes_ += fptext->size() - before - 1;
    startWriteback();
    return;
  }
  refuse(name, failed.readError ? "cannot read it: " + failed.why : failed.why);
  if (failed.fragmentAt >= 0) {
    fprintf(stderr,
            "%s: TEXTFILE could not be cut back to %lld bytes after that copy (%s): its bytes from %lld to its "
            "end, %lld, belong to no document; the run stops (see wordindex-check)\n",
            kTool, static_cast<long long>(failed.fragmentAt), strerror(failed.cutError),
            static_cast<long long>(failed.fragmentAt), static_cast<long long>(fptext->size()));
    catalogueWriter().abandon();
    failed_ = true;
  }
}

bool Run::sync() {
  if (syncFailed_) return false;
  synced_ = Clock::now();
  auto failed = [&](const char* file) {
    const int err = errno;
    clearProgress();
    fprintf(stderr, "%s: cannot write %s to the disk: %s\n", kTool, file, strerror(err));
    failed_ = syncFailed_ = true;
    return false;
  };
  for (Stream* s : {fptext.get(), fppost.get(), fpbtree.get()})
    if (!s->sync()) return failed(s->name().c_str());
  // A derived index (EXACTFILE) after the index files and before the catalogue.
  if (std::string trouble = syncInsertionHook(); !trouble.empty()) {
    clearProgress();
    fprintf(stderr, "%s\n", trouble.c_str());
    failed_ = syncFailed_ = true;
    return false;
  }
  // NAMESFILE is the catalogue writer's; the same file opened again syncs as well.
  int fd = open(NAMESFILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = fdatasync(fd) == 0;
    close(fd);
    if (!ok) return failed(NAMESFILE);
  }
  // A file made by this run is in the directory once the directory is on the disk too.
  fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = fsync(fd) == 0;
    close(fd);
    if (!ok) return failed("the database directory");
  }
  return true;
}

void Run::insertAll() {
  for (const File& f : files_) {
    if (stopSignal()) return;
    showProgress(f.name, false);
    insertOne(f);
    done_++;
    if (failed_ || (Clock::now() - synced_ >= kSyncEvery && !sync())) return;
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
  if (const char* fd = getenv("WORDINDEX_ADD_TEST_FD")) testFd = atoi(fd);
  // Paths are the user's, from where the program started: named and
  // resolved before the database directory is entered.
  std::vector<Arg> args;
  args.reserve(o.paths.size());
  for (const std::string& p : o.paths) args.push_back(resolve(p));
  o.paths.clear();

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
  if (!fptext->writable()) {  // opened for reading only: say why it cannot be written
    const int fd = open("TEXTFILE", O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    fprintf(stderr, "%s: cannot write TEXTFILE: %s\n", kTool, fd < 0 ? strerror(errno) : "opened for reading only");
    if (fd >= 0) close(fd);
    return 2;
  }
  if (!catalogueWriter().open(&error)) {
    fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return 2;
  }
  // Earlier insertions that did not finish stay for the recovery; the run
  // goes on after them, and says so.
  for (const std::string& note : catalogueWriter().takeNotes()) fprintf(stderr, "%s: %s\n", kTool, note.c_str());
  current = &run;
  for (const Arg& a : args) run.collect(a);
  run.insertAll();
  run.sync();  // also after a stop signal: what was committed is kept
  run.summary();
  dbclose();
  if (int sig = stopSignal()) endWithSignal(sig);
  return run.status();
}
