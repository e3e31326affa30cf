// The operations of the interactive program, one source file each (a few
// files hold a small family, as noted). SRC/ holds them, flat, with their
// settings, streams and headers; it may include platform/ and nothing else
// of the project: what is kept beside its files reaches it through the
// hooks it declares (nameRecorder.h, openingCheck.h, insertionHook.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Stream.h"

struct stat;
#include "def.h"
#include "die.h"
#include "platform/platform.h"
#include "platform/status.h"

// Open database streams; set by dbopen, closed by dbclose.
extern std::unique_ptr<Stream> fppost;
extern std::unique_ptr<Stream> fpbtree;
extern std::unique_ptr<Stream> fptext;

// Shell.
int readToken(char* buf);  // 1: token read, 0: end of input, -1: token too long (skipped)
int32_t pageNumberOf(const char* token);
void commandLoop();
void keysRange_toImplement(char* key1, char* key2);
void keysRangeRev_toImplement(char* key1, char* key2);

// Parameters and database files.
void setparms();
// The text of "parms": a regular file, of which at most kParmsBytes are
// read. False, with the reason in *why, when it cannot be opened (errno
// set) or is not a regular file (errno EINVAL).
inline constexpr int64_t kParmsBytes = 64 * 1024;
bool readParms(std::string* text, std::string* why);
int setparmsFrom(const char* text, int32_t* pagesize, double* gf);  // 0 or an error number
const char* parmsMessage(int err);  // the one-line message of an error number of setparmsFrom
void useParms(int32_t pagesize, double gf);  // the settings of a parms setparmsFrom accepted
void dbopen();
void dbclose();
// What dbopen does once the files are locked and the refusals passed: the
// three files of the working directory opened for reading and writing
// (TEXTFILE for reading when it cannot be written), a missing or empty one
// made with its initial contents. The lines dbopen prints about what it
// makes go to `say` (null: nothing said); a failure is the line dbopen
// prints before it ends.
Status openDatabaseFiles(FILE* say);
// dbopen's refusal before anything is made: POSTINGSFILE or B-TREE_FILE
// missing or empty beside a TEXTFILE that holds documents.
Status indexOfDocumentsRefusal();
// A database file must be a regular file: a directory or a device behind one
// of the names would be read as nonsense. The failure names the stream.
Status requireRegular(const Stream& s);
bool indexFilesExist();  // POSTINGSFILE or B-TREE_FILE holds anything
void CreateRoot();
// Every free-list head EmptyList: "Initializing Postings File..." to `say`
// first (null: nothing said).
void initializePostingsFile(FILE* say = stdout);
int64_t ffsize(Stream* fp);

// Page store.
[[nodiscard]] OwnedPage FetchPage(PAGENO Page);
void FlushPage(OwnedPage PagePtr);
void FreePage(OwnedPage PagePtr);
void fillIn(PageHdr* PagePtr);
PAGENO FindNumPagesInTree();
PAGENO getNewPageNum();
std::unique_ptr<char[]> strsave(const char* s);
// Reading a page without building its record: page Page parsed into *view,
// in place in the file's mapping, or in *spare (PAGESIZE bytes, allocated
// when needed) where the file is not mapped; ends the process as FetchPage
// does. The view refers to those bytes until the next write to the tree.
struct PageView;
void FetchPageImage(PAGENO Page, std::unique_ptr<unsigned char[]>* spare, PageView* view);
[[nodiscard]] OwnedPage buildPage(const PageView& view);
// How a page image staged for writing differs from the page as read.
struct PageEdit {
  enum Kind { Unknown, Postings, Inserted } kind = Unknown;  // Postings: only posting offsets
  NUMKEYS index = 0;   // Inserted: the new entry's index,
  int32_t bytes = 0;   // its size
  double weight = 0;   // and its key's weight
};
// Page Page, as it stands in the file, is about to be overwritten with
// `image`, which differs from it as `edit` says.
void PageRewritten(PAGENO Page, const unsigned char* image, const PageEdit& edit);
// The page image codec: the only code that knows the byte layout of a page.
void encodePage(const PageHdr& page, unsigned char* image);  // REQUIRES: fillIn done, NumBytes <= PAGESIZE
[[nodiscard]] OwnedPage decodePage(const unsigned char* image, PAGENO expected);  // null if damaged

