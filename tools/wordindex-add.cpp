// wordindex-add [-C DIR] [-r] [--hidden] [--exclude GLOB] [--include GLOB]
// [--from FILE] [-0] [--again] [-q] [-v] [--wait SECONDS] PATH...: inserts
// many files into the database of DIR, each exactly as the interactive "i"
// would (the same insertion code), with its name in the catalogue; a
// compressed file as its text. A file that is not text is skipped; one that
// cannot be inserted is refused with its reason and the run goes on; a file
// catalogued with its size and time, or with its content hash, is skipped
// as unchanged. The database
// is written in batches, its lock let go between them. Exit status: 0 every
// path inserted, unchanged or skipped, 1 some refused, 2 usage error or a
// database that cannot be opened or written.
//
// Its parts are in tools/add/ (options.h says which does what).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "catalogue/catalogue.h"
#include "check/check.h"
#include "insertionHook.h"
#include "add/directories.h"
#include "add/filter.h"
#include "add/input.h"
#include "ops.h"
#include "add/options.h"
#include "platform/stopSignals.h"
#include "cli/cli.h"
#include "common/answerArguments.h"
#include "add/turns.h"

namespace {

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

class Run {
 public:
  Run(const Options& o, Turns& turns)
      : o_(o), filter_(o), turns_(turns), progress_(!o.quiet && isatty(2)), t0_(Clock::now()), synced_(t0_) {}

  // Each argument as a file to insert, or (-r) the files below it; with
  // --forget, as a name to remove.
  void collect(const Arg& a);
  // Inserts the files collected, in order, in batches under the lock,
  // until a stop signal or a fault that ends the run (reported, status 2).
  void insertAll();
  // Hands what was written to the disk; false, reported, when that fails.
  bool sync();
  void summary();
  int status() const { return failed_ ? 2 : refused_ > 0 ? 1 : 0; }

 private:
  using Clock = std::chrono::steady_clock;
  // A file to insert: the name it is catalogued and shown under, where it
  // lies, the file found there (device and inode), and whether a walk of
  // -r found it (else it was named).
  struct File {
    std::string name;
    int dir;
    std::string leaf;
    dev_t dev;
    ino_t ino;
    bool walked;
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
  void walk(int dir, const std::string& name, const std::string& below);
  void insertOne(const File& f);
  // The removals, in the first batch: the catalogued files below a walked
  // directory that are no longer files there, the listed paths gone
  // (--prune), the names to forget.
  void removeGone();
  void removeOne(const std::string& path);
  // The lock taken for a batch (the files opened again when another
  // process wrote meanwhile); false when the run is to end.
  bool beginBatch();
  void endBatch();
  void refuse(const std::string& path, const std::string& why);
  void skip(const std::string& path, const std::string& why);
  void showProgress(const std::string& current, bool force);
  void clearProgress();

