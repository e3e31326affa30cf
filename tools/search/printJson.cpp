#include <cstdio>

#include "printer.h"

namespace {

// One JSON object per document: offset, path (null without a name), bytes,
// and score, snippet and the lines when asked for. A path whose bytes are
// no valid UTF-8 is given in hexadecimal as well.
class JsonPrinter : public Printer {
 public:
  explicit JsonPrinter(const PrintSettings& s) : s_(s) {}
  bool document(const SearchHit& hit) override {
    const bool needText = s_.lines || s_.snippet;
    if (needText && !readShownDocument(s_, hit.offset, &text_)) return false;
    std::string scratch;
    const std::string_view name = s_.names.name(hit.offset, &scratch);
    bool lossy = false;
    std::string obj = "{\"offset\":" + std::to_string(hit.offset) + ",\"path\":";
    obj += s_.names.named(hit.offset) ? jsonString(name, &lossy) : "null";
    int64_t bytes = s_.names.bytes(hit.offset);
    if (bytes < 0) {
      if (!needText && !readShownDocument(s_, hit.offset, &text_)) return false;
      bytes = static_cast<int64_t>(text_.text.size());
    }
    obj += ",\"bytes\":" + std::to_string(bytes);
    if (s_.rank) {
      char score[64];
      snprintf(score, sizeof score, "%.6g", hit.score);
      obj += std::string(",\"score\":") + score;
    }
    if (lossy) {
      obj += ",\"path_hex\":\"";
      char b[3];
      for (unsigned char c : name) {
        snprintf(b, sizeof b, "%02x", c);
        obj += b;
      }
      obj += "\"";
    }
    if (s_.snippet) {
      std::string snippet;
      forEachMatchedLine(s_.query, text_, [&](const MatchedLine& line) {
        snippet = makeSnippet(text_, line, MarkStyle::Brackets);
        return false;
      });
      obj += ",\"snippet\":" + jsonString(snippet);
    }
    if (!s_.lines) return s_.out.write(obj + "}\n");
    // The lines as they are found: the object is written in pieces.
    obj += ",\"lines\":[";
    bool ok = s_.out.write(obj), first = true;
    forEachMatchedLine(s_.query, text_, [&](const MatchedLine& line) {
      std::string piece = first ? "{\"line\":" : ",{\"line\":";
      piece += std::to_string(line.number) + ",\"text\":" +
               jsonString(text_.text.substr(line.start, line.end - line.start)) + "}";
      first = false;
      return ok = ok && s_.out.write(piece);
    });
    return ok && s_.out.write("]}\n");
  }

 private:
  PrintSettings s_;
  DocumentText text_;
};

}  // namespace

std::unique_ptr<Printer> jsonPrinter(const PrintSettings& s) { return std::make_unique<JsonPrinter>(s); }
