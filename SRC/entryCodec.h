// The layout of one entry of a page (def.h): a non-leaf's entry is the
// child page (8 bytes), the key length (4), the key; a leaf's is the key
// length, the key, the posting record (8). Pages of another type are read
// as key length and key. decodeEntry reads it and encodeEntry writes it:
// every reader and writer of page images goes through these two (the page
// view and its checks, the page dump, encodePage, the insertion's edits of
// a leaf image).
#pragma once

#include <cstring>

#include "def.h"
#include "littleEndian.h"

// One entry of a page image, as stored.
struct EntryView {
  int64_t at = 0;    // offset of the entry in the image
  PAGENO PgNum = 0;  // non-leaf: the child page
  KEYLEN KeyLen = 0;
  const unsigned char* key = nullptr;  // KeyLen bytes, not terminated
  POSTINGSPTR Posting = 0;             // leaf: the posting record
  int64_t end = 0;                     // offset just past the entry

  // The key with its terminating NUL, in a buffer of MAX_KEY_LEN + 1 bytes.
  void keyInto(char* buf) const {
    memcpy(buf, key, static_cast<size_t>(KeyLen));
    buf[KeyLen] = '\0';
  }
  // Offset of a leaf entry's posting field in the image.
  int64_t postingAt() const { return end - 8; }
};

// The bytes an entry of type `type` with a key of `keyLen` letters takes.
constexpr int64_t entryBytes(char type, int64_t keyLen) {
  return (type == NONLEAF ? 8 : 0) + 4 + keyLen + (type == LEAF ? 8 : 0);
}

// How far decodeEntry got: the entry's fields come in the order child
// (non-leaf), key length, key, posting (leaf), and decoding stops at the
// first that is not there.
enum class EntryStep {
  NoChild,       // the child page number runs past the end
  NoKeyLength,   // the key length runs past the end
  BadKeyLength,  // the key length is outside 0..MAX_KEY_LEN
  NoKey,         // the key runs past the end
  NoPosting,     // the posting offset runs past the end
  Whole,
};

// Decodes the entry at offset `off` of a page image of type `type` whose
// bytes end at `end`. The fields found so far are in *e; e->end is where a
// whole entry ends. With Checked false, the entry is known to be whole (the
// page view found it so) and no field is checked.
template <bool Checked = true>
inline EntryStep decodeEntry(const unsigned char* image, int64_t end, int64_t off, char type, EntryView* e) {
  e->at = off;
  e->KeyLen = 0;
  if (type == NONLEAF) {
    if (Checked && off + 8 > end) return EntryStep::NoChild;
    e->PgNum = getI64(image + off);
    off += 8;
  }
  if (Checked && off + 4 > end) return EntryStep::NoKeyLength;
  e->KeyLen = getI32(image + off);
  off += 4;
  if (Checked && (e->KeyLen < 0 || e->KeyLen > MAX_KEY_LEN)) return EntryStep::BadKeyLength;
  if (Checked && off + e->KeyLen > end) return EntryStep::NoKey;
  e->key = image + off;
  off += e->KeyLen;
  if (type == LEAF) {
    if (Checked && off + 8 > end) return EntryStep::NoPosting;
    e->Posting = getI64(image + off);
    off += 8;
  }
  e->end = off;
  return EntryStep::Whole;
}

// Writes the entry of a page of type `type` at p (entryBytes(type, keyLen)
// bytes): the child for a non-leaf, the posting for a leaf. Returns the
// byte after it.
inline unsigned char* encodeEntry(unsigned char* p, char type, PAGENO child, const char* key, KEYLEN keyLen,
                                  POSTINGSPTR posting) {
  if (type == NONLEAF) putI64(p, child), p += 8;
  putI32(p, keyLen), p += 4;
  memcpy(p, key, static_cast<size_t>(keyLen)), p += keyLen;
  if (type == LEAF) putI64(p, posting), p += 8;
  return p;
}
