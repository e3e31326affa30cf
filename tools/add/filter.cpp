#include "filter.h"

#include <fnmatch.h>

namespace {

// Folders of version control whose names do not begin with a point.
bool versionControl(const std::string& name) { return name == "CVS" || name == "_darcs"; }

// A glob matches the base name or the path below the root, without
// FNM_PATHNAME: * and ? match a / as well, so "doc/*" takes all of doc/.
bool matchesAny(const std::vector<std::string>& globs, const std::string& name, const std::string& below) {
  for (const std::string& g : globs)
    if (fnmatch(g.c_str(), name.c_str(), 0) == 0 || fnmatch(g.c_str(), below.c_str(), 0) == 0) return true;
  return false;
}

}  // namespace

bool WalkFilter::takes(const std::string& name, const std::string& below, bool directory) const {
  if (!hidden_ && (name[0] == '.' || (directory && versionControl(name)))) return false;
  if (matchesAny(excludes_, name, below)) return false;
  return directory || includes_.empty() || matchesAny(includes_, name, below);
}
