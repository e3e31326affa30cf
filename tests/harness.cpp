/*
 * Runs the programs under test and gathers what they print and how they end, for the tests to
 * compare. A one-shot run goes through launch, which takes input from a file and collects output
 * in files, while Running keeps pipes open so that a test can act between two commands. Both give
 * a status of the exit code, or 128 plus the signal number after a signal death (137 for SIGKILL).
 * Databases live in temporary directories; OpenDb instead opens one inside the test process and
 * moves its working directory there. The text of menu is the mark by which untilMenu and replies
 * divide a program's output.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/catalogue.h"
#include "cli/cli.h"
#include "ops.h"

// Gives an empty string when the path cannot be resolved, for instance because it does not exist.
std::string realDir(const std::string& dir) {
  char* r = realpath(dir.c_str(), nullptr);
  std::string s = r ? r : "";
  free(r);
  return s;
}

// A catalogue that cannot be read fails the test but does not stop it; the caller still gets a
// Catalogue.
Catalogue catalogueOf(const TempDir& d) {
  Catalogue c;
  std::string error;
  EXPECT_TRUE(readCatalogueIn(d.path(), &c, &error)) << error;
  return c;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/wordindex-test-XXXXXX";
  // mkdtemp fills in the X's in place and makes the directory with mode 0700, the mode
  // runUnprivileged puts back.
  if (!mkdtemp(tmpl)) abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code does not throw on a file system error; an exception leaving a
  // destructor would end the whole test program.
  std::filesystem::remove_all(path_, ec);
}

// Replaces the whole file. The stream is closed on return, so a program started next sees all the
// bytes.
void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A missing file reads as an empty string; exists tells the two apart.
std::string TempDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const { return access(file(name).c_str(), F_OK) == 0; }

namespace {

// The tests run the operations in this process as the programs do: with the
// layers above SRC/ connected to its hooks.
[[maybe_unused]] const bool layersInstalled = (installLayers(), true);

// How launch runs a program: its arguments, whether standard error is kept
// apart from standard output, and whether it first gives up root.
struct Launch {
  // Without the program's path, which launch puts first as argv[0]. Callers fill this struct by
  // position, so the order of its fields matters.
  std::vector<std::string> args;
  bool splitErr = false;
  bool dropRoot = false;  // become user and group 65534 before entering the directory
  // Being in the child, a resource limit set here binds the program and not the tests.
  std::function<void()> setUp = {};  // run last before the program starts
};

// The status of a child that could not give up root or start as the
// unprivileged user; its standard output then holds the reason.
constexpr int kCannotDrop = 122;

SplitRunResult launch(const std::string& dir, const std::string& input, const std::string& program,
                      const Launch& how) {
  // Files rather than pipes: the program can write any amount before it ends without blocking on a
  // reader, so the parent can simply wait.
  TempDir io;
  io.write("in", input);
  const std::string inPath = io.file("in"), outPath = io.file("out"), errPath = io.file("err");
  // The pointers lead into program and how.args, which must stay unchanged until execve.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : how.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Text still buffered at the fork would exist in both processes and could be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The files are opened before root is given up: the unprivileged user
    // cannot reach io's directory.
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // When not split, both streams share one open file and its offset, so neither overwrites the
    // other and their output stays in the order written.
    int err = how.splitErr ? open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : out;
    // Status 120 means the child could not be set up, 121 that the program could not be started.
    // With dropRoot, failures from here on give kCannotDrop and a reason instead.
    if (in < 0 || out < 0 || err < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (how.dropRoot) {
      // The order matters: after setuid the process no longer has the right to change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        dprintf(1, "cannot become user 65534: %s", strerror(errno));
        _exit(kCannotDrop);
      }
      if (geteuid() == 0 || setuid(0) == 0) {
        dprintf(1, "user 65534 keeps root's rights");
        _exit(kCannotDrop);
      }
    }
    if (chdir(dir.c_str()) != 0) {
      if (!how.dropRoot) _exit(120);
      dprintf(1, "user 65534 cannot enter %s: %s", dir.c_str(), strerror(errno));
      _exit(kCannotDrop);
    }
    if (how.setUp) how.setUp();
    char* const env[] = {nullptr};
    execve(program.c_str(), argv.data(), env);
    if (!how.dropRoot) _exit(121);
    dprintf(1, "user 65534 cannot run %s: %s", program.c_str(), strerror(errno));
    _exit(kCannotDrop);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {io.read("out"), io.read("err"), WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)};
}

}  // namespace

RunResult runIn(const std::string& dir, const std::string& input, const std::string& program,
                const std::string& arg, const std::function<void()>& setUp) {
  // An empty arg means no argument at all, not an empty one.
  Launch how;
  if (!arg.empty()) how.args.push_back(arg);
  how.setUp = setUp;
  SplitRunResult r = launch(dir, input, program, how);
  return {r.out, r.status};
}

SplitRunResult runWithArgs(const std::string& dir, const std::string& input, const std::vector<std::string>& args,
                           const std::string& program) {
  return launch(dir, input, program, {args, true, false});
}

MaybeRun runUnprivileged(const std::string& dir, const std::string& input, mode_t dirMode,
                         const std::vector<std::string>& args, const std::string& program, bool splitErr) {
  // Run by root, the program becomes user 65534, so for a directory root owns the bits for others
  // count: 0755 lets it enter but not create files. Otherwise the owner's bits count.
  chmod(dir.c_str(), dirMode);
  struct Restore {
    const std::string& dir;
    // Runs on every return below. Without the owner's write and search rights, a test not run by
    // root could not empty the directory afterwards.
    ~Restore() { chmod(dir.c_str(), 0700); }
  } restore{dir};
  if (geteuid() != 0) {
    SplitRunResult r = launch(dir, input, program, {args, splitErr, false});
    return {RunResult{r.out, r.status}, "", r.err};
  }
  // The program's own path may lie below a directory that only root can
  // enter (a checkout in a 0700 directory): the copy lies in a directory of
  // its own that any user may enter, though not list.
  TempDir bin;
  const std::string copy = bin.file(std::filesystem::path(program).filename().string());
  std::error_code ec;
  if (!std::filesystem::copy_file(program, copy, ec)) return {std::nullopt, "cannot copy " + program + ": " + ec.message(), ""};
  if (chmod(copy.c_str(), 0755) != 0 || chmod(bin.path().c_str(), 0711) != 0)
    return {std::nullopt, "cannot make " + copy + " reachable: " + strerror(errno), ""};
  SplitRunResult r = launch(dir, input, copy, {args, splitErr, true});
  if (r.status == kCannotDrop) return {std::nullopt, r.out, ""};
  return {RunResult{r.out, r.status}, "", r.err};
}

Running::Running(const std::string& dir, const std::string& program, const std::string& arg,
                 const std::function<void()>& setUp) {
  int in[2], out[2];
  // Close-on-exec keeps the pipes' original ends out of the program; the dup2 copies stay open. If
  // the program held in[1] itself, closing in_ would never give it end of input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) abort();
  fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (setUp) setUp();
    char* const argv[] = {const_cast<char*>(program.c_str()), arg.empty() ? nullptr : const_cast<char*>(arg.c_str()),
                          nullptr};
    char* const env[] = {nullptr};
    execve(program.c_str(), argv, env);
    _exit(121);
  }
  close(in[0]);
  // With the parent's copy of the write end closed, reads from out_ reach their end once the
  // program has gone.
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

Running::~Running() {
  if (in_ >= 0) close(in_);
  // reap sets pid_ to -1, so a program already waited for is not killed again; kill with -1 would
  // signal every process it may.
  if (pid_ > 0) kill9();
  close(out_);
}

// Reads until the output ends with the menu, when the program has printed its prompt. After 30
// seconds of silence, or at the end of the output, it returns what came so far.
std::string Running::untilMenu() {
  const std::string m = menu();
  std::string got;
  char buf[4096];
  // The size test comes first because got.size() - m.size() would wrap around for a shorter got.
  while (got.size() < m.size() || got.compare(got.size() - m.size(), m.size(), m) != 0) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return got;
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void Running::send(const std::string& input) {
  ASSERT_EQ(write(in_, input.data(), input.size()), ssize_t(input.size()));
}

RunResult Running::finish(const std::string& input) {
  send(input);
  close(in_);
  in_ = -1;
  return end();
}

// Reads to the end before reap: a program blocked on a full pipe would never exit. The program
// must be about to end, since in_ is left as it is.
RunResult Running::end() {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return {got, reap()};
}

int Running::kill9() {
  kill(pid_, SIGKILL);
  return reap();
}

int Running::reap() {
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Must match the program's menu byte for byte, or untilMenu waits for its timeout and replies
// finds nothing to divide at.
std::string menu() {
  return "\n\t*** These are your commands .........\n"
         "\t\"C\" to scan the tree\n"
         "\t\"i\" to insert\n"
         "\t\"n\" to print the number of all the distinct keys\n"
         "\t\"f\" to print, in alphabetical order, all the distinct keys between (and including) key1 and key2\n"
         "\t\"b\" to print, in reverse alphabetical order, all the distinct keys between (and including) key1 and "
         "key2\n"
         "\t\"p\" to print a btree page\n"
         "\t\"s\" to search, and print the key\n"
         "\t\"S\" to search, and print the key, posting list pairs\n"
         "\t\"T\" to print the btree in inorder format\n"
         "\t\"x\" to exit\n";
}

std::string captureStdout(const std::function<void()>& fn) {
  // Pushes out earlier text first, so that it does not land in the capture.
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string hex(const std::string& bytes) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < bytes.size(); i++) {
    snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
    s += b;
    // A line break after every 16th byte lets a failed comparison point at the row that differs.
    s += (i % 16 == 15) ? '\n' : ' ';
  }
  return s;
}

// Lowest byte first: 258 gives 02 01 and six zero bytes. The shift is done unsigned, so -1 gives
// eight FF bytes.
std::string le64(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++) s[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

std::string le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

// For calls expected to end their process: status 121 means fn returned after all.
RunResult inChild(const std::function<void()>& fn) {
  TempDir io;
  const std::string out = io.file("out");
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    EndOnStops ends;  // the call ends its process as the interactive program's would
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(120);
    fn();
    fflush(stdout);
    // _exit runs no destructors or exit handlers, so the child does not remove directories the
    // parent still uses; hence the flush before it.
    _exit(121);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {io.read("out"), WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)};
}

NoEnd::NoEnd() = default;
NoEnd::~NoEnd() = default;

// Part 0 is what came before the first menu, and part n the reply after the nth. With n menus
// there are n + 1 parts, the last possibly empty.
std::vector<std::string> replies(const std::string& out) {
  std::vector<std::string> parts;
  const std::string m = menu();
  size_t start = 0;
  for (size_t at; (at = out.find(m, start)) != std::string::npos; start = at + m.size())
    parts.push_back(out.substr(start, at - start));
  parts.push_back(out.substr(start));
  return parts;
}

// Document i is stored as file "d" plus i and inserted in that order, all in one run: two
// documents give the input "i d0", "i d1", "x".
void insertDocs(const TempDir& d, const std::vector<std::string>& docs, const std::string& parms) {
  d.write("parms", parms);
  std::string in;
  for (size_t i = 0; i < docs.size(); i++) {
    d.write("d" + std::to_string(i), docs[i]);
    in += "i d" + std::to_string(i) + "\n";
  }
  RunResult r = runIn(d.path(), in + "x\n");
  ASSERT_EQ(r.status, 0) << r.out;
}

OpenDb::OpenDb(const std::string& parms) {
  char cwd[4096];
  oldCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  dir.write("parms", parms);
  // The working directory belongs to the whole process, so relative paths in the test lead into
  // this database until the destructor runs.
  if (chdir(dir.path().c_str()) != 0) abort();
  captureStdout([] {
    setparms();
    dbopen();
  });
}

OpenDb::~OpenDb() {
  // Closes while still in the database's directory, then leaves it before the member dir is
  // destroyed and removes it.
  dbclose();
  if (chdir(oldCwd_.c_str()) != 0) abort();
}