  const Options& o_;
  WalkFilter filter_;
  Turns& turns_;
  bool progress_;
  Clock::time_point t0_, shown_{}, synced_;
  bool lineShown_ = false, failed_ = false, syncFailed_ = false;
  Directories dirs_;
  std::vector<File> files_;
  std::vector<std::string> roots_;   // the directories walked, as the catalogue names them
  std::vector<std::string> gone_;    // listed paths that are gone (--prune)
  std::vector<std::string> forget_;  // --forget's names
  size_t done_ = 0;
  int64_t inserted_ = 0, compressed_ = 0, unchanged_ = 0, removed_ = 0, skipped_ = 0, refused_ = 0, bytes_ = 0;
  int64_t keysBefore_ = listsCreated();
};

// A long run hands its files to the disk at least this often, between two
// batches: of what it committed, a power cut can touch only the last few
// seconds.
constexpr auto kSyncEvery = std::chrono::seconds(5);
// A batch takes no new document once it has held the lock this long.
constexpr auto kBatch = std::chrono::milliseconds(100);

bool openForInsertion();

void Run::refuse(const std::string& path, const std::string& why) {
  clearProgress();
  fprintf(stderr, "%s: %s: %s, not inserted\n", kTool, shown(path).c_str(), why.c_str());
  refused_++;
}

void Run::skip(const std::string& path, const std::string& why) {
  skipped_++;
  if (!o_.verbose) return;
  clearProgress();
  fprintf(stderr, "%s: %s: %s, skipped\n", kTool, shown(path).c_str(), why.c_str());
}

void Run::collect(const Arg& a) {
  if (a.nul) return refuse(a.given, "the name holds a NUL byte (a list of such names needs -0)");
  if (o_.forget) return forget_.push_back(a.name);
  if (o_.prune && (a.error == ENOENT || a.error == ENOTDIR)) return gone_.push_back(a.name);
  if (a.error) return refuse(a.name, strerror(a.error));
  const size_t slash = a.real.rfind('/');
  if (a.real == "/") {  // the root itself
    if (!o_.recursive) return refuse(a.name, "a directory (give -r to go into it)");
    roots_.push_back(a.name);
    return walk(dirs_.ofPath("/"), a.name, "");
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
    roots_.push_back(a.name);
    return walk(dirs_.child(dir, leaf, &st), a.name, "");
  }
  files_.push_back({a.name, dir, leaf, st.st_dev, st.st_ino, false});  // not a regular file: refused when its turn comes
}

// `name` is the directory's name in the catalogue's form: its files are
// named below it. `below` is its path under the root of the walk ("" for
// the root), which the filters match.
void Run::walk(int dir, const std::string& name, const std::string& below) {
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
    const std::string path = below.empty() ? n : below + "/" + n;
    if (S_ISDIR(st.st_mode)) {
      if (filter_.takes(n, path, true)) walk(dirs_.child(dir, n, &st), prefix + n, path);
    } else if (S_ISREG(st.st_mode) && filter_.takes(n, path, false)) {
      files_.push_back({prefix + n, dir, n, st.st_dev, st.st_ino, true});
    }
  }
  if (err != 0) refuse(name, std::string("cannot read the whole directory: ") + strerror(err));
}

// The file is opened where it was found, without following a link, and
// must be the file found there: one swapped in since is refused unread.
// Its first piece is read ahead and judged as text (and known as
// compressed) before anything is written; what then decides binary bytes
// is the copy itself, which goes no further than the size the file has
// when it is opened (or, compressed, than its text).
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
  if (isDatabaseFile(st)) {
    if (f.walked) return skip(name, "one of the database files");
    return refuse(name, "one of the database files");
  }
  const CatalogueRecord* r = o_.again ? nullptr : catalogueWriter().latest(name);
  const bool sameTime = r && r->mtimeSec == st.st_mtim.tv_sec && r->mtimeNsec == st.st_mtim.tv_nsec;
  if (sameTime && r->bytes == st.st_size) {
    unchanged_++;
    return;
  }
  // A compressed file's record holds the length of its text: its time
  // alone says it is unchanged.
  Compression c = Compression::None;
  const bool peeked = r && peekCompression(fd, st, &c);
  if (sameTime && peeked && c != Compression::None) {
    unchanged_++;
    return;
  }
  // A new time on the same bytes (a touch, a copy that kept the content):
  // told by the content hash of the record, and the new time recorded so
  // that the next run need not read the file again.
  if (r && r->hashed && peeked && (c != Compression::None || r->bytes == st.st_size) &&
      sameContent(fd, st, c, r->bytes, r->hash)) {
    std::string error;
    if (!catalogueWriter().retime(name, st, &error)) {
      clearProgress();
      fprintf(stderr, "%s: %s: %s\n", kTool, shown(name).c_str(), error.c_str());
      failed_ = true;
      return;
    }
    unchanged_++;
    return;
  }
  fcntl(fd, F_SETFL, 0);  // the one status flag it was opened with, O_NONBLOCK, goes
  Input in;
  switch (in.open(fd, st, &why)) {
    case Verdict::Text:
      break;
    case Verdict::NotText:
      return skip(name, why);
    case Verdict::Failed:
      return refuse(name, why);
  }
  const int64_t before = fptext->size();
  CopyRules rules = in.rules(st);
  if (testFd >= 0) rules.afterChunk = [](int64_t copied) { testPause("copied " + std::to_string(copied)); };
  InsertFailure failed;
  if (insertDocument(input.get(), name, st, rules, &failed)) {
    inserted_++;
    if (in.compression() != Compression::None) compressed_++;
    bytes_ += fptext->size() - before - 1;
    startWriteback();
    return;
  }
  if (failed.binary && in.compression() != Compression::None)
    failed.why = std::string(compressionName(in.compression())) + "-compressed, and its text is " + failed.why;
  // A binary byte that reached the copy after the first piece is skipped
  // as any; one whose copy could not be taken back is a failure.
  if (failed.binary && failed.fragmentAt < 0)
    skip(name, failed.why);
  else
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
  if (!catalogueWriter().sync()) return failed(NAMESFILE);
  // A file made by this run is in the directory once the directory is on the disk too.
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = fsync(fd) == 0;
    close(fd);
    if (!ok) return failed("the database directory");
  }
  return true;
}

