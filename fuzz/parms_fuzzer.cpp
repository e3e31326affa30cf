// The parms reader on arbitrary text: what it accepts is in range, and
// setparms, reading the same bytes from the file "parms", accepts exactly
// that (of a text longer than its bound, the part it reads) and builds a capacity table that starts at 1 and grows class by class.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzInit();
  static const std::string dir = fuzzWorkDir("parms");
  std::string text(reinterpret_cast<const char*>(data), size);
  int32_t ps = -7;
  double gf = -7;
  int err = setparmsFrom(text.c_str(), &ps, &gf);
  FUZZ_CHECK(err >= 0 && err <= 7);
  if (err == 0) {
    FUZZ_CHECK(ps >= 1);
    FUZZ_CHECK(gf >= 1.5 && gf < 34359738368.0);  // a record of the second class is at most 256 GiB
  } else {
    FUZZ_CHECK(ps == -7 && gf == -7);  // nothing set on a refusal
  }

  // setparms reads the first kParmsBytes of the file; like setparmsFrom it
  // stops at a NUL byte. Past the bound it must agree with what it read.
  writeFile("parms", text);
  if (static_cast<int64_t>(size) > kParmsBytes) {
    ps = -7;
    gf = -7;
    err = setparmsFrom(text.substr(0, kParmsBytes).c_str(), &ps, &gf);
  }
  try {
    setparms();
    FUZZ_CHECK(err == 0);
    FUZZ_CHECK(PAGESIZE == ps && GF == gf);
    FUZZ_CHECK(LISTSIZE[0] == 1);
    // Each class holds more than the one before, until the 64-bit limit.
    for (int i = 1; i < NUM_SIZE_CLASSES; i++)
      FUZZ_CHECK(LISTSIZE[i] > LISTSIZE[i - 1] || LISTSIZE[i] == INT64_MAX);
  } catch (const Stopped& d) {
    FUZZ_CHECK(err != 0 && d.status == -1);
  }
  return 0;
}
