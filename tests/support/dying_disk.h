/*
 * Stands in for the real disk and counts its calls down in `left`; every override routes its call
 * through `cut`, which sends this process SIGKILL when the count reaches zero, either before the
 * call runs or, with `after`, once it has run. The copy call additionally leaves a partial copy
 * when it is the one to die beforehand.
 */
#pragma once
// A real disk that ends its own process right before its `n`th call (a copy
// half way through instead), or right after it, so work can be cut short at
// every step.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "app/src/moves.h"

namespace drawlyne::testing {

struct DyingDisk : moves::RealDisk {
  explicit DyingDisk(int n, bool after = false) : left(n), after(after) {}
  // Calls still allowed before the end; with n = 3 and `after` false, the first two calls run and
  // the third kills the process without being made.
  int left;
  bool after;  // the `n`th call is made, and the end comes as it returns

  // SIGKILL cannot be caught, so no destructor, flush or cleanup runs, just as if the power had
  // gone.
  void step() {
    if (--left == 0) ::kill(::getpid(), SIGKILL);
  }
  template <class Call>
  int cut(Call call) {
    // Decrementing before the call means the `n`th call never reaches the disk.
    if (!after) step();
    const int r = call();
    // Here the `n`th call has already reached the disk, but its result is never returned to the
    // caller.
    if (after) step();
    return r;
  }

  int rename_noreplace(const char* f, const char* t) override {
    return cut([&] { return RealDisk::rename_noreplace(f, t); });
  }
  int rename(const char* f, const char* t) override {
    return cut([&] { return RealDisk::rename(f, t); });
  }
  int link(const char* f, const char* t) override {
    return cut([&] { return RealDisk::link(f, t); });
  }
  int unlink(const char* p) override {
    return cut([&] { return RealDisk::unlink(p); });
  }
  int mkdir(const char* p, mode_t m) override {
    return cut([&] { return RealDisk::mkdir(p, m); });
  }
  int stat(const char* p, struct stat* st) override {
    return cut([&] { return RealDisk::stat(p, st); });
  }
  int lstat(const char* p, struct stat* st) override {
    return cut([&] { return RealDisk::lstat(p, st); });
  }
  int open(const char* p, int flags, mode_t m, int* fd) override {
    return cut([&] { return RealDisk::open(p, flags, m, fd); });
  }
  int fstat(int fd, struct stat* st) override {
    return cut([&] { return RealDisk::fstat(fd, st); });
  }
  int copy(int in, int out, uint64_t most, uint64_t* copied) override {
    // When this copy is the call that dies first, up to 1 << 20 bytes (1 MiB) are copied
    // beforehand, so the target is left half written; the full copy in `cut` never runs.
    if (left == 1 && !after) RealDisk::copy(in, out, std::min<uint64_t>(most, 1 << 20), copied);
    return cut([&] { return RealDisk::copy(in, out, most, copied); });
  }
  int fsync(int fd) override {
    return cut([&] { return RealDisk::fsync(fd); });
  }
  int futimens(int fd, const struct timespec t[2]) override {
    return cut([&] { return RealDisk::futimens(fd, t); });
  }
  int fchmod(int fd, mode_t m) override {
    return cut([&] { return RealDisk::fchmod(fd, m); });
  }
  int close(int fd) override {
    return cut([&] { return RealDisk::close(fd); });
  }
  int sync_dir(const char* d) override {
    return cut([&] { return RealDisk::sync_dir(d); });
  }
  int lease(int fd, int type) override {
    return cut([&] { return RealDisk::lease(fd, type); });
  }
  int fstatat(int dir, const char* name, struct stat* st, int flags) override {
    return cut([&] { return RealDisk::fstatat(dir, name, st, flags); });
  }
  int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) override {
    return cut([&] { return RealDisk::renameat_noreplace(from_dir, from, to_dir, to); });
  }
  int reserve(int fd, off_t at, off_t len) override {
    return cut([&] { return RealDisk::reserve(fd, at, len); });
  }
  int write_at(int fd, std::string_view data, off_t at) override {
    return cut([&] { return RealDisk::write_at(fd, data, at); });
  }
};

}  // namespace drawlyne::testing
