#include <string>

#include "check.h"

std::string reportText(const CheckReport& r, const std::string& exact, bool verdict) {
  std::string text;
  // A line ends at a NUL byte, if a damaged file put one in it, as the
  // programs printed it before they printed this text.
  auto line = [&](const std::string& s) { text.append(s.c_str()) += '\n'; };
  for (const std::string& p : r.problems) line(p);
  const auto kept = static_cast<int64_t>(r.problems.size());
  if (verdict && r.problemCount > kept) line("... and " + std::to_string(r.problemCount - kept) + " more problems");
  for (const std::string& n : r.notes) line(n);
  line(summaryLine(r.summary));
  if (!exact.empty()) line(exact);
  if (verdict)
    line(r.problemCount == 0 ? "no problems found"
                             : std::to_string(r.problemCount) + " problem" + (r.problemCount == 1 ? "" : "s") + " found");
  return text;
}
