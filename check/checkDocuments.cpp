// The checker's part for TEXTFILE's documents (rules 1 and 10 of check.h):
// the TAG bytes that open them, and the words of each one checked against
// the index.
#include "checker.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "ops.h"
#include "postingRecord.h"

namespace checkerDetail {

void Checker::scanText() {
  const int64_t size = text_->size();
  std::vector<unsigned char> chunk(64 * 1024);
  for (int64_t off = 0; off < size;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(size - off, static_cast<int64_t>(chunk.size())));
    if (!readAt(*text_, off, chunk.data(), want)) return;
    for (size_t i = 0; i < want; i++)
      if (chunk[i] == TAG) tags_.push_back(off + static_cast<int64_t>(i));
    off += static_cast<int64_t>(want);
  }
  report_.summary.documents = static_cast<int64_t>(tags_.size());
  if (size > 0 && (tags_.empty() || tags_[0] != 0)) {
    unsigned char first = 0;
    text_->readAllAt(0, &first, 1);
    problem(fmt("TEXTFILE offset 0: byte 0x%02x is not a TAG (22); the index cannot be rebuilt from this file", first));
  }
}

// The last document, or with deep every one, is indexed completely: each
// word of it that the tree can hold is a key whose list holds its offset.
// Besides the last, the cheap check rescans the documents an insertion may
// have left part-indexed without being the last: those whose records are
// not committed, and those inserted without a record. A damaged index is
// rebuilt anyway: its missing words would only repeat what is reported.
void Checker::checkDocuments() {
  if (documents_ == DocumentCheck::None || report_.problemCount > 0 || tags_.empty()) return;
  if (report_.summary.postings == 0) {
    checkLostIndex();
    return;
  }
  bool last = true;
  for (size_t i = tags_.size(); i-- > 0;) {
    if (inner_[i]) continue;
    const bool suspect = namesKnown_ && tags_[i] >= names_.start && recorded_[i] != kCommitted;
    if (last || suspect || documents_ == DocumentCheck::Every) checkDocument(i);
    last = false;
  }
}

// An index without a single posting beside documents that have words (a
// B-TREE_FILE made anew, an index emptied): every search would fail, and
// the last document may have no word to show it.
void Checker::checkLostIndex() {
  int64_t documents = 0, worded = 0;
  for (size_t i = 0; i < tags_.size(); i++) {
    if (inner_[i]) continue;
    documents++;
    if (worded == 0 && forEachIndexableWord(tags_[i], [](const char*) {}) > 0) worded = documents;
  }
  if (worded > 0)
    problem(fmt("TEXTFILE holds %lld document%s, but the index holds no posting of any (the index was "
                "lost); run wordindex-rebuild to make it anew from TEXTFILE",
                static_cast<ll>(documents), documents == 1 ? "" : "s"));
}

// The words of the document at `doc` up to the next TAG, as insertion takes
// them, that the tree can hold: their number. *scanned, when given, gets
// every word cut (what a catalogue record counts).
int64_t Checker::forEachIndexableWord(TEXTPTR doc, const std::function<void(const char*)>& fn, int64_t* scanned) {
  text_->seek(doc + 1);
  inithash();
  collectWords(text_.get(), scanned);
  char word[WORD_SIZE];
  int64_t words = 0;
  while (hgetnext(word) == 1) {
    const size_t n = strlen(word);
    if (n > static_cast<size_t>(MAX_KEY_LEN) || static_cast<int64_t>(n) > static_cast<int64_t>(PAGESIZE) - 60)
      continue;  // the tree refuses it
    words++;
    fn(word);
  }
  hfree();
  return words;
}

// Document `t` (its TAG's index) against the index and, when deep, its
// word count against its record's.
void Checker::checkDocument(size_t t) {
  const TEXTPTR doc = tags_[t];
  int64_t missing = 0, scanned = 0;
  std::string first;
  const int64_t words = forEachIndexableWord(doc, [&](const char* word) {
    if (!listHolds(word, doc) && missing++ == 0) first = word;
  }, &scanned);
  if (missing > 0)
    problem(fmt("TEXTFILE document %lld: %lld of its %lld words are not indexed under it (the first: \"%s\"); "
                "its insertion stopped before it was complete",
                static_cast<ll>(doc), static_cast<ll>(missing), static_cast<ll>(words), first.c_str()));
  if (documents_ == DocumentCheck::Every && recordWords_[t] >= 0 && recordWords_[t] != scanned)
    problem(fmt("NAMESFILE: the record of document %lld counts %lld words, but the document has %lld; recover as "
                "the README says",
                static_cast<ll>(doc), static_cast<ll>(recordWords_[t]), static_cast<ll>(scanned)));
}

// Whether the list of the key of `word` holds `offset`; a key whose record
// was reported counts as holding it.
bool Checker::listHolds(const char* word, TEXTPTR offset) {
  auto it = lists_.find(str2dbl(word));
  if (it == lists_.end()) return false;
  const List& l = it->second;
  if (l.count < 0) return true;
  int64_t lo = 0, hi = l.count;  // the offsets do not decrease: the first slot not below `offset`
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    int64_t t;
    if (!post_->readI64At(slotAt(l.rec, mid), &t)) return true;
    if (t < offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  int64_t t;
  return lo < l.count && post_->readI64At(slotAt(l.rec, lo), &t) && t == offset;
}

}  // namespace checkerDetail
