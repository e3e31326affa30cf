#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exactIndex.h"
#include "littleEndian.h"
#include "ops.h"
#include "wordHash.h"

uint32_t exactWordHash(std::string_view word) {
  uint32_t h = 2166136261u;
  for (unsigned char c : word) h = (h ^ c) * 16777619u;
  return h;
}

namespace {

int classOf(uint64_t bytes) {
  int k = 0;
  while ((static_cast<uint64_t>(EX_MIN_RECORD) << k) < bytes) k++;
  return k;
}

}  // namespace

struct ExactWriter::Impl {
  int fd = -1;
  bool ready = false;  // opened whole; false again after a failure: nothing more is written
  unsigned char* map = nullptr;
  uint64_t mapBytes = 0;  // the address space reserved for the file to grow in
  int64_t fileSize = 0;
  std::string name;
  // The words are looked up in the file's slot table: the writer keeps
  // nothing per word.

  ~Impl() {
    if (map) munmap(map, mapBytes);
    if (fd >= 0) ::close(fd);
  }

  int64_t h64(int64_t at) const { return getI64(map + at); }
  void p64(int64_t at, int64_t v) { putI64(map + at, v); }
  uint32_t h32(int64_t at) const { return static_cast<uint32_t>(getI32(map + at)); }
  void p32(int64_t at, uint32_t v) { putI32(map + at, static_cast<int32_t>(v)); }

  bool grow(int64_t need, std::string* error) {
    if (need <= fileSize) return true;
    if (static_cast<uint64_t>(need) > mapBytes) return fail(error, "the file would grow past its mapping");
    int64_t to = std::max(need, fileSize + std::max<int64_t>(fileSize / 4, 1 << 20));
    to = std::min<int64_t>(to, static_cast<int64_t>(mapBytes));
    int r = posix_fallocate(fd, fileSize, to - fileSize);
    if (r == EOPNOTSUPP || r == EINVAL) {  // no allocation on this file system: zeros written
      std::vector<char> zeros(1 << 16, 0);
      for (int64_t at = fileSize; at < to;) {
        ssize_t w = pwrite(fd, zeros.data(), static_cast<size_t>(std::min<int64_t>(to - at, 1 << 16)), at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(error, strerror(w < 0 ? errno : ENOSPC));
        at += w;
      }
      r = 0;
    }
    if (r != 0) return fail(error, strerror(r));
    fileSize = to;
    return true;
  }

  static bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
  }

  // A record of at least `bytes` bytes of kind `kind`: from its class's
  // free list or at the end. Its header is written before the header's
  // end moves past it.
  bool allocate(uint64_t bytes, unsigned char kind, int64_t* at, std::string* error) {
    const int k = classOf(bytes);
    if (k >= EX_CLASSES) return fail(error, "a record would be too large");
    const int64_t cap = EX_MIN_RECORD << k;
    const int64_t head = h64(EX_FREE_AT + 8 * k);
    if (head >= 0) {
      *at = head;
      p64(EX_FREE_AT + 8 * k, h64(head + 8));
    } else {
      const int64_t end = h64(EX_END_AT);
      if (!grow(end + cap, error)) return false;
      *at = end;
      p32(end, static_cast<uint32_t>(cap));
      map[end + 4] = REC_FREE;
      p64(EX_END_AT, end + cap);
    }
    // A slot table must be zeros; a record of another kind only where it
    // is read before it is written (a list's header and the 0 byte that
    // ends its postings: the reader stops there). Room at the end is zeros
    // already.
    const int64_t zero = kind == REC_SLOTS ? cap : std::min<int64_t>(cap, LIST_DATA_AT + 1);
    if (head >= 0 || kind == REC_SLOTS) memset(map + *at + 4, 0, static_cast<size_t>(zero - 4));
    p32(*at, static_cast<uint32_t>(cap));
    map[*at + 4] = kind;
    return true;
  }

  void release(int64_t at) {
    const int k = classOf(h32(at));
    map[at + 4] = REC_FREE;
    p64(at + 8, h64(EX_FREE_AT + 8 * k));
    p64(EX_FREE_AT + 8 * k, at);
    Stream::countCrashPoint();
  }

