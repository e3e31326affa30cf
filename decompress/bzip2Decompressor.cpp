// bzip2 streams through libbz2.
#include <bzlib.h>

#include "decoders.h"
#include "decompress.h"

namespace {

// The state kept between decode() calls: started_ says whether b_ holds memory that libbz2 must
// free, ended_ that the last stream is finished and what follows it has not been looked at yet.
class Bzip2Decompressor final : public Decompressor {
 public:
  Bzip2Decompressor(int fd, int64_t inputBytes, int64_t limit) : Decompressor(fd, inputBytes, limit) {}
  ~Bzip2Decompressor() override {
    if (started_) BZ2_bzDecompressEnd(&b_);
  }
  bool start(std::string* why) {
    b_ = bz_stream{};
    if (BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK) {
      *why = "cannot start the bzip2 decoder: out of memory";
      return false;
    }
    started_ = true;
    return true;
  }

 private:
  ssize_t decode(unsigned char* out, size_t n, std::string* why) override {
    b_.next_out = reinterpret_cast<char*>(out);
    b_.avail_out = static_cast<unsigned>(n);
    // Runs until at least one byte is written. A block can take many inputs before it yields text,
    // and a 0 returned then would be taken for the end of the data.
    while (b_.avail_out == n) {
      if (!fillInput(why)) return -1;
      if (ended_) {  // after a stream: the next one, padding, or the end
        if (onlyPaddingLeft(why)) return 0;
        // onlyPaddingLeft() clears *why first, so text in it means a failed read, and an empty one
        // that in_ points at a byte other than zero.
        if (!why->empty()) return -1;
        if (in_[0] != 'B') {
          *why = "damaged bzip2 data: bytes that are no bzip2 data after its end";
          return -1;
        }
        // The decoder is ended and begun anew for the next stream. started_ goes false in between,
        // so that the destructor does not end it twice if start() fails.
        BZ2_bzDecompressEnd(&b_);
        started_ = false;
        if (!start(why)) return -1;
        // start() has zeroed b_, the output pointers with it. Nothing was written yet, so the
        // whole of out is given again.
        b_.next_out = reinterpret_cast<char*>(out);
        b_.avail_out = static_cast<unsigned>(n);
        ended_ = false;
        continue;
      }
      if (inLen_ == 0) {
        *why = "damaged bzip2 data: it ends before its end mark (cut short?)";
        return -1;
      }
      b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in_));
      b_.avail_in = static_cast<unsigned>(inLen_);
      const int r = BZ2_bzDecompress(&b_);
      // What the decoder left unread is kept: after a stream's end these bytes are padding or the
      // next stream.
      in_ = reinterpret_cast<const unsigned char*>(b_.next_in);
      inLen_ = b_.avail_in;
      if (r == BZ_STREAM_END) {
        ended_ = true;
      } else if (r == BZ_MEM_ERROR) {
        *why = "cannot decompress it: out of memory";
        return -1;
      } else if (r != BZ_OK) {
        *why = "damaged bzip2 data";
        return -1;
      }
    }
    return static_cast<ssize_t>(n - b_.avail_out);
  }

  bz_stream b_{};
  bool started_ = false;
  bool ended_ = false;  // the stream being read has ended
};

}  // namespace

std::unique_ptr<Decompressor> makeBzip2Decompressor(int fd, int64_t inputBytes, int64_t limit, std::string* why) {
  auto d = std::make_unique<Bzip2Decompressor>(fd, inputBytes, limit);
  if (!d->start(why)) return nullptr;
  return d;
}
