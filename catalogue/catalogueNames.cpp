#include <sys/stat.h>

#include "catalogue.h"
#include "nameRecorder.h"

namespace {

// The catalogue as the names of the inserted documents: the writer of this
// process, and the content hash of the document begun for its commit.
class CatalogueRecorder final : public NameRecorder {
 public:
  std::string pathOf(const char* fname) override { return cataloguePath(fname); }
  bool begin(const std::string& path, const struct stat& st, TEXTPTR offset, std::string* error) override {
    hash_ = ContentHash();
    return catalogueWriter().begin(path, st, offset, error);
  }
  std::vector<std::string> takeNotes() override { return catalogueWriter().takeNotes(); }
  bool failed() const override { return catalogueWriter().failed(); }
  bool failedAndUntold() override { return catalogueWriter().failedAndUntold(); }
  // Hashed in a local copy: the bytes, of a char type, might alias a member,
  // so the hash's state would go through memory at every step of it.
  void stored(const unsigned char* bytes, size_t n) override {
    ContentHash hash = hash_;
    hash.update(bytes, n);
    hash_ = hash;
  }
  bool commit(int64_t bytes, int64_t words, std::string* error) override {
    return catalogueWriter().commit(bytes, words, hash_.finish(), error);
  }
  void abandon() override { catalogueWriter().abandon(); }
  bool isNamesFile(const struct stat& st) override { return catalogueWriter().isCatalogue(st); }
  void reset() override { catalogueWriter().reset(); }

 private:
  ContentHash hash_;
};

}  // namespace

void installCatalogueNames() {
  static CatalogueRecorder recorder;
  setNameRecorder(&recorder);
}
