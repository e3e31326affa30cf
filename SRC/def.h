// Types, records, constants and settings shared by every operation.
//
// On-disk layouts (all integers two's complement, little-endian, no padding;
// the codec in littleEndian.h is the only place that turns them into bytes):
//
// B-TREE_FILE: an array of pages of PAGESIZE bytes; page n starts at
// (n - 1) * PAGESIZE.
//
//   leaf page                          non-leaf page
//   OFF SIZE FIELD                     OFF SIZE FIELD
//     0   1  PgTypeID 'L'                0   1  PgTypeID 'N'
//     1   8  PgNum                       1   8  PgNum
//     9   8  PgNumOfNxtLfPg (-3: last)   9   4  NumBytes
//    17   4  NumBytes                   13   4  NumKeys
//    21   4  NumKeys                    17   8  PtrToFinalRtgPg
//    25   .. entries                    25   .. entries
//
//   leaf entry:     KeyLen(4) key(KeyLen) Posting(8)
//   non-leaf entry: PgNum(8) KeyLen(4) key(KeyLen)
//   NumBytes = 25 + sum(12 + KeyLen); bytes NumBytes..PAGESIZE-1 hold '0'.
//
// POSTINGSFILE: 100 free-list heads of 8 bytes (-1: empty), then records.
//   A record of class k is 8 * (1 + LISTSIZE[k]) bytes: a count (in use) or
//   the link to the next free record of class k (free), then the slots.
//
// TEXTFILE: documents one after another, each the byte TAG (22) followed by
//   the bytes of the inserted file; a document is known by its TAG's offset.
//
// NAMESFILE (catalogue.h): where each document came from. A header, then one
// record per document in TEXTFILE order, each record as long as its path,
// and among them the removal records of wordindex-add (see record kinds).
// Every part carries a CRC-32C (crc32c.h), so that a changed byte is seen.
//
//   header                             record
//   OFF SIZE FIELD                     OFF SIZE FIELD
//     0   8  mark "NAMESFL2"             0   4  begin check: CRC-32C of bytes
//     8   4  page size of parms                 4..27 and of the path
//    12   8  growth factor (a double)    4   4  kind: 1 a document (other
//    20   8  start: documents from              kinds are damage to this reader)
//            this offset have a record   8   8  the document's TAG offset
//    28   4  CRC-32C of bytes 0..27     16   8  older document of the same
//                                               path it replaces, or -1
//                                       24   4  PathLen (1 to 2^20)
//                                       -- the commit part, one write --
//                                       28   4  state: 0 begun, 1 committed,
//                                               2 withdrawn
//                                       32   8  the document's length, TAG
//                                               excluded (begun: the source's
//                                               size when it was opened)
//                                       40   8  words scanned (-1 unless committed)
//                                       48   8  source modification time, seconds
//                                       56   8  ... and nanoseconds (0 to 999999999)
//                                       64  16  content hash of the document's
//                                               bytes (contentHash.h; 0 unless
//                                               committed), low half first
//                                       80   4  commit check: CRC-32C of bytes 28..79
//                                       -- end of the commit part --
//                                       84 ..   path: PathLen bytes, absolute
//
//   Record kinds. A document's record (kind 1) names the document at its
//   offset. A removal record (kind 2) says that the file of its path is
//   gone: the document at field 16, the newest of that path then, is no
//   longer part of the collection (the search lists it no more, the
//   compaction leaves it out). Its offset is TEXTFILE's size when it was
//   written, where the next document begins: it comes after every
//   document's record before it, and a document's record after it has that
//   offset or a later one; removal records one after another may share an
//   offset. It is appended whole, committed, its length, words, times and
//   hash 0; what it means is in its begin part. A later record of the same
//   path is a new document that replaces nothing (-1).
//
//   An insertion appends its record, begun, before it writes the TAG; after
//   the last word is in the index it rewrites the commit part in one write,
//   its own checksum with it: that write commits it (and a later change may
//   rewrite the commit part alone, a new modification time say). A commit
//   part whose checksum fails (a write torn by a power loss) leaves the
//   record known by its begin part; its length and word count are those
//   of its document in TEXTFILE. An insertion that stops before the commit
//   leaves its record begun, and the next insertions append theirs after
//   it: any record may be uncommitted, and its document, if it reached
//   TEXTFILE, may be incomplete. It stays so until the rebuild commits it.
//   Withdrawn: the copy was undone but TEXTFILE could not be cut back, so
//   its bytes from the record's offset on are the fragment of no document.
//   Only the last record can be cut short (a stop while it was appended),
//   and only an uncommitted last record can stand at TEXTFILE's end (its
//   document was never written). Documents from the start on that have no
//   record were inserted when NAMESFILE could not record them.
//
//   The older format (mark "NAMESFL1", written before the checksums) is
//   still read and appended to: a header of 28 bytes (no check), and
//   records of  0 offset (8), 8 replaces (8), 16 seconds (8), 24
//   nanoseconds (8), 32 PathLen (4), 36 length (8), 44 words (8, -1 not
//   committed, -2 a removal record), 52 path. wordindex-rebuild rewrites it
//   in the current one. A catalogue without removal records reads as before.
//
// EXACTFILE (exactindex/exactIndex.h): for each document inserted since it
// exists, each distinct word as the scanner cuts and folds it (not its key)
// with its frequency and its ordinals (the word's place among all the words
// the scanner cut from the document, common words included, from 0). A
// header of 512 bytes, then records of 64 << k bytes (k < 40) up to `end`;
// bytes after `end` are room allocated ahead (zeros).
//
//   header                                record (every kind)
//   OFF SIZE FIELD                        OFF SIZE FIELD
//     0   8  mark "EXACTFL1"                0   4  capacity: 64 << k bytes
//     8   8  coversFrom: documents from     4   1  kind: L list, D documents,
//            this TEXTFILE offset on                 W words, H slots, F free
//    16   8  end of the records             5   3  zero
//    24   8  documents reserved R           8 ..   by kind:
//    32   8  documents committed C <= R
//    40   8  the D record                 F: 8 8 the next free record of its size, or -1
//    48   8  the W record                 D: 16 .. R entries of 24 bytes: the document's
//    56   8  the H record                    TEXTFILE offset (-1: a hole, an insertion that
//    64 320  40 free-list heads, -1 empty    did not finish), its length, its words
//                                         W: 8 4 bytes used, 12 4 words; 16 .. entries one
//                                            after another: length (1 to 99), the word,
//                                            its L record (8)
//                                         H: 8 4 slots (a power of 2), 16 .. slots of 8
//                                            bytes: FNV-1a-32 of the word << 32 | (its W
//                                            entry's offset + 1); 0 empty; linear probing
//                                         L: 8 4 the word's W entry, 16 8 hint (bytes of
//                                            postings known to end there | the document
//                                            number + 1 of the last of them << 32), 24 4
//                                            greatest frequency, 28 4 fewest words of a
//                                            document, 40 .. postings, then a 0 byte
//
//   A posting: varints (7 bits a byte, low first) of the document number
//   less the previous one's (the first: number + 1), the frequency, the
//   first ordinal, then each ordinal less the one before. An insertion
//   reserves the document's number (its entry a hole, R + 1), appends its
//   postings (each ends with the 0 byte written before the posting's first
//   byte) and after each the list's hint, writes the entry's offset and then
//   commits C + 1 in one store, before the catalogue commits the document.
//   Readers take the documents below C that are not holes; a posting of a
//   hole is passed over. The writer finds a word through H and W and a
//   list's end through its hint, from which it reads on to the 0 byte (a
//   writer that stopped between a posting and its hint).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

