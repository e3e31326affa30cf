/*
 * getcwd fails for a path of 4096 bytes or more, giving ".".
 */
#include <unistd.h>

#include "platform.h"

std::string workingDirectory() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : ".";
}
