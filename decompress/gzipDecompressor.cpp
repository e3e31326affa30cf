// gzip members through zlib's inflate.
#include <zlib.h>

#include "decompress.h"
#include "decoders.h"

namespace {

class GzipDecompressor final : public Decompressor {
 public:
  GzipDecompressor(int fd, int64_t inputBytes, int64_t limit) : Decompressor(fd, inputBytes, limit) {}
  ~GzipDecompressor() override {
    if (started_) inflateEnd(&z_);
  }
  bool start(std::string* why) {
    if (inflateInit2(&z_, 15 + 16) != Z_OK) {  // a window of 32 KiB, a gzip header and trailer
      *why = "cannot start the gzip decoder: out of memory";
      return false;
    }
    started_ = true;
    return true;
  }

 private:
  ssize_t decode(unsigned char* out, size_t n, std::string* why) override {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out == n) {
      if (!fillInput(why)) return -1;
      if (ended_) {  // after a member: the next one, padding, or the end
        if (onlyPaddingLeft(why)) return 0;
        if (!why->empty()) return -1;
        if (in_[0] == 0x1f) {  // another member: inflate reads its header, or says what is wrong
          inflateReset(&z_);
          ended_ = false;
          continue;
        }
        *why = "damaged gzip data: bytes that are no gzip data after its end";
        return -1;
      }
      if (inLen_ == 0) {
        *why = "damaged gzip data: it ends before its end mark (cut short?)";
        return -1;
      }
      z_.next_in = const_cast<Bytef*>(in_);
      z_.avail_in = static_cast<uInt>(inLen_);
      const int r = inflate(&z_, Z_NO_FLUSH);
      in_ = z_.next_in;
      inLen_ = z_.avail_in;
      if (r == Z_STREAM_END) {
        ended_ = true;
      } else if (r == Z_MEM_ERROR) {
        *why = "cannot decompress it: out of memory";
        return -1;
      } else if (r != Z_OK && !(r == Z_BUF_ERROR && inLen_ == 0)) {
        *why = std::string("damaged gzip data: ") + (z_.msg ? z_.msg : "the decoder refuses it");
        return -1;
      }
    }
    return static_cast<ssize_t>(n - z_.avail_out);
  }

  z_stream z_{};
  bool started_ = false;
  bool ended_ = false;  // the member being read has ended
};

}  // namespace

std::unique_ptr<Decompressor> makeGzipDecompressor(int fd, int64_t inputBytes, int64_t limit, std::string* why) {
  auto d = std::make_unique<GzipDecompressor>(fd, inputBytes, limit);
  if (!d->start(why)) return nullptr;
  return d;
}
