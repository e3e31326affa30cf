// The result of an operation of the library that can fail: ok, or what went
// wrong, as one line a program prints after its own name. The library never
// prints or ends the process for such a failure; the program that called it
// says why and chooses its exit status.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

class Status {
 public:
  Status() = default;  // ok

  // A failure told in full: `text` is the whole line.
  static Status failure(std::string text) {
    Status s;
    s.failed_ = true;
    s.text_ = std::move(text);
    return s;
  }
  // "WHAT FILE: strerror(err)"; the file and the reason kept apart too.
  static Status ioError(std::string what, std::string file, int err = errno) {
    Status s = failure("");
    s.what_ = std::move(what);
    s.file_ = std::move(file);
    s.err_ = err;
    return s;
  }
  // The same at an offset: "WHAT FILE at OFFSET: strerror(err)".
  static Status ioErrorAt(std::string what, std::string file, int64_t offset, int err = errno) {
    Status s = ioError(std::move(what), std::move(file), err);
    s.offset_ = offset;
    return s;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& file() const { return file_; }
  int64_t offset() const { return offset_; }  // -1: none
  int err() const { return err_; }           // 0: not a system error

  std::string message() const {
    if (!failed_) return "";
    if (what_.empty() && file_.empty()) return text_;
    std::string m = what_.empty() ? file_ : what_ + " " + file_;
    if (offset_ >= 0) m += " at " + std::to_string(offset_);
    return m + ": " + strerror(err_);
  }

 private:
  bool failed_ = false;
  std::string text_, what_, file_;
  int64_t offset_ = -1;
  int err_ = 0;
};
