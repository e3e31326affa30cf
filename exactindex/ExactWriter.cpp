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

// What the writer knows of one word's list. `used` and `last` are read
// from the file the first time the word is met in this process.
struct WordState {
  int64_t rec = 0;
  uint32_t entry = 0;    // in the word table's data
  uint32_t used = 0;     // bytes of postings
  uint32_t last = 0;     // the last posting's document number + 1; 0: none
  uint32_t hinted = 0;   // used as the record's hint says
  uint32_t cap = 0;      // the record's capacity (so that an append need not read its header)
  uint32_t maxTf = 0;
  uint32_t minWords = UINT32_MAX;
  bool loaded = false;
};

}  // namespace

struct ExactWriter::Impl {
  int fd = -1;
  bool ready = false;  // opened whole; false again after a failure: nothing more is written
  unsigned char* map = nullptr;
  int64_t fileSize = 0;
  std::string name;
  std::vector<WordState> states;
  std::string arena;             // the words, one after another
  std::vector<uint32_t> arenaAt;  // where word k begins in arena (k + 1 is its end)
  std::vector<uint32_t> index;   // open addressing: word number + 1; 0 empty
  std::vector<ScannedWord> scanned;
  std::vector<unsigned char> posting;

  ~Impl() {
    if (map) munmap(map, Stream::kMapBytes);
    if (fd >= 0) ::close(fd);
  }

  int64_t h64(int64_t at) const { return getI64(map + at); }
  void p64(int64_t at, int64_t v) { putI64(map + at, v); }
  uint32_t h32(int64_t at) const { return static_cast<uint32_t>(getI32(map + at)); }
  void p32(int64_t at, uint32_t v) { putI32(map + at, static_cast<int32_t>(v)); }

  bool grow(int64_t need, std::string* error) {
    if (need <= fileSize) return true;
    if (static_cast<uint64_t>(need) > Stream::kMapBytes) return fail(error, "the file would grow past its mapping");
    int64_t to = std::max(need, fileSize + std::max<int64_t>(fileSize / 4, 1 << 20));
    to = std::min<int64_t>(to, static_cast<int64_t>(Stream::kMapBytes));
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
    memset(map + *at + 4, 0, static_cast<size_t>(cap - 4));
    p32(*at, static_cast<uint32_t>(cap));
    map[*at + 4] = kind;
    return true;
  }

  void release(int64_t at) {
    const int k = classOf(h32(at));
    map[at + 4] = REC_FREE;
    p64(at + 8, h64(EX_FREE_AT + 8 * k));
    p64(EX_FREE_AT + 8 * k, at);
    Stream::countOtherWrite();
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
    Stream::countOtherWrite();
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
    Stream::countOtherWrite();
    states.clear();
    arena.clear();
    arenaAt.assign(1, 0);
    index.assign(1024, 0);
    return true;
  }

  std::string_view wordOf(uint32_t k) const { return {arena.data() + arenaAt[k], arenaAt[k + 1] - arenaAt[k]}; }

  void indexWord(uint32_t k, uint64_t h) {
    if (4 * (states.size() + 1) > 3 * index.size()) {
      std::vector<uint32_t> old(2 * index.size(), 0);
      old.swap(index);
      for (uint32_t e : old)
        if (e) place(e - 1, wordHash(wordOf(e - 1).data(), wordOf(e - 1).size()));
    }
    place(k, h);
  }
  void place(uint32_t k, uint64_t h) {
    const size_t mask = index.size() - 1;
    size_t i = h & mask;
    while (index[i]) i = (i + 1) & mask;
    index[i] = k + 1;
  }
  int64_t find(std::string_view w, uint64_t h) const {
    const size_t mask = index.size() - 1;
    for (size_t i = h & mask; index[i]; i = (i + 1) & mask)
      if (wordOf(index[i] - 1) == w) return index[i] - 1;
    return -1;
  }

