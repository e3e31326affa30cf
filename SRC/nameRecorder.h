// The names of the inserted documents, kept beside the database files by a
// layer above this one (catalogue/ records them in NAMESFILE). Insertion
// reaches them only through this interface, which each program sets at its
// start (setNameRecorder); with none set, a document is inserted without a
// name and nothing else changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "def.h"

struct stat;

class NameRecorder {
 public:
  virtual ~NameRecorder() = default;
  // The name a file given as `fname` is recorded under.
  virtual std::string pathOf(const char* fname) = 0;
  // Begins the record of `path` (with the file's status st) for a document
  // at `offset`: true, or false with the reason (nothing recorded).
  virtual bool begin(const std::string& path, const struct stat& st, TEXTPTR offset, std::string* error) = 0;
  // Lines to tell about the records (read past damage, set aside), once.
  virtual std::vector<std::string> takeNotes() = 0;
  // Whether no record can be made for the rest of the process; the first
  // call of failedAndUntold after that failure says true, the later false.
  virtual bool failed() const = 0;
  virtual bool failedAndUntold() = 0;
  // The bytes of the document begun, as stored, in order.
  virtual void stored(const unsigned char* bytes, size_t n) = 0;
  // Commits the record begun: the document has `bytes` bytes and `words` words.
  virtual bool commit(int64_t bytes, int64_t words, std::string* error) = 0;
  // Takes back the record begun: the insertion wrote no document.
  virtual void abandon() = 0;
  // Whether `st` describes the file the names are kept in.
  virtual bool isNamesFile(const struct stat& st) = 0;
  // Drops what is read of them (the database is closed).
  virtual void reset() = 0;
};

void setNameRecorder(NameRecorder* names);
NameRecorder* nameRecorder();  // the one set, or null
