#include "printer.h"

namespace {

// The path, then a line of text around the first match, indented by two
// blanks.
class SnippetsPrinter : public Printer {
 public:
  explicit SnippetsPrinter(const PrintSettings& s) : s_(s) {}
  bool document(const SearchHit& hit) override {
    if (!readShownDocument(s_, hit.offset, &text_)) return false;
    std::string scratch;
    std::string entry = painted(s_.names.name(hit.offset, &scratch), grepColour::kPath, s_.colour) + "\n  ";
    forEachMatchedLine(s_.query, text_, [&](const MatchedLine& line) {
      entry += makeSnippet(text_, line, s_.colour ? MarkStyle::Colour : MarkStyle::Brackets);
      return false;
    });
    return s_.out.write(entry + "\n");
  }

 private:
  PrintSettings s_;
  DocumentText text_;
};

}  // namespace

std::unique_ptr<Printer> snippetsPrinter(const PrintSettings& s) { return std::make_unique<SnippetsPrinter>(s); }
