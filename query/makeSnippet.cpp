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

std::string makeSnippet(const DocumentText& doc, const MatchedLine& line, MarkStyle style, size_t width) {
  if (line.words.empty()) return "";
  const std::string_view t = doc.text;
  const Match& first = line.words[0];
  size_t lineStart = line.start, lineEnd = line.end;
  while (lineStart < first.start && blank(t[lineStart])) lineStart++;
  while (lineEnd > first.end && (blank(t[lineEnd - 1]) || t[lineEnd - 1] == '\r')) lineEnd--;

  // A window of `width` bytes with the match about a third of the way in,
  // its ends moved inwards to blanks so that no word is cut.
  size_t from = lineStart, to = lineEnd;
  if (to - from > width) {
    from = std::max(lineStart, first.start > width / 3 ? first.start - width / 3 : size_t{0});
    to = std::min(lineEnd, from + width);
    if (to < first.end) to = std::min(lineEnd, first.end);
    if (from > lineStart) {
      size_t b = t.substr(from, first.start - from).find_first_of(" \t");
      if (b != std::string::npos) from += b + 1;
    }
    if (to < lineEnd) {
      size_t b = t.substr(first.end, to - first.end + 1).find_last_of(" \t");
      if (b != std::string::npos && b > 0) to = first.end + b;
    }
  }
  // The colour of grep's matches.
  const char* open = style == MarkStyle::Colour ? "\033[01;31m\033[K" : "[";
  const char* close = style == MarkStyle::Colour ? "\033[m\033[K" : "]";
  std::string out = from > lineStart ? "..." : "";
  size_t at = from;
  for (const Match& w : line.words) {
    if (w.start < at || w.end > to) continue;
    appendShown(&out, t, at, w.start);
    out += open;
    appendShown(&out, t, w.start, w.end);
    out += close;
    at = w.end;
  }
  appendShown(&out, t, at, to);
  if (to < lineEnd) out += "...";
  return out;
}
