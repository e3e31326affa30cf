// Set operations on sorted lists of document offsets: the cost of each is
// in proportion to the lists it is given, never to the collection.
#include <algorithm>
#include <queue>

#include "query.h"

namespace {

// The first position at or after `from` whose offset is at least `d`:
// doubling steps, then a binary search within the last step.
size_t gallop(const DocList& list, size_t from, TEXTPTR d) {
  size_t step = 1, hi = from;
  while (hi < list.size() && list[hi] < d) {
    from = hi + 1;
    hi += step;
    step *= 2;
  }
  hi = std::min(hi, list.size());
  return static_cast<size_t>(std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(from),
                                              list.begin() + static_cast<std::ptrdiff_t>(hi), d) -
                             list.begin());
}

}  // namespace

DocList intersectLists(const DocList& a, const DocList& b) {
  const DocList& small = a.size() <= b.size() ? a : b;
  const DocList& large = a.size() <= b.size() ? b : a;
  DocList out;
  size_t j = 0;
  for (TEXTPTR d : small) {
    j = gallop(large, j, d);
    if (j == large.size()) break;
    if (large[j] == d) out.push_back(d);
  }
  return out;
}

DocList uniteLists(const std::vector<DocList>& lists) {
  if (lists.size() == 1) return lists[0];
  using Head = std::pair<TEXTPTR, size_t>;  // offset, list
  std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
  std::vector<size_t> at(lists.size(), 0);
  for (size_t k = 0; k < lists.size(); k++)
    if (!lists[k].empty()) heads.push({lists[k][0], k});
  DocList out;
  while (!heads.empty()) {
    auto [d, k] = heads.top();
    heads.pop();
    if (out.empty() || out.back() != d) out.push_back(d);
    if (++at[k] < lists[k].size()) heads.push({lists[k][at[k]], k});
  }
  return out;
}

DocList subtractLists(const DocList& a, const DocList& b) {
  DocList out;
  size_t j = 0;
  for (TEXTPTR d : a) {
    j = gallop(b, j, d);
    if (j == b.size() || b[j] != d) out.push_back(d);
  }
  return out;
}

bool listHolds(const DocList& list, TEXTPTR doc) { return std::binary_search(list.begin(), list.end(), doc); }
