// The one place where insertion hands a document to a derived index kept
// beside the database files: whoever keeps one installs a hook here, and
// insertion calls it once the document's words are in the tree, before the
// catalogue record is committed. Nothing in this layer knows who that is.
#pragma once

#include <cstdint>
#include <string>

#include "def.h"

// The document just indexed; its distinct words and their ordinals are in
// the word set (scannedWords in ops.h) while the hook runs.
struct InsertedDocument {
  TEXTPTR offset = 0;  // its TAG's offset in TEXTFILE
  int64_t bytes = 0;   // its length, TAG excluded
  int64_t words = 0;   // the words the scanner cut, common words included
};

// Returns "" or one line that the inserting program shows on standard
// error (the derived index could not take the document); the insertion
// goes on as if there were no hook.
using InsertionHook = std::string (*)(const InsertedDocument& document);

// Puts on the disk what the hook has written: "" or one line saying what
// could not be. A program that syncs its files calls it after the index
// files and before the catalogue, in the order insertion writes them.
using InsertionSync = std::string (*)();

// The program lets go of the database's lock (wordindex-add between two
// batches), still holding it: another writer may change the derived index
// before the next document, so the hook lets go of what it keeps of it (its
// header, sizes, mapping) and reads it anew when it next writes. What it
// wrote is still put on the disk by the next sync.
using InsertionRelease = void (*)();

void setInsertionHook(InsertionHook hook, InsertionSync sync = nullptr, InsertionRelease release = nullptr);
// Calls the hook, if one is installed: its message or "".
std::string runInsertionHook(const InsertedDocument& document);
// Calls the hook's sync, if it has one: its message or "".
std::string syncInsertionHook();

// Calls the hook's release, if it has one.
void releaseInsertionHook();