using PAGENO = int64_t;       // page number, counted from 1
using TEXTPTR = int64_t;      // byte offset in TEXTFILE
using POSTINGSPTR = int64_t;  // byte offset in POSTINGSFILE
using NUMPTRS = int64_t;      // count of text offsets
using KEYLEN = int32_t;
using NUMKEYS = int32_t;
using NUMBYTES = int32_t;

constexpr char LEAF = 'L';
constexpr char NONLEAF = 'N';
constexpr PAGENO NO_NEXT_LEAF = -3;
constexpr NUMBYTES PAGE_HEADER_BYTES = 25;
// Offsets of the header fields in the table above.
constexpr int PAGE_TYPE_AT = 0;
constexpr int PAGE_NUM_AT = 1;
constexpr int LEAF_NEXT_AT = 9;
constexpr int LEAF_NUMBYTES_AT = 17;
constexpr int LEAF_NUMKEYS_AT = 21;
constexpr int NONLEAF_NUMBYTES_AT = 9;
constexpr int NONLEAF_NUMKEYS_AT = 13;
constexpr int NONLEAF_FINAL_AT = 17;
constexpr NUMBYTES KEY_ENTRY_OVERHEAD = 12;
constexpr char PAGE_FILLER = '0';
constexpr int NUM_SIZE_CLASSES = 100;
constexpr int64_t POSTINGS_HEADER_BYTES = 8 * NUM_SIZE_CLASSES;
constexpr POSTINGSPTR EmptyList = -1;
constexpr int TAG = 22;
constexpr int WORD_SIZE = 100;  // every token and word buffer; at most 99 characters
constexpr int NOT_FOUND = -2;
constexpr int HASH_SLOTS = 100;
constexpr int NUM_COMMON_WORDS = 150;

