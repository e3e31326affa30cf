#include "printer.h"

namespace {

// One line per document: its path (as grep -l prints a file's name).
class PathsPrinter : public Printer {
 public:
  explicit PathsPrinter(const PrintSettings& s) : s_(s) {}
  bool document(const SearchHit& hit) override {
    std::string scratch;
    return s_.out.write(painted(s_.names.name(hit.offset, &scratch), grepColour::kPath, s_.colour) + "\n");
  }

 private:
  PrintSettings s_;
};

}  // namespace

std::unique_ptr<Printer> pathsPrinter(const PrintSettings& s) { return std::make_unique<PathsPrinter>(s); }