  // A record of `kind` at header field `field` made at least `need` bytes:
  // its first `keep` bytes after the 8-byte record header copied over.
  bool enlarge(int64_t field, unsigned char kind, uint64_t need, uint64_t keep, std::string* error) {
    const int64_t old = h64(field);
    const uint64_t cap = h32(old);
    if (need <= cap) return true;
    int64_t at;
    if (!allocate(std::max<uint64_t>(need, 2 * cap), kind, &at, error)) return false;
    memcpy(map + at + 8, map + old + 8, keep);
    p64(field, at);
    Stream::countCrashPoint();
    release(old);
    return true;
  }

  bool create(TEXTPTR coversFrom, std::string* error) {
    if (ftruncate(fd, 0) != 0) return fail(error, strerror(errno));
    fileSize = 0;
    if (!grow(EXACT_HEADER_BYTES, error)) return false;
    memset(map, 0, EXACT_HEADER_BYTES);
    p64(EX_COVERS_AT, coversFrom);
    p64(EX_END_AT, EXACT_HEADER_BYTES);
    for (int k = 0; k < EX_CLASSES; k++) p64(EX_FREE_AT + 8 * k, -1);
    int64_t docs, words, slots;
    if (!allocate(DOCS_DATA_AT + 64 * DOC_ENTRY_BYTES, REC_DOCS, &docs, error) ||
        !allocate(WORDS_DATA_AT + 4096, REC_WORDS, &words, error) ||
        !allocate(SLOTS_DATA_AT + 8 * 1024, REC_SLOTS, &slots, error))
      return false;
    p32(slots + SLOTS_COUNT_AT, 1024);
    p64(EX_DOCS_AT, docs);
    p64(EX_WORDS_AT, words);
    p64(EX_SLOTS_AT, slots);
    memcpy(map, EXACT_MAGIC, 8);  // last: a file cut short before it is no index
    Stream::countCrashPoint();
    return true;
  }

  // Checks what the file holds (with the reader) and mends what a writer
  // that stopped left: holes for the documents it reserved, slots of a
  // word the table did not count yet.
  bool load(std::string* error) {
    ExactReader check;
    // The reader opens EXACTFILE by its name in the working directory.
    if (name != EXACTFILE) return fail(error, "only a new file is written under another name");
    if (!check.open(".", error) || !check.forEachWord([](std::string_view, int64_t) {}, error)) return false;
    // An insertion that stopped between reserving a number and committing
    // it leaves holes: their entries say so before the numbers count.
    const int64_t reserved = h64(EX_RESERVED_AT), committed = h64(EX_COMMITTED_AT);
    if (reserved > committed) {
      const int64_t docs = h64(EX_DOCS_AT);
      for (int64_t n = committed; n < reserved; n++) p64(docs + DOCS_DATA_AT + n * DOC_ENTRY_BYTES, -1);
      p64(EX_COMMITTED_AT, reserved);
      Stream::countCrashPoint();
    }
    // Slots of a word whose insertion stopped before the table counted it.
    const int64_t slots = h64(EX_SLOTS_AT);
    const uint32_t n = h32(slots + SLOTS_COUNT_AT), used = h32(h64(EX_WORDS_AT) + WORDS_USED_AT);
    for (uint32_t i = 0; i < n; i++) {
      const uint64_t v = static_cast<uint64_t>(h64(slots + SLOTS_DATA_AT + 8 * i));
      if (v && (v & UINT32_MAX) - 1 >= used) p64(slots + SLOTS_DATA_AT + 8 * i, 0);
    }
    return true;
  }

