// The database's exclusive lock taken in turns: held while a batch of
// insertions is written, let go between two batches, so that a search or a
// check (a shared lock) gets in and sees every insertion committed so far.
//
// Between two turns another process may write: a wordindex session, another
// wordindex-add, a rebuild. What this process keeps of the files (the
// streams' sizes and mappings, the catalogue writer's state) is then out of
// date. Every writer appends to TEXTFILE when it inserts, and the rebuild
// replaces files by renaming; so the identity, size and modification time
// of the database files, noted when the lock is let go and looked at again
// when it is taken back, tell whether anything changed: then the files are
// opened again and the catalogue read again (Turns::take says so).
#pragma once

#include <string>
#include <sys/stat.h>

class Turns {
 public:
  explicit Turns(std::string where) : where_(std::move(where)) {}
  // Lets go of the locks, after noting how the files stand.
  void release();
  // Takes the locks back, waiting as long as another process holds them
  // (one line on standard error after a second of it). False when a stop
  // signal came meanwhile, or a lock cannot be taken (said on standard
  // error, *error set). *changed: another process changed a database file.
  bool take(bool* changed, std::string* error);
  bool held() const { return held_; }

 private:
  struct Seen {
    bool exists;
    struct stat st;
  };
  Seen seen_[4] = {};
  std::string where_;
  bool held_ = true;
};
