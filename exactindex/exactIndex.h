// The exact-word index EXACTFILE: for every document inserted since it
// exists, each distinct word as the scanner cuts and folds it (not its
// key), with the number of times it stands there and where (its word
// ordinals). It is derived from TEXTFILE alone: insertion writes it through
// the insertion hook (SRC/insertionHook.h), wordindex-rebuild makes it anew,
// and wordindex-search answers exact words, phrases and ranking from it.
//
// This folder owns EXACTFILE: its layout (documented with the others at the
// top of SRC/def.h), its writer, its reader, its check and its build. It
// may include SRC's headers (def.h, ops.h, Stream.h, littleEndian.h,
// insertionHook.h); nothing in SRC includes it. The checker and the
// rebuild's core (check/: its part of the check, its build among the
// derived files), the query engine (query/) and the tools are above it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Stream.h"
#include "def.h"
#include "littleEndian.h"

inline constexpr const char* EXACTFILE = "EXACTFILE";

// Makes EXACTFILE's writer the insertion hook (SRC/insertionHook.h), and
// has the word set keep where each word stood: from then on every
// document inserted goes into EXACTFILE too. installLayers (cli/) calls it.
void installExactIndexWriter();
inline constexpr unsigned char EXACT_MAGIC[8] = {'E', 'X', 'A', 'C', 'T', 'F', 'L', '1'};

// Header fields (offsets) and sizes of the layout in def.h.
inline constexpr int64_t EXACT_HEADER_BYTES = 512;
inline constexpr int64_t EX_COVERS_AT = 8;
inline constexpr int64_t EX_END_AT = 16;
inline constexpr int64_t EX_RESERVED_AT = 24;
inline constexpr int64_t EX_COMMITTED_AT = 32;
inline constexpr int64_t EX_DOCS_AT = 40;
inline constexpr int64_t EX_WORDS_AT = 48;
inline constexpr int64_t EX_SLOTS_AT = 56;
inline constexpr int64_t EX_FREE_AT = 64;
inline constexpr int EX_CLASSES = 40;  // record capacities 64 << k
inline constexpr int64_t EX_MIN_RECORD = 64;
// Whether `cap` is the capacity of one of the record classes.
inline bool isCapacity(int64_t cap) {
  for (int k = 0; k < EX_CLASSES; k++)
    if (cap == EX_MIN_RECORD << k) return true;
  return false;
}
// Records: capacity (4), kind (1), 3 zero bytes, then by kind.
inline constexpr unsigned char REC_LIST = 'L', REC_DOCS = 'D', REC_WORDS = 'W', REC_SLOTS = 'H', REC_FREE = 'F';
inline constexpr int64_t LIST_WORD_AT = 8, LIST_HINT_AT = 16, LIST_MAX_TF_AT = 24, LIST_MIN_WORDS_AT = 28,
                         LIST_DATA_AT = 40;
inline constexpr int64_t DOCS_DATA_AT = 16, DOC_ENTRY_BYTES = 24;
inline constexpr int64_t WORDS_USED_AT = 8, WORDS_COUNT_AT = 12, WORDS_DATA_AT = 16;
inline constexpr int64_t SLOTS_COUNT_AT = 8, SLOTS_DATA_AT = 16;

// The hash of a word in the slot table: 32-bit FNV-1a of its bytes.
uint32_t exactWordHash(std::string_view word);

