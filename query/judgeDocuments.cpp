#include <algorithm>
#include <atomic>
#include <thread>

#include "query.h"

bool judgeDocuments(const DocList& docs, size_t limit, const Judge& judge, std::vector<Verdict>* verdicts) {
  verdicts->assign(docs.size(), Verdict{});
  const size_t threads = std::clamp<size_t>(std::min<size_t>(std::thread::hardware_concurrency(), 8), 1,
                                            std::max<size_t>(docs.size() / 16, 1));
  const size_t round = limit ? std::max<size_t>(threads * 32, limit) : docs.size();
  std::atomic<bool> failed{false};
  size_t matched = 0;
  for (size_t from = 0; from < docs.size();) {
    const size_t to = std::min(docs.size(), from + round);
    // Each thread takes runs of neighbouring documents: their text lies
    // together in TEXTFILE, so that threads seldom fault on pages under
    // the same page table at once (they wait on its lock when they do).
    const size_t run = std::clamp<size_t>((to - from) / (threads * 4), 1, 64);
    std::atomic<size_t> next{from};
    auto work = [&] {
      DocumentText text;
      for (size_t first; (first = next.fetch_add(run)) < to && !failed;) {
        for (size_t i = first; i < std::min(to, first + run) && !failed; i++) {
          Verdict& v = (*verdicts)[i];
          if (!judge(docs[i], text, &v)) {
            v.failed = true;
            failed = true;
          }
        }
      }
    };
    if (threads == 1 || to - from < 32) {
      work();
    } else {
      std::vector<std::thread> pool;
      for (size_t t = 1; t < threads; t++) pool.emplace_back(work);
      work();
      for (std::thread& t : pool) t.join();
    }
    if (failed) return false;
    for (size_t i = from; i < to; i++) matched += (*verdicts)[i].match;
    from = to;
    if (limit && matched >= limit) {
      verdicts->resize(to);
      break;
    }
  }
  return true;
}
