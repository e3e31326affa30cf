// xz streams through liblzma.
#include <lzma.h>

#include "decoders.h"
#include "decompress.h"

namespace {

// The most memory the decoder may take: a stream made with a larger
// dictionary than any preset's (64 MiB) is refused rather than decoded.
constexpr uint64_t kMemoryLimit = uint64_t{256} << 20;

class XzDecompressor final : public Decompressor {
 public:
  XzDecompressor(int fd, int64_t inputBytes, int64_t limit) : Decompressor(fd, inputBytes, limit) {}
  // Needs no flag for a decoder that was started: lzma_end accepts a stream that holds only
  // LZMA_STREAM_INIT.
  ~XzDecompressor() override { lzma_end(&s_); }
  bool start(std::string* why) {
    // Every stream one after another, and the padding between them, as one.
    if (lzma_stream_decoder(&s_, kMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
      *why = "cannot start the xz decoder: out of memory";
      return false;
    }
    return true;
  }

 private:
  ssize_t decode(unsigned char* out, size_t n, std::string* why) override {
    // The end may have come together with the last text, which was returned then. The next call
    // reports the end here, without calling the finished decoder again.
    if (ended_) return 0;
    s_.next_out = out;
    s_.avail_out = n;
    while (s_.avail_out == n) {
      if (!fillInput(why)) return -1;
      s_.next_in = in_;
      s_.avail_in = inLen_;
      // With LZMA_CONCATENATED the decoder cannot know that no further stream follows, and it
      // reports LZMA_STREAM_END only after LZMA_FINISH. That is passed once the buffer is empty
      // and the file has no more. If the data stops inside a stream, the first call without
      // progress still returns LZMA_OK and the next one LZMA_BUF_ERROR, which ends the loop.
      const lzma_ret r = lzma_code(&s_, inLen_ == 0 && inputEnd() ? LZMA_FINISH : LZMA_RUN);
      in_ = s_.next_in;
      inLen_ = s_.avail_in;
      if (r == LZMA_STREAM_END) {
        ended_ = true;
        break;
      }
      if (r == LZMA_OK) continue;
      switch (r) {
        case LZMA_MEM_ERROR:
          *why = "cannot decompress it: out of memory";
          break;
        case LZMA_MEMLIMIT_ERROR:
          *why = "its xz data needs more than " + std::to_string(kMemoryLimit >> 20) + " MiB of memory to decompress";
          break;
        case LZMA_OPTIONS_ERROR:
          *why = "its xz data uses options this decoder does not know";
          break;
        case LZMA_BUF_ERROR:
          *why = "damaged xz data: it ends before its end (cut short?)";
          break;
        default:
          *why = "damaged xz data";
          break;
      }
      // Text written to out before the error is dropped: the caller gets the reason only.
      return -1;
    }
    return static_cast<ssize_t>(n - s_.avail_out);
  }

  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decompressor> makeXzDecompressor(int fd, int64_t inputBytes, int64_t limit, std::string* why) {
  auto d = std::make_unique<XzDecompressor>(fd, inputBytes, limit);
  if (!d->start(why)) return nullptr;
  return d;
}
