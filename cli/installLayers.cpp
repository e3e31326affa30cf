#include "catalogue/catalogue.h"
#include "check/check.h"
#include "cli.h"
#include "exactindex/exactIndex.h"
#include "openingCheck.h"

// The hooks SRC/ declares for what is kept beside the database files, set
// from here, above them all.
void installLayers(Layers layers) {
  installCatalogueNames();
  if (layers.exactIndex) installExactIndexWriter();
  setOpeningCheck(databaseOpeningRefusal);
}
