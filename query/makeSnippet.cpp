#include <algorithm>
#include <cstdio>

#include "query.h"
#include "utf8Length.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Appends text[from, to) with the bytes that are not printable as \xNN:
// control bytes, and bytes of no valid UTF-8 sequence; a tab is a blank.
void appendShown(std::string* out, std::string_view text, size_t from, size_t to) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = from; i < to;) {
    unsigned char c = p[i];
    size_t len = utf8Length(p + i, to - i);
    bool c1 = len == 2 && c == 0xC2 && p[i + 1] < 0xA0;  // U+0080..U+009F, controls
    if (c == '\t') {
      *out += ' ';
      i++;
    } else if (c >= 0x20 && c != 0x7f && len > 0 && !c1) {
      out->append(text.substr(i, len));
      i += len;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      *out += hex;
      i++;
    }
  }
}

}  // namespace

std::string makeSnippet(const DocumentText& doc, const std::vector<size_t>& marks, MarkStyle style,
                        size_t width) {
  if (marks.empty()) return "";
  const std::string_view t = doc.text;
  const TextWord& first = doc.words[marks[0]];
  size_t lineStart = t.rfind('\n', first.start);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  size_t lineEnd = t.find('\n', first.start);
  if (lineEnd == std::string::npos) lineEnd = t.size();
  while (lineStart < first.start && blank(t[lineStart])) lineStart++;
  while (lineEnd > first.start + first.length && (blank(t[lineEnd - 1]) || t[lineEnd - 1] == '\r')) lineEnd--;

  // A window of `width` bytes with the match about a third of the way in,
  // its ends moved inwards to blanks so that no word is cut.
  size_t from = lineStart, to = lineEnd;
  if (to - from > width) {
    from = std::max(lineStart, first.start > width / 3 ? first.start - width / 3 : size_t{0});
    to = std::min(lineEnd, from + width);
    if (to < first.start + first.length) to = std::min(lineEnd, static_cast<size_t>(first.start + first.length));
    if (from > lineStart) {
      size_t b = t.find_first_of(" \t", from);
      if (b != std::string::npos && b < first.start) from = b + 1;
    }
    if (to < lineEnd) {
      size_t b = t.find_last_of(" \t", to);
      if (b != std::string::npos && b > first.start + first.length) to = b;
    }
  }
  const char* open = style == MarkStyle::Colour ? "\033[1;31m" : "[";
  const char* close = style == MarkStyle::Colour ? "\033[m" : "]";
  std::string out = from > lineStart ? "..." : "";
  size_t at = from;
  for (size_t m : marks) {
    const TextWord& w = doc.words[m];
    if (w.start < at || w.start + w.length > to) continue;
    appendShown(&out, t, at, w.start);
    out += open;
    appendShown(&out, t, w.start, w.start + w.length);
    out += close;
    at = w.start + w.length;
  }
  appendShown(&out, t, at, to);
  if (to < lineEnd) out += "...";
  return out;
}
