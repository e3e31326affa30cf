/*
 * Verifies the exact-word index in two passes, first by itself and then against TEXTFILE. The
 * structural pass walks the records, free lists and word table, counting postings per document on
 * the way. The text pass matches document positions to TAGs and cuts the chosen documents again
 * with the word set, comparing the result with the decoded lists. Damage becomes a problem line
 * and the check usually goes on, with a true result; false is kept for files that cannot be read.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "exactIndex.h"
#include "littleEndian.h"
#include "ops.h"

namespace {

struct Checker {
  const ExactReader& ix;
  std::vector<std::string>* problems;
  void problem(const std::string& p) {
    // The limit counts the lines already in the caller's vector too. Past 1000 a problem is
    // dropped silently while the checks carry on.
    if (problems->size() < 1000) problems->push_back("EXACTFILE: " + p);
  }
};

}  // namespace

// The rules: the header and every record as the reader checks them; the
// records tile the file from its header to its end; each free list holds
// records of its class, without a cycle; each word of the word table has
// one list, which names it, and one slot; every list reads to its end;
// every document it covers stands in TEXTFILE, one after another from where
// it begins, with no document of TEXTFILE left out; and the documents
// looked at hold exactly the words, frequencies and ordinals of their text.
bool checkExactIndex(const std::string& dir, bool every, std::vector<std::string>* problems, ExactCheck* summary,
                     std::string* ioError) {
  ExactReader ix;
  std::string error;
  *summary = ExactCheck{};
  if (!ix.open(dir, &error)) {
    // A prefix test: only a failure to open counts as an I/O error. Other reasons mean the file is
    // there but damaged, which is a finding.
    if (error.rfind("cannot open", 0) == 0) {
      *ioError = error;
      return false;
    }
    problems->push_back(error);
    summary->present = true;
    return true;
  }
  if (!ix.present()) return true;
  summary->present = true;
  summary->coversFrom = ix.coversFrom();
  Checker c{ix, problems};
  const unsigned char* b = ix.bytes();
  const int64_t end = getI64(b + EX_END_AT);

  // The records, one after another.
  std::map<int64_t, unsigned char> kinds;
  for (int64_t at = EXACT_HEADER_BYTES; at < end;) {
    // Read as unsigned, so that a capacity of 2^31 (64 << 25) does not turn negative.
    const int64_t cap = static_cast<uint32_t>(getI32(b + at));
    // Rejecting 0 here also guarantees progress, as each accepted record moves the walk on by at
    // least 64 bytes.
    if (!isCapacity(cap) || cap > end - at) {
      c.problem("the record at " + std::to_string(at) + " has no valid size; the records cannot be followed past it");
      break;
    }
    kinds[at] = b[at + 4];
    at += cap;
  }
  // Free lists.
  std::map<int64_t, int> seen;  // record -> times referenced
  for (int k = 0; k < EX_CLASSES; k++) {
    size_t steps = 0;
    // Class k has its head at EX_FREE_AT + 8 * k: class 2 is at 64 + 16 = 80 and holds records of
    // 64 << 2 = 256 bytes. A link is followed only after the record holding it was found in kinds,
    // so a wild offset is never read.
    for (int64_t at = getI64(b + EX_FREE_AT + 8 * k); at != -1; at = getI64(b + at + 8)) {
      auto it = kinds.find(at);
      if (it == kinds.end() || it->second != REC_FREE || getI32(b + at) != (EX_MIN_RECORD << k)) {
        c.problem("free list " + std::to_string(k) + " holds " + std::to_string(at) + ", no free record of its class");
        break;
      }
      if (++seen[at] > 1 || ++steps > kinds.size()) {
        c.problem("free list " + std::to_string(k) + " returns to a record");
        break;
      }
    }
  }
  for (int64_t field : {EX_DOCS_AT, EX_WORDS_AT, EX_SLOTS_AT}) seen[getI64(b + field)]++;

  // Words, their lists and slots.
  std::vector<std::pair<std::string, int64_t>> words;
  if (!ix.everyWord(&words, &error)) {
    c.problem(error);
    return true;
  }
  summary->words = static_cast<int64_t>(words.size());
  std::unordered_map<std::string, size_t> byWord;
  std::vector<int64_t> postingsOf(ix.documents().size(), 0);
  // The byte offset of the current word's entry in the word table, which its list record must
  // repeat. A first word of three letters puts the second entry at 1 + 3 + 8 = 12. It advances
  // even when a list is damaged, so later words are still compared with the right offset.
  uint32_t entry = 0;
  for (size_t i = 0; i < words.size(); i++) {
    const auto& [w, rec] = words[i];
    if (!byWord.emplace(w, i).second) c.problem("the word " + w + " is in the word table twice");
    ExactList list;
    if (!ix.listAt(rec, &list, &error)) {
      c.problem("the list of " + w + ": " + error);
    } else {
      if (++seen[rec] > 1) c.problem("the list at " + std::to_string(rec) + " belongs to two words");
      if (static_cast<uint32_t>(getI32(b + rec + LIST_WORD_AT)) != entry)
        c.problem("the list of " + w + " names another word");
      ExactPosting p;
      uint32_t maxTf = 0;
      while (list.next(&p)) {
        postingsOf[p.doc]++;
        summary->postings++;
        maxTf = std::max(maxTf, p.tf);
      }
      if (list.failed()) c.problem("the list of " + w + ": " + list.error());
      // The stored value is an upper bound, so one larger than the real maximum passes.
      if (maxTf > list.maxTf()) c.problem("the list of " + w + " has a frequency above its bound");
      ExactList found;
      // listAt went straight to the record; this lookup starts from the word and so tests the slot
      // table.
      if (!ix.list(w, &found, &error) || found.empty()) c.problem("the word " + w + " has no slot");
    }
    entry += static_cast<uint32_t>(1 + w.size() + 8);
  }
  for (const auto& [at, kind] : kinds)
    if (kind != REC_FREE && seen.find(at) == seen.end() && kind != REC_LIST && kind != REC_DOCS &&
        kind != REC_WORDS && kind != REC_SLOTS)
      c.problem("the record at " + std::to_string(at) + " is of no known kind");

  // The documents against TEXTFILE.
  auto text = Stream::open((dir + "/TEXTFILE").c_str(), Stream::Mode::ReadOnly);
  if (!text) {
    *ioError = std::string("cannot open TEXTFILE: ") + strerror(errno);
    return false;
  }
  const int64_t size = text->size();
  const auto& docs = ix.documents();
  std::vector<size_t> covered;
  for (size_t n = 0; n < docs.size(); n++) {
    if (docs[n].offset < 0) {
      summary->holes++;
      c.problem("document number " + std::to_string(n) +
                " was not finished (an insertion stopped); wordindex-rebuild completes it");
      continue;
    }
    covered.push_back(n);
  }
  summary->documents = static_cast<int64_t>(covered.size());
  auto tagAt = [&](int64_t at) {
    unsigned char t = 0;
    return at >= 0 && at < size && text->readAllAt(at, &t, 1) && t == TAG;
  };
  // Every TAG from coversFrom on outside the covered documents is a document left out.
  auto leftOut = [&](int64_t from, int64_t to) {
    std::vector<unsigned char> block(1 << 16);
    for (int64_t at = from; at < to;) {
      const size_t n = text->readAt(at, block.data(), static_cast<size_t>(std::min<int64_t>(to - at, 1 << 16)));
      // Nothing read means no progress, and without this exit the loop would not end.
      if (n == 0) break;
      if (const void* t = memchr(block.data(), TAG, n)) {
        const int64_t doc = at + (static_cast<const unsigned char*>(t) - block.data());
        c.problem("the document at " + std::to_string(doc) +
                  " of TEXTFILE is not in it; wordindex-rebuild adds it");
        return;
      }
      at += static_cast<int64_t>(n);
    }
  };
  // The end of the text accounted for so far. A document at 100 with 50 bytes after its TAG moves
  // it to 151; if the next starts at 200, bytes 151 to 199 are searched for a TAG. Holes and
  // rejected documents do not move it, so their stretch is searched as well.
  int64_t expect = ix.coversFrom();
  for (size_t n : covered) {
    const ExactDocument& d = docs[n];
    if (!tagAt(d.offset) || d.offset + 1 + d.bytes > size) {
      c.problem("document number " + std::to_string(n) + " (at " + std::to_string(d.offset) +
                ") is not a document of TEXTFILE");
      continue;
    }
    if (d.offset > expect) leftOut(expect, d.offset);
    expect = d.offset + 1 + d.bytes;
  }
  if (expect < size) leftOut(expect, size);

  // The words of the documents looked at, against their text.
  std::vector<size_t> look;
  if (every)
    look = covered;
  else if (!covered.empty())
    look.push_back(covered.back());
  // Kept across documents: numbers in look ascend, as postings do, so a list is read on from where
  // the previous document left it.
  std::unordered_map<std::string, ExactList> cursors;
  keepWordOrdinals(true);
  std::vector<uint32_t> ordinals;
  std::vector<unsigned char> bytes, expected;
  for (size_t n : look) {
    const ExactDocument& d = docs[n];
    if (!tagAt(d.offset)) continue;
    text->seek(d.offset + 1);
    inithash();
    int64_t counted = 0;
    collectWords(text.get(), &counted);
    // The word set is shared state, so this early exit must free it as the normal path does.
    if (!ordinalsKept()) {  // more than 2^32 words: such a document is never added
      hfree();
      continue;
    }
    const size_t distinct = setWordCount();
    const std::string where = "document number " + std::to_string(n) + " (at " + std::to_string(d.offset) + ")";
    if (counted != d.words) c.problem(where + " records " + std::to_string(d.words) + " words; its text has " +
                                      std::to_string(counted));
    // The loop below looks up only words found in the text. A posting under some other word shows
    // up only in this count.
    if (postingsOf[n] != static_cast<int64_t>(distinct))
      c.problem(where + " is in " + std::to_string(postingsOf[n]) + " lists; its text has " +
                std::to_string(distinct) + " distinct words");
    for (uint32_t k = 0; k < distinct; k++) {
      const SetWord sw = setWord(k);
      const std::string w(sw.text, sw.length);
      auto it = cursors.find(w);
      if (it == cursors.end()) {
        ExactList l;
        if (!ix.list(w, &l, &error)) {
          c.problem(error);
          break;
        }
        it = cursors.emplace(w, l).first;
      }
      ExactPosting p;
      bool found = false;
      while (it->second.next(&p, &ordinals))
        if (p.doc >= n) {
          found = p.doc == n;
          break;
        }
      // The ordinals as the posting holds them.
      bytes.resize(5 * ordinals.size());
      size_t n = 0;
      // Encodes gaps, the first ordinal as itself, to match the word set's own bytes. Ordinals 3,
      // 10, 300 give 3, 7, 290, stored as 03 07 A2 02.
      for (size_t i = 0; i < ordinals.size(); i++) n += putVarint(bytes.data() + n, ordinals[i] - (i ? ordinals[i - 1] : 0));
      expected.resize(sw.ordinalBytes);
      copySetWordOrdinals(k, expected.data());
      // Lengths are compared before contents, so equal() stays within the bytes just encoded.
      if (!found || p.tf != sw.count || n != expected.size() || !std::equal(expected.begin(), expected.end(), bytes.begin())) {
        c.problem(where + ": the word " + w + " is not in EXACTFILE as it stands in the text");
        if (problems->size() >= 1000) break;
      }
    }
    hfree();
  }
  // Asked last, after all reading: if either file shrank meanwhile, the findings cannot be relied
  // on and the check counts as failed.
  if (ix.shortened(&error) || text->shortened(&error)) {
    *ioError = error;
    return false;
  }
  return true;
}