bool Run::beginBatch() {
  bool changed;
  std::string error;
  if (!turns_.take(&changed, &error)) {
    if (!error.empty()) {
      clearProgress();
      fprintf(stderr, "%s: %s\n", kTool, error.c_str());
      failed_ = true;
    }
    return false;
  }
  if (!changed) return true;
  // Another process wrote meanwhile: what this one kept of the files is
  // out of date. They are opened again, and the catalogue read again; what
  // was written so far is on the disk first.
  if (!sync()) return false;
  fppost.reset();
  fpbtree.reset();
  fptext.reset();
  catalogueWriter().reset();
  writtenBack_ = 0;
  clearProgress();
  if (!openForInsertion()) {
    failed_ = true;
    return false;
  }
  return true;
}

void Run::endBatch() {
  releaseInsertionHook();  // a derived index is read anew when the lock is back
  turns_.release();
  // Readers may go on while the files are synced: the lock is not needed for it.
  if (Clock::now() - synced_ >= kSyncEvery) sync();
}

void Run::removeOne(const std::string& path) {
  std::string error;
  if (catalogueWriter().remove(path, fptext->size(), &error)) {
    removed_++;
    if (o_.verbose) {
      clearProgress();
      fprintf(stderr, "%s: %s: removed\n", kTool, shown(path).c_str());
    }
  } else if (!error.empty()) {  // NAMESFILE cannot be written: the run ends
    clearProgress();
    fprintf(stderr, "%s: %s: %s, not removed\n", kTool, shown(path).c_str(), error.c_str());
    failed_ = true;
  }
}