// Key order.
double str2dbl(const char* str);
// The weight of a stored key of len bytes, as str2dbl gives it for the key
// as a string (so up to a NUL, should the bytes hold one).
double keyWeight(const unsigned char* key, KEYLEN len);
double strdist(const char* str1, const char* str2);
int CompareKeys(const char* Key, const char* Word);
int FindInsertionPosition(KeyRecord* KeyListTraverser, const char* Key, int* Found, NUMKEYS NumKeys, int Count);
PAGENO FindPageNumOfChild(PageHdr* PagePtr, KeyRecord* KeyListTraverser, const char* Key, NUMKEYS NumKeys);
// The same two questions asked of a page image: the child of a non-leaf
// page under which a key of this weight (str2dbl, computed once by the
// caller) belongs, and whether a page holds a key equal to Key (with its
// posting record in *posting).
PAGENO FindChildInView(const PageView& page, double weight);
bool FindKeyInView(const PageView& page, const char* Key, POSTINGSPTR* posting);
// The same, by weight, with the index of the entry in *index.
bool FindKeyInView(const PageView& page, double weight, POSTINGSPTR* posting, NUMKEYS* index);

// The pages one insertion writes, in the order it writes them: the one
// writer of the tree (FlushPage is a one-page use of it). A staged page
// record is encoded once, at commit. Nothing reaches the file until commit
// has checked every page: a page too big for PAGESIZE stops the insertion
// with no page of it written.
class PageWrites {
 public:
  PageWrites();
  ~PageWrites();
  PageWrites(const PageWrites&) = delete;
  PageWrites& operator=(const PageWrites&) = delete;
  PAGENO newPageNum() const { return next_; }  // number of the next new page
  void stage(OwnedPage page);
  // A PAGESIZE-byte image of page pg to be written at commit, for the
  // caller to fill with a page of its full size.
  // `edit` says how the image differs from the page as read.
  unsigned char* stageImage(PAGENO pg, const PageEdit& edit = {});
  // The record last staged for pg, handed back; its write stays, encoded
  // now. Null when pg's last write is an image or a page too big.
  [[nodiscard]] OwnedPage takeBack(PAGENO pg);
  void commit();

  struct Write {
    PAGENO pg;
    OwnedPage page;                          // a record to encode at commit, or
    std::unique_ptr<unsigned char[]> image;  // the bytes
    PageEdit edit;
  };

 private:
  std::unique_ptr<unsigned char[]> newImage();
  void release();
  std::vector<Write> writes_;
  PAGENO next_;
};

// Insertion.
void InsertTree(const char* Key, TEXTPTR TextOffset);
int64_t keysRefused();  // keys InsertTree refused as too long in this process
void reportRefusedKeys(bool each);  // false: InsertTree refuses a key without its two lines (default true)
// `weight` is Key's weight, computed once per insertion and carried down.
OwnedUpKey PropagatedInsertion(PAGENO PageNo, const char* Key, double weight, TEXTPTR TextOffset,
                               PageWrites& out, std::vector<PAGENO>& path);
// The leaf or non-leaf page as read; its record is built only when the page
// changes in a way that the image cannot take in place.
OwnedUpKey InsertKeyInLeaf(const PageView& leaf, const char* Key, double weight, TEXTPTR TextOffset,
                           PageWrites& out);
OwnedUpKey InsertKeyInNonLeaf(const PageView& page, OwnedUpKey MiddleKey, PageWrites& out);
OwnedUpKey SplitPage(OwnedPage PagePtr, PageWrites& out);
void SplitRoot(PAGENO RootPageNum, OwnedUpKey upKeyPtr, PageWrites& out);
// A child page on a descent that is already on the path, or a path too
// deep: reports the page as corrupted and ends the process.
void checkDescent(std::vector<PAGENO>& path, PAGENO child);

// Lookup, page dump, listings.
POSTINGSPTR treesearch(PAGENO PageNo, const char* key);
POSTINGSPTR searchLeaf(const PageView& PagePtr, const char* key);  // the leaf as read
void printPage(PAGENO i, Stream* fpb);
int PrintTree();
using Visitor = int (*)(KeyRecord* p);
void scanTree(Visitor f);
void scanLeaf(PageHdr* p, Visitor f);
int printOcc(KeyRecord* p);
int printKey(KeyRecord* p);
void PrintTreeInOrder(PAGENO pgNum, int level);
void deleteKey(char* key);

// Postings.
int sizeClass(NUMPTRS size);
POSTINGSPTR getrec(NUMPTRS size);
void freerec(POSTINGSPTR pptr, NUMPTRS size);
int isfull(NUMPTRS count);
void postStats();
int getcount(int i);
void CreatePosting(TEXTPTR TextOffset, POSTINGSPTR* pPostOffset);
int64_t listsCreated();  // lists CreatePosting made in this process: the keys it added
void UpdatePostingsFile(POSTINGSPTR* pPostOffset, TEXTPTR NewTextOffset);
// The count of the record at pptr when it is a count some record can hold
// and the record lies inside POSTINGSFILE; otherwise -1.
NUMPTRS postingCount(POSTINGSPTR pptr);

