/*
 * Answers questions about documents from the catalogue, by offset. load() must come first and run
 * once, as it adds to the list of replaced documents and the sum of words that visible() and
 * figures() rely on.
 */
#include "names.h"

#include <algorithm>

#include "ops.h"

bool DocumentNames::load(std::string* error) {
  if (!cat_.read(".", error)) return false;
  for (size_t i = 0; i < cat_.offsets().size(); i++) {
    if (TEXTPTR r = cat_.replaces(i); r >= 0) replaced_.push_back(r);
    totalWords_ += static_cast<double>(cat_.words(i));
  }
  // visible() looks these up by binary search, which needs them ascending.
  std::sort(replaced_.begin(), replaced_.end());
  return true;
}

bool DocumentNames::parmsAgree() const {
  const Catalogue& c = cat_.header();
  // Without a catalogue nothing is recorded that could disagree.
  return !c.present || (c.pageSize == PAGESIZE && c.growthFactor == GF);
}

bool DocumentNames::visible(TEXTPTR d) const {
  return !cat_.unfinished(d) && !std::binary_search(replaced_.begin(), replaced_.end(), d) &&
         !std::binary_search(cat_.removed().begin(), cat_.removed().end(), d);
}

int64_t DocumentNames::words(TEXTPTR d) const {
  ptrdiff_t r = cat_.find(d);
  return r >= 0 ? cat_.words(static_cast<size_t>(r)) : -1;
}

int64_t DocumentNames::bytes(TEXTPTR d) const {
  ptrdiff_t r = cat_.find(d);
  return r >= 0 ? cat_.bytes(static_cast<size_t>(r)) : -1;
}

std::string_view DocumentNames::name(TEXTPTR d, std::string* scratch) const {
  ptrdiff_t r = cat_.find(d);
  if (r >= 0) return cat_.path(static_cast<size_t>(r));
  // The view returned here points into *scratch, so it holds only until the caller changes or
  // drops that string.
  scratch->assign(1, '#');
  *scratch += std::to_string(d);  // (not "#" + ...: g++ 12 warns wrongly of an overlap there)
  return *scratch;
}

bool DocumentNames::figures(RankFigures* f, std::string* error) const {
  *f = RankFigures{};
  const size_t n = cat_.offsets().size();
  const Catalogue& c = cat_.header();
  // The catalogue's start is capped at the file's size, so the count never asks for bytes past the
  // end.
  const TEXTPTR end = c.present ? std::min<TEXTPTR>(c.start, fptext->size()) : fptext->size();
  // Counted where the bytes lie in the mapping, each piece given back once
  // counted: the documents older than a catalogue may be all of TEXTFILE.
  int64_t before = 0;
  std::vector<char> block;
  for (TEXTPTR at = 0; at < end;) {
    const size_t want = static_cast<size_t>(std::min<TEXTPTR>(end - at, TextPass::kChunk));
    const char* p = reinterpret_cast<const char*>(fptext->view(at, want));
    // Without a view of the mapping, the piece is copied into block and counted there.
    if (!p) {
      block.resize(want);
      if (!readFileBytes(*fptext, at, block.data(), want, error)) return false;
      p = block.data();
    }
    before += std::count(p, p + want, static_cast<char>(TAG));
    fptext->release(at, want);
    at += static_cast<TEXTPTR>(want);
  }
  // Asked after the counting: bytes cut off meanwhile read as zeros and would have made the count
  // too low.
  if (fptext->shortened(error)) return false;
  f->documents = static_cast<double>(n) + static_cast<double>(before);
  if (n > 0) f->averageLength = totalWords_ / static_cast<double>(n);
  return true;
}