// Variable-length unsigned integers, 7 bits a byte, low first; at most 5
// bytes for 32 bits.
inline size_t putVarint(unsigned char* p, uint32_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    p[n++] = static_cast<unsigned char>(v | 0x80);
    v >>= 7;
  }
  p[n++] = static_cast<unsigned char>(v);
  return n;
}
// Reads one at p, never past end: false on a truncated or too long one.
inline bool getVarint(const unsigned char*& p, const unsigned char* end, uint32_t* v) {
  uint32_t x = 0;
  for (int shift = 0; shift < 35 && p < end; shift += 7) {
    const unsigned char b = *p++;
    if (shift == 28 && b > 0x0f) return false;
    x |= static_cast<uint32_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      *v = x;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- reading

// One document of the index.
struct ExactDocument {
  TEXTPTR offset = -1;  // -1: a hole (an insertion that did not finish; its postings are passed over)
  int64_t bytes = 0;
  int64_t words = 0;
};

// One posting as decoded: the document's number, its term frequency, and
// the ordinals (ascending) when asked for.
struct ExactPosting {
  uint32_t doc = 0;
  uint32_t tf = 0;
};

class ExactReader;

// The committed documents of EXACTFILE by number, read in place.
class ExactDocuments {
 public:
  size_t size() const { return n_; }
  ExactDocument operator[](size_t i) const {
    const unsigned char* e = p_ + i * DOC_ENTRY_BYTES;
    return {getI64(e), getI64(e + 8), getI64(e + 16)};
  }
  TEXTPTR offset(size_t i) const { return getI64(p_ + i * DOC_ENTRY_BYTES); }
  struct iterator {
    const ExactDocuments* table;
    size_t i;
    ExactDocument operator*() const { return (*table)[i]; }
    iterator& operator++() {
      i++;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i != o.i; }
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, n_}; }

 private:
  friend class ExactReader;
  const unsigned char* p_ = nullptr;
  size_t n_ = 0;
};

// The postings of one word, decoded in order. Every field is checked
// against the record's bounds: damage ends the walk with the reason.
class ExactList {
 public:
  ExactList() = default;
  // The next posting (documents in ascending order); false at the end or
  // on damage (then failed()). With `ordinals`, its ordinals too.
  bool next(ExactPosting* p, std::vector<uint32_t>* ordinals = nullptr);
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  uint32_t maxTf() const { return maxTf_; }
  uint64_t minWords() const { return minWords_; }
  bool empty() const { return p_ == nullptr; }

 private:
  friend class ExactReader;
  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
  int64_t last_ = -1;
  const ExactDocuments* docs_ = nullptr;  // the committed documents
  uint32_t maxTf_ = 0;
  uint64_t minWords_ = 0;
  std::string error_;
  std::string where_;
};

// EXACTFILE read in place (the stream's mapping), never trusted: every
// length and offset is checked before it is used.
class ExactReader {
 public:
  // Opens EXACTFILE in `dir`: false with the reason when it is damaged;
  // true with present() false when there is none.
  bool open(const std::string& dir, std::string* error);
  bool present() const { return file_ != nullptr; }
  // Documents from this TEXTFILE offset on are meant to be here.
  TEXTPTR coversFrom() const { return covers_; }
  // The committed documents, by number (holes included).
  const ExactDocuments& documents() const { return docs_; }
  // The number of the document at `offset`, or -1.
  int64_t numberOf(TEXTPTR offset) const;
  // The same for each of ascending offsets, in one merge.
  void numbersOf(const std::vector<TEXTPTR>& offsets, std::vector<int64_t>* numbers) const;
  // It holds every document of a TEXTFILE of `textSize` bytes: they lie one
  // after another from offset 0 to its end, with no hole.
  bool complete(int64_t textSize) const;
  // It belongs to `text` (not to a TEXTFILE removed or replaced since):
  // looked at in four places, its first, middle and last documents each
  // beginning with a TAG, and the last ending where another document or
  // the end of `text` follows.
  bool matchesText(Stream& text) const;
  // The list of `word` (lower case, at most 99 letters); an empty list when
  // the index does not hold it. False on damage.
  bool list(std::string_view word, ExactList* out, std::string* error) const;
  // Every word of the index that begins with `prefix`, in the order added.
  bool wordsWithPrefix(std::string_view prefix, std::vector<std::string>* out, std::string* error) const;
  // Every word, in the order added, each with its list record.
  bool everyWord(std::vector<std::pair<std::string, int64_t>>* out, std::string* error) const;
  // The list of the record at `at` (as everyWord gives it).
  bool listAt(int64_t at, ExactList* out, std::string* error) const;
  // Each entry of the word table, in order: the word and its list record.
  bool forEachWord(const std::function<void(std::string_view, int64_t)>& f, std::string* error) const;
  // Another program shortened EXACTFILE under the mapping.
  bool shortened(std::string* message) const { return file_ && file_->shortened(message); }
  const unsigned char* bytes() const { return base_; }
  int64_t size() const { return size_; }
  int64_t reserved() const { return reserved_; }

 private:
  bool record(int64_t at, unsigned char kind, int64_t* capacity, std::string* error) const;
  std::unique_ptr<Stream> file_;
  const unsigned char* base_ = nullptr;
  int64_t size_ = 0;
  TEXTPTR covers_ = 0;
  int64_t reserved_ = 0, committed_ = 0;
  ExactDocuments docs_;
  int64_t holes_ = 0;
  // With holes: the documents that are not holes, ascending, and their numbers.
  std::vector<TEXTPTR> offsets_;
  std::vector<uint32_t> numbers_;
  const unsigned char* words_ = nullptr;  // the word table's data
  uint32_t wordsUsed_ = 0, wordCount_ = 0;
  const unsigned char* slots_ = nullptr;
  uint32_t slotCount_ = 0;
};

// ---------------------------------------------------------------- writing

// The writer of EXACTFILE in the working directory (insertion and the
// rebuild). Each document goes in whole or is left as a hole: its number
// is reserved first, its postings appended to the lists in place, and its
// entry then committed by one 8-byte store, before the catalogue commits
// the document. A failure to write leaves the file as it was at the last
// commit; the writer then stops.
class ExactWriter {
 public:
  ExactWriter();
  ~ExactWriter();
  // Opens (or creates, covering documents from `coversFrom` on) EXACTFILE
  // under `name` in the working directory. False with the reason.
  bool open(const char* name, TEXTPTR coversFrom, std::string* error);
  // Adds the document whose words are in the word set (groupedOrdinals).
  // False with the reason (the file is left as at the last commit).
  bool add(TEXTPTR offset, int64_t bytes, int64_t words, std::string* error);
  // The room allocated ahead of the records is given back; done by the
  // destructor as well.
  void close();
  // Puts the file's bytes on the disk. False with the reason.
  bool sync(std::string* error);
  // The offset just past the last committed document, or coversFrom.
  TEXTPTR end() const;
  // Starts the file anew (it no longer matches TEXTFILE), covering from `coversFrom`.
  bool restart(TEXTPTR coversFrom, std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- the rest

// Builds `name` (EXACTFILE.rebuild) from every document of TEXTFILE (fptext
// open) as the rebuild cuts them. False with the reason.
bool buildExactIndex(const char* name, std::string* error);

// The checker's part: EXACTFILE's structure, its documents against
// TEXTFILE (the last one, or every one with `every`), and whether it covers
// every document from where it begins. Problem lines into *problems;
// false with *ioError when a file cannot be read. No EXACTFILE: true.
struct ExactCheck {
  bool present = false;
  int64_t documents = 0;  // committed, holes excluded
  int64_t holes = 0;
  int64_t words = 0;
  int64_t postings = 0;
  TEXTPTR coversFrom = 0;
};
bool checkExactIndex(const std::string& dir, bool every, std::vector<std::string>* problems, ExactCheck* summary,
                     std::string* ioError);
