#include "insertionHook.h"

namespace {
InsertionHook installed = nullptr;
}

void setInsertionHook(InsertionHook hook) { installed = hook; }

std::string runInsertionHook(const InsertedDocument& document) {
  return installed ? installed(document) : std::string();
}
