// Shared pieces of the fuzz targets: a process end turned into an exception,
// quiet standard output, and a private working directory.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/cli.h"
#include "ops.h"

// Every condition that would end the process comes back as Stopped (die.h):
// the target's boundary catches it. Standard
// output goes to /dev/null unless FUZZ_VERBOSE is set, so a reproduction
// can show what the program printed.
inline void fuzzInit() {
  static bool done = false;
  if (done) return;
  done = true;
  static CatchStops stops;  // for the whole run of the target
  installLayers({.exactIndex = false});
  if (!getenv("FUZZ_VERBOSE")) {
    fflush(stdout);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1), close(devnull);
  }
}

// A fresh directory, made the working directory of the process and removed
// when the process ends normally.
inline std::string fuzzWorkDir(const char* name) {
  static std::string made;
  std::string tmpl = std::string("/tmp/wordindex-") + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) abort();
  made = tmpl;
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  return tmpl;
}

// A file in memory holding the bytes, positioned at 0.
inline int memFile(const char* name, const unsigned char* data, size_t size) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) abort();
  for (size_t done = 0; done < size;) {
    ssize_t w = write(fd, data + done, size - done);
    if (w <= 0) abort();
    done += static_cast<size_t>(w);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

inline void writeFile(const char* name, const std::string& bytes) {
  FILE* f = fopen(name, "wb");
  if (!f) abort();
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
}

inline std::string readFile(const char* name) {
  std::string s;
  FILE* f = fopen(name, "rb");
  if (!f) return s;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  fclose(f);
  return s;
}

// A harness-detected fault: reported like a sanitizer finding.
#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      abort();                                                                    \
    }                                                                             \
  } while (0)