// Documents and words.
void insert(const char* fname);
// Whether `st` (an input's fstat) is one of the four database files, under
// any name or hard link.
bool isDatabaseFile(const struct stat& st);
// What wordindex-add asks of a copy beyond what "i" does (the defaults are
// "i": any regular file, copied to its end as it is).
struct CopyRules {
  bool nameRequired = false;    // a file the catalogue cannot record is refused
  int64_t maxBytes = -1;        // copy no more of the input than this (-1: to its end)
  bool refuseBinary = false;    // a NUL or TAG in the copy refuses the file
  bool returnFailedCut = false; // a roll-back that cannot cut TEXTFILE back is returned, not a write error
  std::function<void(int64_t)> afterChunk;  // test hook: after each piece written, the bytes copied so far
  // Where the copy's bytes come from, when not from the input's descriptor
  // (the text of a compressed file): up to n bytes into buf, their count,
  // 0 at the end, or -1 with the reason in *why, which refuses the file.
  std::function<ssize_t(unsigned char* buf, size_t n, std::string* why)> source;
};
struct InsertFailure {
  std::string why;             // the reason
  bool readError = false;      // the input could not be read
  bool binary = false;         // the copy held a byte of holdsBinaryByte (refuseBinary)
  // A roll-back that could not cut TEXTFILE back (only with returnFailedCut):
  // TEXTFILE keeps a fragment of no document from here to its end, errno
  // of the cut in cutError; the catalogue's record, if one was begun, still
  // is, for the caller to abandon once it has reported the fragment.
  int64_t fragmentAt = -1;
  int cutError = 0;
};
// The common part of every insertion: the open regular file becomes the
// next document of TEXTFILE, is indexed, and its catalogue record (under
// `path`, with the file's status st) commits it. False, with the reason in
// *failure and nothing left written, when the catalogue cannot record it
// (only with rules.nameRequired), the input cannot be read or
// (rules.refuseBinary) the copy holds a byte that would break TEXTFILE's
// documents. Without nameRequired (the interactive program) what the
// catalogue cannot record is told on standard error, and the document is
// inserted without a record.
bool insertDocument(Stream* input, const std::string& path, const struct stat& st, const CopyRules& rules,
                    InsertFailure* failure);
// Whether bytes[0, n), bytes of an input from `offset` on, hold a byte that
// would break TEXTFILE's documents (a NUL, or the TAG that opens one): the
// first one is then named in *why ("binary: a NUL byte at offset N").
bool holdsBinaryByte(const unsigned char* bytes, size_t n, int64_t offset, std::string* why);
// The distinct words of one document, up to the end of fp or a TAG, into
// the word set; returns -1 or TAG, whichever ended them. *words, when
// given, is set to the count of words read (repeated and common ones too).
int collectWords(Stream* fp, int64_t* words = nullptr);
void pr_msg(TEXTPTR start, Stream* fp);
void buildIndex();
int getword(Stream* fp, char* word);
void strtolow(char* s);
int check_word(const char* word);
int iscommon(const char* word);
int binsearch(const char* word, const char* const* array, int n);

// The per-document word set (hashtab.cpp).
int hash(const char* word);
void inithash();
void inhash(const char* word);
// The n bytes of word (n < WORD_SIZE), with h their wordHash (wordHash.h).
void inhash(const char* word, size_t n, uint64_t h);
// The same, the word being the one at `ordinal` (counted from 0 over every
// word the scanner cut, common words included) of its document: with
// keepWordOrdinals(true) the set also keeps where each word stood.
void inhashAt(const char* word, size_t n, uint64_t h, uint64_t ordinal);
void keepWordOrdinals(bool keep);
// The distinct words of the set, numbered 0, 1, ... in the order first
// added: word k's bytes, how often it stood and, with keepWordOrdinals(true),
// the bytes of its ordinals as EXACTFILE's postings hold them (the first as
// it is, each other less the one before, as varints: 7 bits a byte, low
// first), which copySetWordOrdinals copies out. The set keeps 20 bytes per
// distinct word for them, and 8 more per 7 bytes of ordinals past the
// eighth.
struct SetWord {
  const char* text;
  size_t length;
  uint32_t count;
  uint32_t ordinalBytes;
};
size_t setWordCount();
SetWord setWord(uint32_t k);
void copySetWordOrdinals(uint32_t k, unsigned char* out);
// The ordinals are kept, and each fitted in 32 bits.
bool ordinalsKept();
int hgetnext(char* word);
void hfree();
void hprint();

// Word search.
void search(char* key, int flag);
void getpostings(POSTINGSPTR pptr);

// Key-list helpers shared by the insertion operations.
KeyRecord* entryAt(PageHdr* page, int position);  // 1-based; REQUIRES: 1 <= position <= length
KeyRecord* linkEntry(PageHdr* page, std::unique_ptr<KeyRecord> entry, int index);  // 0-based
