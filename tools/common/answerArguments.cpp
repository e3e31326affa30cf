/*
 * Turns what an arguments' reader found into a tool's next step: -1 to carry on, or text printed
 * and an exit status for main to return.
 */
#include "answerArguments.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"

int reportUsageError(const char* tool, const char* synopsis, const std::string& message) {
  fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", tool, message.c_str(), synopsis, tool);
  return 2;
}

int answerArguments(ArgumentsRead read, const std::string& error, const char* tool, const char* synopsis,
                    const char* help) {
  switch (read) {
    case ArgumentsRead::Run:
      return -1;
    case ArgumentsRead::UsageError:
      return reportUsageError(tool, synopsis, error);
    case ArgumentsRead::Help:
      printf("%s%s", synopsis, help);
      break;
    case ArgumentsRead::Version:
      printf("%s %s\n", tool, wordindexVersion());
      break;
  }
  // Said as at the end of a tool's results (checkOutputAtExit), once.
  errno = 0;
  // printf may only fill the buffer, so a full disk can first show at this flush; ferror also
  // catches a write that failed earlier, whose errno is gone.
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  fprintf(stderr, "%s: cannot write standard output: %s\n", tool, errno ? strerror(errno) : "an earlier write failed");
  clearerr(stdout);
  return 2;
}
