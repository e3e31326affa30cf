#include "printer.h"

namespace {

// PATH:LINE:text for each line that holds a word of a match, as grep -n
// -H prints them; the line as stored, its marked words in colour when
// asked for.
class LinesPrinter : public Printer {
 public:
  explicit LinesPrinter(const PrintSettings& s) : s_(s) {}
  bool document(const SearchHit& hit) override {
    if (!readShownDocument(s_, hit.offset, &text_)) return false;
    std::string scratch;
    const std::string separator = painted(":", grepColour::kSeparator, s_.colour);
    const std::string path = painted(s_.names.name(hit.offset, &scratch), grepColour::kPath, s_.colour) + separator;
    const std::string_view t = text_.text;
    bool ok = true;
    std::string piece;
    forEachMatchedLine(s_.query, text_, [&](const MatchedLine& line) {
      piece = path + painted(std::to_string(line.number), grepColour::kLineNumber, s_.colour) + separator;
      size_t at = line.start;
      if (s_.colour) {
        for (const Match& w : line.words) {
          piece.append(t.substr(at, w.start - at));
          piece += painted(t.substr(w.start, w.end - w.start), grepColour::kMatch, true);
          at = w.end;
        }
      }
      piece.append(t.substr(at, line.end - at));
      piece += '\n';
      ok = s_.out.write(piece);
      return ok;
    });
    return ok;
  }

 private:
  PrintSettings s_;
  DocumentText text_;
};

}  // namespace

std::unique_ptr<Printer> linesPrinter(const PrintSettings& s) { return std::make_unique<LinesPrinter>(s); }
