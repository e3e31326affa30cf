// The 128-bit hash of a document's stored bytes, recorded in NAMESFILE when
// its insertion commits and checked against TEXTFILE by the checker. It is
// computed piece by piece as the copy is made, so it costs no second read.
// Not cryptographic: it tells a changed or damaged document apart, it does
// not resist one made to collide.
//
// Four 64-bit lanes take eight bytes each per step of 32 bytes; a step is
// lane = xorshift((lane ^ word) * K): for a given lane value each word gives
// another result, and for a given word each lane value does, so one changed
// word always changes its lane's state, and no later step can undo that.
// The lanes and the length are mixed into 128 bits at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "littleEndian.h"

struct Hash128 {
  uint64_t lo = 0, hi = 0;
  bool operator==(const Hash128&) const = default;
};

class ContentHash {
 public:
  void update(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    if (held_ > 0) {
      const size_t take = n < kBlock - held_ ? n : kBlock - held_;
      memcpy(buffer_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < kBlock) return;
      step(buffer_);
      held_ = 0;
    }
    for (; n >= kBlock; p += kBlock, n -= kBlock) step(p);
    memcpy(buffer_, p, n);
    held_ = n;
  }

  // The hash of every byte given so far (the object may take more after).
  Hash128 finish() const {
    ContentHash h = *this;
    if (h.held_ > 0) {  // the last part, padded with zeros; the length tells "a" from "a\0"
      memset(h.buffer_ + h.held_, 0, kBlock - h.held_);
      h.step(h.buffer_);
    }
    const uint64_t a = h.lane_[0], b = h.lane_[1], c = h.lane_[2], d = h.lane_[3];
    Hash128 out;
    out.lo = mix(a + rotl(c, 19) + length_) ^ mix(b ^ rotl(d, 41));
    out.hi = mix(b + rotl(d, 7) + ~length_) ^ mix(a ^ rotl(c, 53) ^ out.lo);
    return out;
  }

  static Hash128 of(const void* data, size_t n) {
    ContentHash h;
    h.update(data, n);
    return h.finish();
  }

 private:
  static constexpr size_t kBlock = 32;
  static constexpr uint64_t kLane[4] = {0x2b720c18dc84dd9b, 0x377112d226e3bf79, 0x5a1deced4022078f,
                                        0xcc6686e284e6dc33};

  static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  static uint64_t mix(uint64_t x) {
    x ^= x >> 32;
    x *= 0x62180a3c71d1eabd;
    x ^= x >> 29;
    x *= 0xeff9f3bd22dfda05;
    x ^= x >> 32;
    return x;
  }
  void step(const unsigned char* p) {
    for (int i = 0; i < 4; i++) {
      uint64_t x = (lane_[i] ^ static_cast<uint64_t>(getI64(p + 8 * i))) * kLane[i];
      lane_[i] = x ^ (x >> 29);
    }
  }

  uint64_t lane_[4] = {0xd166dcceed8df55f, 0xd737c3a3ffb8930f, 0x9e6c63d0676a9a99, 0x4f1bbcdcbfa53e0b};
  uint64_t length_ = 0;
  unsigned char buffer_[kBlock];  // the bytes of a step not yet whole
  size_t held_ = 0;
};
