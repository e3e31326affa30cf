// What a walk of -r passes over: hidden names and the folders of version
// control (unless --hidden), and the --exclude and --include globs.
#pragma once

#include <string>
#include <vector>

#include "options.h"

class WalkFilter {
 public:
  explicit WalkFilter(const Options& o) : hidden_(o.hidden), excludes_(o.excludes), includes_(o.includes) {}
  // Whether the entry `name` of a walked directory, `below` its path under
  // the tree's root ("sub/dir/name"), is taken: a directory to go into, or
  // (directory false) a file to insert.
  bool takes(const std::string& name, const std::string& below, bool directory) const;

 private:
  bool hidden_;
  std::vector<std::string> excludes_, includes_;
};