// A catalogued path below a walked directory that the walk did not take is
// gone when it is no longer a regular file there (missing, a directory, a
// link, a special file); one the walk could not reach (a directory it may
// not read) or passed over (a filter) stays.
void Run::removeGone() {
  if (roots_.empty() && gone_.empty() && forget_.empty()) return;
  std::unordered_set<std::string_view> found;
  for (const File& f : files_) found.insert(f.name);
  auto below = [](const std::string& p, const std::string& dir) {
    return p.size() > dir.size() && p.starts_with(dir) && (dir.ends_with('/') || p[dir.size()] == '/');
  };
  std::vector<std::string> remove;
  std::vector<bool> forgotten(forget_.size(), false);
  for (std::string& p : catalogueWriter().livePaths()) {
    bool take = false;
    for (size_t i = 0; i < forget_.size(); i++)
      if (p == forget_[i] || (o_.recursive && below(p, forget_[i]))) take = forgotten[i] = true;
    for (const std::string& g : gone_) take = take || p == g || below(p, g);
    if (!take && !found.count(p)) {
      for (const std::string& r : roots_) take = take || below(p, r);
      struct stat st;
      if (take && (lstat(p.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno != ENOENT && errno != ENOTDIR))
        take = false;
    }
    if (take) remove.push_back(std::move(p));
  }
  std::sort(remove.begin(), remove.end());
  for (const std::string& p : remove) {
    removeOne(p);
    if (failed_) return;
  }
  for (size_t i = 0; i < forget_.size(); i++)
    if (!forgotten[i]) refuse(forget_[i], "the catalogue holds no document of this name");
  // A listed path that is gone and named nothing is missing, as without --prune.
  for (const std::string& g : gone_)
    if (!std::any_of(remove.begin(), remove.end(), [&](const std::string& p) { return p == g || below(p, g); }))
      refuse(g, strerror(ENOENT));
}

void Run::insertAll() {
  Clock::time_point batchStart;
  if (!roots_.empty() || !gone_.empty() || !forget_.empty()) {
    if (stopSignal() || !beginBatch()) return;
    batchStart = Clock::now();
    removeGone();
  }
  for (const File& f : files_) {
    if (stopSignal() || failed_) break;
    if (!turns_.held()) {
      if (!beginBatch()) break;
      batchStart = Clock::now();
    }
    showProgress(f.name, false);
    insertOne(f);
    done_++;
    if (!failed_ && Clock::now() - batchStart >= kBatch) endBatch();
  }
  if (turns_.held()) endBatch();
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
  fprintf(stderr,
          "%s: inserted %lld (%lld compressed), unchanged %lld, removed %lld, skipped %lld, refused %lld, new keys "
          "%lld, %lld bytes, %.2f seconds",
          kTool, static_cast<long long>(inserted_), static_cast<long long>(compressed_),
          static_cast<long long>(unchanged_), static_cast<long long>(removed_), static_cast<long long>(skipped_),
          static_cast<long long>(refused_),
          static_cast<long long>(listsCreated() - keysBefore_), static_cast<long long>(bytes_), secs);
  if (size_t n = catalogueWriter().unfinished())  // left by earlier runs, for the recovery
    fprintf(stderr, ", earlier insertions unfinished %zu (see wordindex-check)", n);
  fputc('\n', stderr);
}

// An opening that failed, said: dbopen's own refusals as it says them,
// after what it made; the others with the tool's name.
void sayOpeningFailure(const OpenedDatabase& db, const Status& s) {
  fputs(db.said.c_str(), stderr);
  if (db.dbopenLine)
    fprintf(stderr, "%s\n", s.message().c_str());
  else
    fprintf(stderr, "%s: %s\n", kTool, s.message().c_str());
}

// Once the database is open: the catalogue, and why TEXTFILE cannot be
// written when it was opened for reading only. False, said on standard
// error, when the run cannot insert.
bool readyForInsertion() {
  if (!fptext->writable()) {  // opened for reading only: say why it cannot be written
    const int fd = open("TEXTFILE", O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    fprintf(stderr, "%s: cannot write TEXTFILE: %s\n", kTool, fd < 0 ? strerror(errno) : "opened for reading only");
    if (fd >= 0) close(fd);
    return false;
  }
  std::string error;
  if (!catalogueWriter().open(&error)) {
    fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return false;
  }
  // Earlier insertions that did not finish stay for the recovery; the run
  // goes on after them, and says so.
  for (const std::string& note : catalogueWriter().takeNotes()) fprintf(stderr, "%s: %s\n", kTool, note.c_str());
  return true;
}

// The database opened again in the directory locked for this turn. A
// refusal of dbopen's own ends the run as it ends at a stop (its summary,
// status 2).
bool openForInsertion() {
  OpenedDatabase db;
  if (Status s = openDatabaseForWriting(&db); !s) {
    sayOpeningFailure(db, s);
    if (db.dbopenLine) throw Stopped{-1};
    return false;
  }
  return readyForInsertion();
}

// The names of the files a database directory may hold, leftovers of a
// stopped rebuild and catalogues set aside included.
bool holdsDatabaseFiles(std::string* which) {
  DIR* d = opendir(".");
  if (!d) return false;  // then the opening of the files says why
  bool found = false;
  while (dirent* e = readdir(d)) {
    for (const char* prefix : {"TEXTFILE", "B-TREE_FILE", "POSTINGSFILE", "NAMESFILE", "EXACTFILE"})
      if (!found && strncmp(e->d_name, prefix, strlen(prefix)) == 0) {
        *which = e->d_name;
        found = true;
      }
  }
  closedir(d);
  return found;
}

// -C DIR names a directory that does not exist yet: it is made, and the
// directories on the way to it. False, said, when that fails.
bool makeDirectory(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 || errno != ENOENT) return true;  // entering it says what is wrong
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      fprintf(stderr, "%s: cannot make the directory %s: %s\n", kTool, part.c_str(), strerror(errno));
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

// In the directory of -C, locked: a directory without parms and without
// database files becomes a new database with the default parms (said).
Status makeParmsIfNew(const std::string& where) {
  struct stat st;
  std::string which;
  if (lstat("parms", &st) == 0 || errno != ENOENT || holdsDatabaseFiles(&which)) return {};
  const char kDefaultParms[] = "1024 2\n";
  const int fd = open("parms", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  bool ok = fd >= 0 && write(fd, kDefaultParms, sizeof kDefaultParms - 1) == sizeof kDefaultParms - 1;
  const int err = errno;
  if (fd >= 0 && close(fd) != 0 && ok) ok = false;
  if (!ok) {
    if (fd >= 0) unlink("parms");
    return Status::ioError("cannot write", where + "/parms", err);
  }
  fprintf(stderr, "%s: a new database in %s, with the parms 1024 2\n", kTool, where.c_str());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();  // no database file may become standard error
  installLayers();
  checkOutputAtExit("wordindex-add");
  Options o;
  std::string error;
  if (int status = answerArguments(readOptions(argc, argv, &o, &error), error, kTool, kSynopsis, kHelp); status >= 0)
    return status;
  if (!o.from.empty() && !readPathList(o.from, o.nul, &o.paths)) return 2;
  if (const char* fd = getenv("WORDINDEX_ADD_TEST_FD")) testFd = atoi(fd);
  // Paths are the user's, from where the program started: named and
  // resolved before the database directory is entered.
  std::vector<Arg> args;
  args.reserve(o.paths.size());
  for (const std::string& p : o.paths) args.push_back(resolve(p));
  o.paths.clear();

  if (o.dirGiven && !makeDirectory(o.dir)) return 2;
  DatabaseOpening how;
  how.dir = o.dir;
  how.write = true;
  how.waitSeconds = o.wait;
  // Once the directory is locked (and a new one has its parms), a stop
  // signal waits for the end of a document: the files are made and written
  // from here on. Before, while the lock is waited for, it ends the run.
  how.beforeParms = [&](const std::string& where) {
    Status s = o.dirGiven ? makeParmsIfNew(where) : Status{};
    if (s) catchStopSignals();
    return s;
  };
  how.files = DatabaseFiles::Write;
  OpenedDatabase db;
  // The boundary of the run: an operation that reaches one of its ends (a
  // page too big for the page size, a failed write, a corrupted page) has
  // said why on standard error and comes back here as Stopped. The run
  // ends with status 2 and its summary, through _exit: the files stay as
  // the stop left them, with no buffered byte of the unfinished insertion
  // written after it by the streams' destructors at exit.
  // The run outlives its boundary, which prints its summary.
  std::optional<Turns> turns;
  std::optional<Run> run;
  try {
    CatchStops stops;
    if (Status s = enterDatabase(how, &db); !s) {
      sayOpeningFailure(db, s);
      return 2;
    }
    turns.emplace(db.where);
    if (!readyForInsertion()) return 2;
    run.emplace(o, *turns);
    // The walk needs no lock: readers go on meanwhile. The insertions take it
    // in turns (Run::insertAll).
    turns->release();
    for (const Arg& a : args) run->collect(a);
    run->insertAll();
    run->sync();  // also after a stop signal: what was committed is kept
    run->summary();
    dbclose();
    if (int sig = stopSignal()) endWithSignal(sig);
    return run->status();
  } catch (const Stopped&) {
    fflush(stdout);
    if (run) run->summary();
    fflush(stderr);
    _exit(2);
  }
}
