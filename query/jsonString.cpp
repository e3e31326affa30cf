/*
 * Quotes bytes as a JSON string, keeping valid UTF-8 sequences as they are.
 */
#include <cstdio>

#include "query.h"
#include "utf8Length.h"

std::string jsonString(std::string_view bytes, bool* lossy) {
  std::string out = "\"";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      i++;
    } else if (c < 0x20) {
      static const char* const named[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
      if (c >= 8 && c <= 13 && named[c - 8]) {
        out += named[c - 8];
      } else {
        char u[8];
        snprintf(u, sizeof u, "\\u%04x", c);
        out += u;
      }
      i++;
    } else if (size_t len = utf8Length(p + i, n - i); len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // Only one byte is passed over, so a valid sequence right after it is kept. The flag is
      // never cleared here, so one can serve several calls.
      out += "\\ufffd";
      if (lossy) *lossy = true;
      i++;
    }
  }
  out += '"';
  return out;
}
