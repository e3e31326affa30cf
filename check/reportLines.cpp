/*
 * Passes a check's report to a callback line by line, problems first and the verdict last; each
 * pointer is good only during its call, since several point into temporary strings.
 */
#include <string>

#include "check.h"

void reportLines(const CheckReport& r, const std::string& exact, bool verdict,
                 const std::function<void(const char* line)>& line) {
  for (const std::string& p : r.problems) line(p.c_str());
  const auto kept = static_cast<int64_t>(r.problems.size());
  // With 120 problems counted and 100 stored, this says 20 more.
  if (verdict && r.problemCount > kept)
    line(("... and " + std::to_string(r.problemCount - kept) + " more problems").c_str());
  for (const std::string& n : r.notes) line(n.c_str());
  line(summaryLine(r.summary).c_str());
  if (!exact.empty()) line(exact.c_str());
  if (verdict && r.problemCount == 0) line("no problems found");
  if (verdict && r.problemCount > 0)
    line((std::to_string(r.problemCount) + " problem" + (r.problemCount == 1 ? "" : "s") + " found").c_str());
}