// Longest key a page entry can hold: the tree accepts keys of up to 100
// characters, and words are at most 99.
constexpr KEYLEN MAX_KEY_LEN = WORD_SIZE;

// Deepest path from page 1 that a descent follows before it takes the page
// pointers for a cycle. A real tree is never a tenth as deep.
constexpr int MAX_TREE_DEPTH = 1000;

// One entry of a page's key list. The entry owns its key text and the rest
// of the list behind it.
struct KeyRecord {
  PAGENO PgNum = 0;       // non-leaf only: child holding keys <= this key
  KEYLEN KeyLen = 0;
  // KeyLen bytes and a terminating NUL; the bytes behind it mean nothing (an
  // entry decoded from a page leaves them as they were).
  char StoredKey[MAX_KEY_LEN + 1];
  POSTINGSPTR Posting = 0;  // leaf only: offset of the posting record
  std::unique_ptr<KeyRecord> Next;

  // Every fetch decodes a page into fresh entries, so entries come from a
  // pool of their own: a released entry's storage serves the next one.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;
};

// One tree page in memory. It owns its key list; whoever holds it hands it
// exactly once to FlushPage or FreePage (both take it by value).
struct PageHdr {
  char PgTypeID = LEAF;
  PAGENO PgNum = 0;
  PAGENO PgNumOfNxtLfPg = NO_NEXT_LEAF;  // leaf only
  NUMBYTES NumBytes = PAGE_HEADER_BYTES;
  NUMKEYS NumKeys = 0;
  std::unique_ptr<KeyRecord> KeyListPtr;
  PAGENO PtrToFinalRtgPg = 0;  // non-leaf only: child holding keys > the last key

  PageHdr() = default;
  PageHdr(const PageHdr&) = delete;
  PageHdr& operator=(const PageHdr&) = delete;
  ~PageHdr();  // releases the list link by link, not by recursion

  // Pooled like the entries (every fetch makes a page record).
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;
};

using OwnedPage = std::unique_ptr<PageHdr>;

// What a split sends to the level above.
struct upKey {
  PAGENO left = 0;   // the page that split, keeping the lower entries
  PAGENO right = 0;  // the new page with the upper entries
  std::unique_ptr<char[]> key;  // separator: keys <= it lie left
};

using OwnedUpKey = std::unique_ptr<upKey>;

// Settings from "parms", fixed at start-up.
extern int32_t PAGESIZE;
extern double GF;
extern int32_t MAXTEXTPTRS;
extern int64_t LISTSIZE[NUM_SIZE_CLASSES];

// Longest key the tree takes with the page size in use: MAX_KEY_LEN, and
// at most PAGESIZE - 60 bytes.
inline int32_t longestKey() { return PAGESIZE - 60 < MAX_KEY_LEN ? PAGESIZE - 60 : MAX_KEY_LEN; }
