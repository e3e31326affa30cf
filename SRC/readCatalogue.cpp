#include "catalogue.h"

bool readCatalogue(Catalogue* out, std::string*) {
  *out = Catalogue{};
  return true;
}
