#include <algorithm>
#include <atomic>
#include <thread>

#include "query.h"

void judgeDocuments(const DocList& docs, const Judge& judge, std::vector<Verdict>* verdicts) {
  verdicts->assign(docs.size(), Verdict{});
  const size_t threads = std::clamp<size_t>(std::min<size_t>(std::thread::hardware_concurrency(), 8), 1,
                                            std::max<size_t>(docs.size() / 16, 1));
  // Each thread takes runs of neighbouring documents: their text lies
  // together in TEXTFILE, so that threads seldom fault on pages under the
  // same page table at once (they wait on its lock when they do).
  const size_t run = std::clamp<size_t>(docs.size() / (threads * 4), 1, 64);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    DocumentText text;
    for (size_t first; (first = next.fetch_add(run)) < docs.size() && !failed;) {
      for (size_t i = first; i < std::min(docs.size(), first + run) && !failed; i++) {
        Verdict& v = (*verdicts)[i];
        judge(i, text, &v);
        if (v.failed) failed = true;
      }
    }
  };
  if (threads == 1 || docs.size() < 32) {
    work();
    return;
  }
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; t++) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}
