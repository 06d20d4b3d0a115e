#pragma once
// The system calls of a careful file replacement, failing one of them.

#include <errno.h>

#include <algorithm>
#include <cstddef>

#include "app/src/files.h"

namespace drawlyne::testing {

// Fails the first call of one kind after letting `budget` bytes through.
class FailingIo : public files::Io {
 public:
  enum class Step { Write, Fsync, Rename };
  FailingIo(Step step, int err, size_t budget = 0) : step_(step), err_(err), budget_(budget) {}
  ssize_t write(int fd, const void* data, size_t size) override {
    if (step_ != Step::Write) return files::Io::write(fd, data, size);
    if (budget_ == 0) return errno = err_, -1;
    size_t n = std::min(size, budget_);
    budget_ -= n;
    return files::Io::write(fd, data, n);  // a short write, as a filling disk gives
  }
  int fsync(int fd) override { return step_ == Step::Fsync ? (errno = err_, -1) : files::Io::fsync(fd); }
  int rename(const char* from, const char* to) override {
    return step_ == Step::Rename ? (errno = err_, -1) : files::Io::rename(from, to);
  }

 private:
  Step step_;
  int err_;
  size_t budget_;
};

}  // namespace drawlyne::testing
