#include "ops.h"

// Releasing the record releases its key list and every key with it.
void FreePage(OwnedPage PagePtr) { PagePtr.reset(); }
