// The files wordindex-add is given and finds: each path as the catalogue
// names it, and the directories on the way to each file, opened one by
// one without following a link.
#pragma once

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// A name as it appears in a message: printable bytes as they are, others as \xNN.
std::string shown(const std::string& name);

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

Arg resolve(const std::string& given);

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

