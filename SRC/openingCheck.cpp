/*
 * Keeps one process-wide check; until one is set, openingRefusal returns an empty line, which
 * refuses nothing.
 */
#include "openingCheck.h"

namespace {
OpeningCheck installed = nullptr;
}

void setOpeningCheck(OpeningCheck check) { installed = check; }

std::string openingRefusal(bool indexFilesExist) { return installed ? installed(indexFilesExist) : std::string(); }
