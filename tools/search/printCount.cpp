/*
 * Prints only a total: document() accepts each hit without reading its text, and finish() writes
 * the number its caller passes, as 3 or, for JSON, {"count":3}.
 */
#include "printer.h"

namespace {

// The number of matching documents only.
class CountPrinter : public Printer {
 public:
  CountPrinter(const PrintSettings& s, bool json) : s_(s), json_(json) {}
  bool document(const SearchHit&) override { return true; }
  bool finish(size_t shown) override {
    const std::string n = std::to_string(shown);
    return s_.out.write(json_ ? "{\"count\":" + n + "}\n" : n + "\n");
  }

 private:
  PrintSettings s_;
  bool json_;
};

}  // namespace

std::unique_ptr<Printer> countPrinter(const PrintSettings& s, bool json) {
  return std::make_unique<CountPrinter>(s, json);
}