  // The list record of word w (FNV-1a hash h) through the slot table, and
  // where its word-table entry is; false when the word has none yet.
  bool findList(std::string_view w, uint32_t h, int64_t* rec, int64_t* entry) const {
    const int64_t slots = h64(EX_SLOTS_AT), words = h64(EX_WORDS_AT) + WORDS_DATA_AT;
    const uint32_t mask = h32(slots + SLOTS_COUNT_AT) - 1;
    const uint32_t used = h32(words - WORDS_DATA_AT + WORDS_USED_AT);
    const unsigned char* table = map + slots + SLOTS_DATA_AT;
    for (uint32_t i = h & mask;; i = (i + 1) & mask) {
      const uint64_t v = static_cast<uint64_t>(getI64(table + 8 * i));
      if (v == 0) return false;
      if (static_cast<uint32_t>(v >> 32) != h) continue;
      const uint32_t e = static_cast<uint32_t>(v) - 1;
      if (e >= used || uint64_t{e} + 1 + w.size() + 8 > used) continue;
      const unsigned char* p = map + words + e;
      if (p[0] != w.size() || memcmp(p + 1, w.data(), w.size()) != 0) continue;
      *entry = words + e;
      *rec = getI64(p + 1 + w.size());
      return true;
    }
  }

  // A new word: its list record, its word-table entry, then its slot, then
  // the table's count; a stop before the count leaves a slot that the next
  // writer clears.
  bool newWord(std::string_view w, uint32_t h, int64_t* rec, int64_t* entry, std::string* error) {
    const int64_t wordsRec = h64(EX_WORDS_AT);
    const uint32_t used = h32(wordsRec + WORDS_USED_AT), count = h32(wordsRec + WORDS_COUNT_AT);
    const uint64_t entryBytes = 1 + w.size() + 8;
    if (used + entryBytes > UINT32_MAX / 2) return fail(error, "too many words");
    if (!enlarge(EX_WORDS_AT, REC_WORDS, WORDS_DATA_AT + used + entryBytes, WORDS_DATA_AT - 8 + used, error))
      return false;
    const int64_t slotsRec = h64(EX_SLOTS_AT);
    uint32_t nslots = h32(slotsRec + SLOTS_COUNT_AT);
    if (2 * (count + 1) > nslots && !growSlots(2 * nslots, error)) return false;
    if (!allocate(LIST_DATA_AT + 16, REC_LIST, rec, error)) return false;
    p32(*rec + LIST_WORD_AT, used);
    p32(*rec + LIST_MIN_WORDS_AT, UINT32_MAX);
    *entry = h64(EX_WORDS_AT) + WORDS_DATA_AT + used;
    map[*entry] = static_cast<unsigned char>(w.size());
    memcpy(map + *entry + 1, w.data(), w.size());
    p64(*entry + 1 + static_cast<int64_t>(w.size()), *rec);
    putSlot(h, used);
    p64(h64(EX_WORDS_AT) + WORDS_USED_AT, static_cast<int64_t>(uint64_t{count + 1} << 32 | (used + entryBytes)));
    Stream::countCrashPoint();
    return true;
  }

  void putSlot(uint32_t hash, uint32_t entry) {
    const int64_t slots = h64(EX_SLOTS_AT);
    const uint32_t mask = h32(slots + SLOTS_COUNT_AT) - 1;
    uint32_t i = hash & mask;
    while (h64(slots + SLOTS_DATA_AT + 8 * i)) i = (i + 1) & mask;
    p64(slots + SLOTS_DATA_AT + 8 * i, static_cast<int64_t>(uint64_t{hash} << 32 | (entry + 1)));
  }

  bool growSlots(uint32_t n, std::string* error) {
    const int64_t old = h64(EX_SLOTS_AT);
    const uint32_t oldN = h32(old + SLOTS_COUNT_AT);
    int64_t at;
    if (!allocate(SLOTS_DATA_AT + 8 * uint64_t{n}, REC_SLOTS, &at, error)) return false;
    p32(at + SLOTS_COUNT_AT, n);
    for (uint32_t i = 0; i < oldN; i++) {
      const uint64_t v = static_cast<uint64_t>(h64(old + SLOTS_DATA_AT + 8 * i));
      if (!v) continue;
      uint32_t j = static_cast<uint32_t>(v >> 32) & (n - 1);
      while (h64(at + SLOTS_DATA_AT + 8 * j)) j = (j + 1) & (n - 1);
      p64(at + SLOTS_DATA_AT + 8 * j, static_cast<int64_t>(v));
    }
    p64(EX_SLOTS_AT, at);
    Stream::countCrashPoint();
    release(old);
    return true;
  }

