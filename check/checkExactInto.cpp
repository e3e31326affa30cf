/*
 * Runs the check of the exact index in a directory, moves its findings into the caller's report
 * and returns one summary line, empty when there is nothing to sum up.
 */
#include "check.h"
#include "exactindex/exactIndex.h"

std::string checkExactInto(const std::string& dir, bool every, CheckReport* report) {
  std::vector<std::string> problems;
  ExactCheck s;
  std::string ioError;
  if (!checkExactIndex(dir, every, &problems, &s, &ioError)) {
    // The problems gathered before a failed read are dropped; only the error is passed on.
    report->ioError = ioError;
    return "";
  }
  for (std::string& p : problems) report->addProblem(std::move(p));
  if (!s.present) return "";
  return "EXACTFILE: documents " + std::to_string(s.documents) + ", words " + std::to_string(s.words) +
         ", postings " + std::to_string(s.postings) + (s.coversFrom > 0 ? ", from offset " + std::to_string(s.coversFrom) : "");
}
