#include "turns.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ops.h"
#include "options.h"
#include "platform/stopSignals.h"

namespace {

// After the locks are let go, this long passes before they are asked for
// again, so that a reader woken by the release takes its lock first.
constexpr struct timespec kReadersGap = {0, 1000000};  // 1 ms

bool sameAsSeen(bool exists, const struct stat& a, const struct stat& b) {
  return !exists || (a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
                     a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec);
}

}  // namespace

void Turns::release() {
  if (!held_) return;
  for (Stream* s : {fptext.get(), fppost.get(), fpbtree.get()})
    if (s) s->flush();
  for (int i = 0; i < 4; i++) seen_[i].exists = lstat(DATABASE_FILES[i], &seen_[i].st) == 0;
  unlockDirectory();
  held_ = false;
}

bool Turns::take(bool* changed, std::string* error) {
  *changed = false;
  if (held_) return true;
  nanosleep(&kReadersGap, nullptr);
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  const char* which = "";
  const int err = waitForLocks(true, [&] {
    if (stopSignal()) return false;
    if (!told && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
      fprintf(stderr, "%s: waiting for the database in %s, in use by another process\n", kTool, where_.c_str());
      told = true;
    }
    return true;
  }, &which);
  if (err != 0) {
    unlockDirectory();
    if (err == EWOULDBLOCK) {  // a stop signal: the run ends as after any document
      error->clear();
      return false;
    }
    *error = strcmp(which, "the directory") == 0 ? "cannot lock " + where_ + ": " + strerror(err)
                                                  : lockProblem(err, which, where_);
    return false;
  }
  held_ = true;
  for (int i = 0; i < 4; i++) {
    struct stat now;
    const bool exists = lstat(DATABASE_FILES[i], &now) == 0;
    if (exists != seen_[i].exists || !sameAsSeen(exists, now, seen_[i].st)) *changed = true;
  }
  return true;
}
