#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "catalogue.h"

// The directory part goes through realpath, so "docs/../docs/a" and
// "./docs/a" are one name; the last part is kept as given, so a file
// reached through a link is known by the link's name.
std::string cataloguePath(const std::string& name) {
  const size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {  // a directory: resolved whole
    dir = name;
    base.clear();
  }
  std::unique_ptr<char, decltype(&free)> real(realpath(dir.c_str(), nullptr), &free);
  std::string path;
  if (real) {
    path = real.get();
  } else if (name[0] == '/') {
    path = dir;
  } else {
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    path = cwd ? std::string(cwd.get()) : std::string();
    if (dir != ".") path += "/" + dir;
  }
  if (base.empty()) return path.empty() ? "/" : path;
  if (path.empty() || path.back() != '/') path += '/';
  return path + base;
}