  // Where the postings of the list at `rec` end, and the number + 1 of the
  // last one's document: its hint, which each append brings up to date,
  // then posting by posting to the 0 byte (postings a writer that stopped
  // appended after the hint, or a hint an earlier writer left behind).
  bool listEnd(int64_t rec, uint32_t cap, uint32_t* used, uint32_t* last, std::string* error) const {
    const uint64_t hint = static_cast<uint64_t>(h64(rec + LIST_HINT_AT));
    *used = static_cast<uint32_t>(hint);
    *last = static_cast<uint32_t>(hint >> 32);
    if (uint64_t{LIST_DATA_AT} + *used >= cap) return fail(error, "EXACTFILE is damaged: a list's hint lies outside it");
    const unsigned char* p = map + rec + LIST_DATA_AT + *used;
    if (*p == 0) return true;
    const unsigned char* end = map + rec + cap;
    while (p < end && *p) {
      uint32_t delta, tf, x;
      if (!getVarint(p, end, &delta) || !getVarint(p, end, &tf)) return fail(error, "EXACTFILE is damaged: a list cannot be read");
      for (uint32_t i = 0; i < tf; i++)
        if (!getVarint(p, end, &x)) return fail(error, "EXACTFILE is damaged: a list cannot be read");
      *last += delta;
    }
    if (p >= end) return fail(error, "EXACTFILE is damaged: a list has no end");
    *used = static_cast<uint32_t>(p - (map + rec + LIST_DATA_AT));
    return true;
  }

  // Appends to the list of the word-table entry at `entry` the posting of
  // document `number` with these ordinals: the bytes after its first and
  // the new 0 byte first, its first byte last, so the list ends at its old
  // 0 byte until the posting is whole; then the list's hint, greatest
  // frequency and fewest words. A full record moves to one twice its size.
  bool append(int64_t entry, int64_t rec, uint32_t number, uint32_t k, uint32_t docWords, std::string* error) {
    const SetWord w = setWord(k);
    const uint32_t count = w.count;
    if (rec < EXACT_HEADER_BYTES || rec % EX_MIN_RECORD != 0 || rec > h64(EX_END_AT) - EX_MIN_RECORD ||
        map[rec + 4] != REC_LIST)
      return fail(error, "EXACTFILE is damaged: a word's list record is not one");
    uint32_t cap = h32(rec), used, last;
    if (cap < EX_MIN_RECORD || cap > h64(EX_END_AT) - rec || (cap & (cap - 1)) != 0)
      return fail(error, "EXACTFILE is damaged: a list record has no valid size");
    if (!listEnd(rec, cap, &used, &last, error)) return false;
    if (number + 1 <= last) return fail(error, "EXACTFILE is damaged: a list holds a later document");
    unsigned char head[10];  // the posting's document and frequency; its ordinals follow
    size_t headBytes = putVarint(head, number + 1 - last);
    headBytes += putVarint(head + headBytes, count);
    const size_t n = headBytes + w.ordinalBytes;
    const uint64_t need = LIST_DATA_AT + uint64_t{used} + n + 1;
    if (need > UINT32_MAX / 2) return fail(error, "a list would be too long");
    if (need > cap) {
      int64_t at;
      if (!allocate(std::max<uint64_t>(need, 2 * uint64_t{cap}), REC_LIST, &at, error)) return false;
      memcpy(map + at + 8, map + rec + 8, LIST_DATA_AT - 8 + used + 1);
      p64(at + LIST_HINT_AT, static_cast<int64_t>(uint64_t{last} << 32 | used));
      p64(entry + 1 + map[entry], at);
      Stream::countCrashPoint();
      release(rec);
      rec = at;
      cap = h32(at);
    }
    unsigned char* p = map + rec + LIST_DATA_AT + used;
    memcpy(p + 1, head + 1, headBytes - 1);
    copySetWordOrdinals(k, p + headBytes);
    p[n] = 0;
    p[0] = head[0];
    Stream::countCrashPoint();
    p64(rec + LIST_HINT_AT, static_cast<int64_t>(uint64_t{number + 1} << 32 | (used + n)));
    if (count > h32(rec + LIST_MAX_TF_AT)) p32(rec + LIST_MAX_TF_AT, static_cast<uint32_t>(count));
    if (docWords < h32(rec + LIST_MIN_WORDS_AT)) p32(rec + LIST_MIN_WORDS_AT, docWords);
    Stream::countCrashPoint();
    return true;
  }
};

