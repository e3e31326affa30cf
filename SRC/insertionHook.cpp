#include "insertionHook.h"

namespace {
InsertionHook installed = nullptr;
InsertionSync installedSync = nullptr;
}  // namespace

void setInsertionHook(InsertionHook hook, InsertionSync sync) {
  installed = hook;
  installedSync = sync;
}

std::string syncInsertionHook() { return installedSync ? installedSync() : std::string(); }

std::string runInsertionHook(const InsertedDocument& document) {
  return installed ? installed(document) : std::string();
}
