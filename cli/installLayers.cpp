#include "catalogue/catalogue.h"
#include "cli.h"

// The hooks SRC/ declares for what is kept beside the database files, set
// from here, above them all.
void installLayers() { installCatalogueNames(); }