  // Loads what the file holds (checked by the reader first).
  bool load(std::string* error) {
    ExactReader check;
    const std::string dir = ".";
    std::vector<std::pair<std::string, int64_t>> words;
    // The reader opens EXACTFILE by its name in the working directory.
    if (name != EXACTFILE) return fail(error, "only a new file is written under another name");
    if (!check.open(dir, error) || !check.everyWord(&words, error)) return false;
    states.clear();
    arena.clear();
    arenaAt.assign(1, 0);
    index.assign(1024, 0);
    uint32_t entry = 0;
    for (auto& [w, rec] : words) {
      WordState s;
      s.rec = rec;
      s.entry = entry;
      entry += static_cast<uint32_t>(1 + w.size() + 8);
      const uint32_t k = static_cast<uint32_t>(states.size());
      arena += w;
      arenaAt.push_back(static_cast<uint32_t>(arena.size()));
      states.push_back(s);
      indexWord(k, wordHash(w.data(), w.size()));
    }
    // An insertion that stopped between reserving a number and committing
    // it leaves holes: their entries say so before the numbers count.
    const int64_t reserved = h64(EX_RESERVED_AT), committed = h64(EX_COMMITTED_AT);
    if (reserved > committed) {
      const int64_t docs = h64(EX_DOCS_AT);
      for (int64_t n = committed; n < reserved; n++) p64(docs + DOCS_DATA_AT + n * DOC_ENTRY_BYTES, -1);
      p64(EX_COMMITTED_AT, reserved);
      Stream::countOtherWrite();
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

  // Reads where the word's list ends: from the hint, posting by posting, to its 0 byte.
  bool loadState(WordState& s, std::string* error) {
    const int64_t hint = h64(s.rec + LIST_HINT_AT);
    s.used = static_cast<uint32_t>(hint);
    s.last = static_cast<uint32_t>(static_cast<uint64_t>(hint) >> 32);
    s.hinted = s.used;
    s.cap = h32(s.rec);
    s.maxTf = h32(s.rec + LIST_MAX_TF_AT);
    s.minWords = h32(s.rec + LIST_MIN_WORDS_AT);
    const unsigned char* p = map + s.rec + LIST_DATA_AT + s.used;
    const unsigned char* end = map + s.rec + h32(s.rec);
    while (p < end && *p) {
      uint32_t delta, tf, x;
      if (!getVarint(p, end, &delta) || !getVarint(p, end, &tf)) return fail(error, "a list is damaged");
      for (uint32_t i = 0; i < tf; i++)
        if (!getVarint(p, end, &x)) return fail(error, "a list is damaged");
      s.last += delta;
    }
    if (p >= end) return fail(error, "a list has no end");
    s.used = static_cast<uint32_t>(p - (map + s.rec + LIST_DATA_AT));
    s.loaded = true;
    return true;
  }

  void writeHint(WordState& s) {
    p64(s.rec + LIST_HINT_AT, static_cast<int64_t>(uint64_t{s.last} << 32 | s.used));
    s.hinted = s.used;
  }

  bool newWord(std::string_view w, uint64_t h, uint32_t* k, std::string* error) {
    // The entry, then its slot, then the table's count: a stop before the
    // count leaves a slot that the next writer clears.
    const int64_t wordsRec = h64(EX_WORDS_AT);
    const uint32_t used = h32(wordsRec + WORDS_USED_AT), count = h32(wordsRec + WORDS_COUNT_AT);
    const uint64_t entryBytes = 1 + w.size() + 8;
    if (used + entryBytes > UINT32_MAX / 2) return fail(error, "too many words");
    if (!enlarge(EX_WORDS_AT, REC_WORDS, WORDS_DATA_AT + used + entryBytes, WORDS_DATA_AT - 8 + used, error))
      return false;
    const int64_t slotsRec = h64(EX_SLOTS_AT);
    uint32_t nslots = h32(slotsRec + SLOTS_COUNT_AT);
    if (2 * (count + 1) > nslots && !growSlots(2 * nslots, error)) return false;
    int64_t rec;
    if (!allocate(LIST_DATA_AT + 16, REC_LIST, &rec, error)) return false;
    p32(rec + LIST_WORD_AT, used);
    p32(rec + LIST_MIN_WORDS_AT, UINT32_MAX);
    const int64_t at = h64(EX_WORDS_AT) + WORDS_DATA_AT + used;
    map[at] = static_cast<unsigned char>(w.size());
    memcpy(map + at + 1, w.data(), w.size());
    p64(at + 1 + static_cast<int64_t>(w.size()), rec);
    putSlot(exactWordHash(w), used);
    p64(h64(EX_WORDS_AT) + WORDS_USED_AT, static_cast<int64_t>(uint64_t{count + 1} << 32 | (used + entryBytes)));
    Stream::countOtherWrite();
    WordState s;
    s.rec = rec;
    s.cap = h32(rec);
    s.entry = used;
    s.loaded = true;
    *k = static_cast<uint32_t>(states.size());
    arena += w;
    arenaAt.push_back(static_cast<uint32_t>(arena.size()));
    states.push_back(s);
    indexWord(*k, h);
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
    Stream::countOtherWrite();
    release(old);
    return true;
  }

  // Appends one posting: the bytes after its first and the new 0 byte
  // first, its first byte last, so the list ends at its old 0 byte until
  // the posting is whole.
  bool append(WordState& s, const unsigned char* bytes, size_t n, std::string* error) {
    const uint64_t need = LIST_DATA_AT + uint64_t{s.used} + n + 1;
    if (need > UINT32_MAX / 2) return fail(error, "a list would be too long");
    if (need > s.cap) {
      int64_t at;
      if (!allocate(std::max<uint64_t>(need, 2 * uint64_t{s.cap}), REC_LIST, &at, error)) return false;
      memcpy(map + at + 8, map + s.rec + 8, LIST_DATA_AT - 8 + s.used + 1);
      const int64_t old = s.rec;
      s.rec = at;
      s.cap = h32(at);
      writeHint(s);
      p64(h64(EX_WORDS_AT) + WORDS_DATA_AT + s.entry + 1 + map[h64(EX_WORDS_AT) + WORDS_DATA_AT + s.entry], at);
      Stream::countOtherWrite();
      release(old);
    }
    unsigned char* p = map + s.rec + LIST_DATA_AT + s.used;
    memcpy(p + 1, bytes + 1, n - 1);
    p[n] = 0;
    p[0] = bytes[0];
    s.used += static_cast<uint32_t>(n);
    Stream::countOtherWrite();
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
  void* p = mmap(nullptr, Stream::kMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
  if (p == MAP_FAILED) return Impl::fail(error, std::string("cannot map ") + name + ": " + strerror(errno));
  m.map = static_cast<unsigned char*>(p);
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
  if (!scannedWords(&m.scanned)) return Impl::fail(error, "a document of more than 2^32 words is left out");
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
  Stream::countOtherWrite();
  const uint32_t number = static_cast<uint32_t>(n);
  const uint32_t docWords = words > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(words);
  for (const ScannedWord& w : m.scanned) {
    const std::string_view word(w.text, w.length);
    const uint64_t h = wordHash(w.text, w.length);
    int64_t k = m.find(word, h);
    if (k < 0) {
      uint32_t nk;
      if (!m.newWord(word, h, &nk, error)) return false;
      k = nk;
    }
    WordState& s = m.states[static_cast<size_t>(k)];
    if (!s.loaded && !m.loadState(s, error)) return false;
    m.posting.resize(10 + 5 * w.count);
    unsigned char* p = m.posting.data();
    size_t len = putVarint(p, number + 1 - s.last);
    len += putVarint(p + len, static_cast<uint32_t>(w.count));
    uint32_t prev = 0;
    for (size_t i = 0; i < w.count; i++) {
      len += putVarint(p + len, i == 0 ? w.ordinals[0] : w.ordinals[i] - prev);
      prev = w.ordinals[i];
    }
    if (!m.append(s, p, len, error)) return false;
    s.last = number + 1;
    if (w.count > s.maxTf) {
      s.maxTf = static_cast<uint32_t>(w.count);
      m.p32(s.rec + LIST_MAX_TF_AT, s.maxTf);
    }
    if (docWords < s.minWords) {
      s.minWords = docWords;
      m.p32(s.rec + LIST_MIN_WORDS_AT, s.minWords);
    }
  }
  m.p64(entry, offset);
  Stream::countOtherWrite();
  m.p64(EX_COMMITTED_AT, n + 1);
  Stream::countOtherWrite();
  m.ready = true;
  return true;
}

void ExactWriter::close() {
  Impl& m = *impl_;
  if (!m.ready) return;
  for (WordState& s : m.states)
    if (s.loaded && s.hinted != s.used) m.writeHint(s);
  // The room allocated ahead goes (the file ends with its last record).
  const int64_t end = m.h64(EX_END_AT);
  if (end < m.fileSize && ftruncate(m.fd, end) == 0) m.fileSize = end;
}