ExactWriter::ExactWriter() : impl_(std::make_unique<Impl>()) {}
ExactWriter::~ExactWriter() { close(); }

bool ExactWriter::open(const char* name, TEXTPTR coversFrom, std::string* error) {
  Impl& m = *impl_;
  m.name = name;
  const bool exists = access(name, F_OK) == 0;
  m.fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (m.fd < 0) return Impl::fail(error, std::string("cannot open ") + name + ": " + strerror(errno));
  struct stat st;
  if (fstat(m.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Impl::fail(error, std::string(name) + " is not a regular file");
  // As much address space as the system grants, from Stream's down to
  // 1 GiB (a limit on the address space, a tool that watches the process).
  void* p = MAP_FAILED;
  for (m.mapBytes = Stream::kMapBytes; m.mapBytes >= (uint64_t{1} << 30); m.mapBytes /= 2) {
    p = mmap(nullptr, m.mapBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, m.fd, 0);
    if (p != MAP_FAILED) break;
  }
  if (p == MAP_FAILED) return Impl::fail(error, std::string("cannot map ") + name + ": " + strerror(errno));
  m.map = static_cast<unsigned char*>(p);
  if (static_cast<uint64_t>(st.st_size) > m.mapBytes)
    return Impl::fail(error, std::string("cannot map ") + name + ": " + strerror(EFBIG));
  m.fileSize = st.st_size;
  m.ready = !exists || st.st_size == 0 ? m.create(coversFrom, error) : m.load(error);
  // A file that could not even be begun is not left behind as a damaged one.
  if (!m.ready && !exists) unlink(name);
  return m.ready;
}

bool ExactWriter::restart(TEXTPTR coversFrom, std::string* error) {
  impl_->ready = impl_->map && impl_->create(coversFrom, error);
  return impl_->ready;
}

TEXTPTR ExactWriter::end() const {
  const Impl& m = *impl_;
  if (!m.ready) return 0;
  const int64_t docs = m.h64(EX_DOCS_AT);
  for (int64_t n = m.h64(EX_COMMITTED_AT) - 1; n >= 0; n--) {
    const int64_t at = docs + DOCS_DATA_AT + n * DOC_ENTRY_BYTES;
    if (m.h64(at) >= 0) return m.h64(at) + 1 + m.h64(at + 8);
  }
  return m.h64(EX_COVERS_AT);
}

bool ExactWriter::add(TEXTPTR offset, int64_t bytes, int64_t words, std::string* error) {
  Impl& m = *impl_;
  if (!m.ready) return Impl::fail(error, "EXACTFILE is not open");
  m.ready = false;  // until this document is committed
  if (!ordinalsKept()) return Impl::fail(error, "a document of more than 2^32 words is left out");
  const int64_t n = m.h64(EX_RESERVED_AT);
  if (n >= INT32_MAX) return Impl::fail(error, "too many documents");
  // The number: its entry a hole until the commit.
  if (!m.enlarge(EX_DOCS_AT, REC_DOCS, DOCS_DATA_AT + (n + 1) * DOC_ENTRY_BYTES, DOCS_DATA_AT - 8 + n * DOC_ENTRY_BYTES,
                 error))
    return false;
  const int64_t entry = m.h64(EX_DOCS_AT) + DOCS_DATA_AT + n * DOC_ENTRY_BYTES;
  m.p64(entry, -1);
  m.p64(entry + 8, bytes);
  m.p64(entry + 16, words);
  m.p64(EX_RESERVED_AT, n + 1);
  Stream::countCrashPoint();
  const uint32_t number = static_cast<uint32_t>(n);
  const uint32_t docWords = words > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(words);
  // The words' lists are looked up and appended to in batches: first the
  // slot of every word of a batch is fetched ahead, then its word-table
  // entry, then its list's header, then its list's end, so that the cache
  // misses of a batch overlap instead of coming one after another.
  constexpr uint32_t kBatch = 32;
  struct Look {
    std::string_view word;
    uint32_t hash = 0;
    int64_t entry = -1;  // in the word table's data (which a new word may move): a candidate, then its own
    int64_t rec = -1;
  };
  Look look[kBatch];
  const uint32_t distinct = static_cast<uint32_t>(setWordCount());
  for (uint32_t first = 0; first < distinct; first += kBatch) {
    const uint32_t count = std::min(kBatch, distinct - first);
    const int64_t slots = m.h64(EX_SLOTS_AT) + SLOTS_DATA_AT, words = m.h64(EX_WORDS_AT) + WORDS_DATA_AT;
    const uint32_t mask = m.h32(slots - SLOTS_DATA_AT + SLOTS_COUNT_AT) - 1;
    const uint32_t used = m.h32(words - WORDS_DATA_AT + WORDS_USED_AT);
    for (uint32_t i = 0; i < count; i++) {
      const SetWord w = setWord(first + i);
      look[i] = {std::string_view(w.text, w.length), exactWordHash(std::string_view(w.text, w.length))};
      __builtin_prefetch(m.map + slots + 8 * (look[i].hash & mask));
    }
    for (uint32_t i = 0; i < count; i++) {
      for (uint32_t j = look[i].hash & mask;; j = (j + 1) & mask) {
        const uint64_t v = static_cast<uint64_t>(m.h64(slots + 8 * j));
        if (v == 0) break;
        if (static_cast<uint32_t>(v >> 32) != look[i].hash || static_cast<uint32_t>(v) - 1 >= used) continue;
        look[i].entry = static_cast<uint32_t>(v) - 1;
        __builtin_prefetch(m.map + words + look[i].entry);
        break;
      }
    }
    for (uint32_t i = 0; i < count; i++) {
      Look& l = look[i];
      if (l.entry < 0) continue;
      const unsigned char* p = m.map + words + l.entry;
      const bool same = l.entry + 1 + static_cast<int64_t>(l.word.size()) + 8 <= used && p[0] == l.word.size() &&
                        memcmp(p + 1, l.word.data(), l.word.size()) == 0;
      // Another word of the same hash (seldom): the whole search.
      int64_t at;
      if (same) {
        l.rec = getI64(p + 1 + l.word.size());
      } else if (m.findList(l.word, l.hash, &l.rec, &at)) {
        l.entry = at - words;
      } else {
        l.entry = -1;
        continue;
      }
      __builtin_prefetch(m.map + l.rec);
    }
    for (uint32_t i = 0; i < count; i++)
      if (look[i].rec >= EXACT_HEADER_BYTES && look[i].rec + LIST_DATA_AT < m.fileSize)
        __builtin_prefetch(m.map + look[i].rec + LIST_DATA_AT + static_cast<uint32_t>(m.h64(look[i].rec + LIST_HINT_AT)));
    for (uint32_t i = 0; i < count; i++) {
      Look& l = look[i];
      int64_t at = m.h64(EX_WORDS_AT) + WORDS_DATA_AT + l.entry;
      if (l.entry < 0 && !m.newWord(l.word, l.hash, &l.rec, &at, error)) return false;
      if (!m.append(at, l.rec, number, first + i, docWords, error)) return false;
    }
  }
  m.p64(entry, offset);
  Stream::countCrashPoint();
  m.p64(EX_COMMITTED_AT, n + 1);
  Stream::countCrashPoint();
  m.ready = true;
  return true;
}

bool ExactWriter::sync(std::string* error) {
  Impl& m = *impl_;
  if (m.fd < 0) return true;
  if ((m.map && m.fileSize > 0 && msync(m.map, static_cast<size_t>(m.fileSize), MS_SYNC) != 0) || fdatasync(m.fd) != 0)
    return Impl::fail(error, std::string("cannot write EXACTFILE to the disk: ") + strerror(errno));
  return true;
}

void ExactWriter::close() {
  Impl& m = *impl_;
  if (!m.ready) return;
  // The room allocated ahead goes (the file ends with its last record).
  const int64_t end = m.h64(EX_END_AT);
  if (end < m.fileSize && ftruncate(m.fd, end) == 0) m.fileSize = end;
}
