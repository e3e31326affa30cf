/*
 * Keeps one set of hook pointers and forwards calls to them; a null pointer means an empty message
 * or no action.
 */
#include "insertionHook.h"

namespace {
InsertionHook installed = nullptr;
InsertionSync installedSync = nullptr;
InsertionRelease installedRelease = nullptr;
}  // namespace

// A second call replaces all three, so an omitted sync or release becomes null.
void setInsertionHook(InsertionHook hook, InsertionSync sync, InsertionRelease release) {
  installed = hook;
  installedSync = sync;
  installedRelease = release;
}

std::string syncInsertionHook() { return installedSync ? installedSync() : std::string(); }

void releaseInsertionHook() {
  if (installedRelease) installedRelease();
}

std::string runInsertionHook(const InsertedDocument& document) {
  return installed ? installed(document) : std::string();
}
