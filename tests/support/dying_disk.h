#pragma once
// A real disk that ends its own process right before its `n`th call (a copy
// half way through instead), so work can be cut short at every step.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "app/src/moves.h"

namespace drawlyne::testing {

struct DyingDisk : moves::RealDisk {
  explicit DyingDisk(int n) : left(n) {}
  int left;
  void step() {
    if (--left == 0) ::kill(::getpid(), SIGKILL);
  }
  int rename_noreplace(const char* f, const char* t) override { return step(), RealDisk::rename_noreplace(f, t); }
  int rename(const char* f, const char* t) override { return step(), RealDisk::rename(f, t); }
  int link(const char* f, const char* t) override { return step(), RealDisk::link(f, t); }
  int unlink(const char* p) override { return step(), RealDisk::unlink(p); }
  int mkdir(const char* p, mode_t m) override { return step(), RealDisk::mkdir(p, m); }
  int stat(const char* p, struct stat* st) override { return step(), RealDisk::stat(p, st); }
  int lstat(const char* p, struct stat* st) override { return step(), RealDisk::lstat(p, st); }
  int open(const char* p, int flags, mode_t m, int* fd) override { return step(), RealDisk::open(p, flags, m, fd); }
  int fstat(int fd, struct stat* st) override { return step(), RealDisk::fstat(fd, st); }
  int copy(int in, int out, uint64_t most, uint64_t* copied) override {
    if (left == 1) RealDisk::copy(in, out, std::min<uint64_t>(most, 1 << 20), copied);
    return step(), RealDisk::copy(in, out, most, copied);
  }
  int fsync(int fd) override { return step(), RealDisk::fsync(fd); }
  int futimens(int fd, const struct timespec t[2]) override { return step(), RealDisk::futimens(fd, t); }
  int fchmod(int fd, mode_t m) override { return step(), RealDisk::fchmod(fd, m); }
  int close(int fd) override { return step(), RealDisk::close(fd); }
  int sync_dir(const char* d) override { return step(), RealDisk::sync_dir(d); }
  int lease(int fd, int type) override { return step(), RealDisk::lease(fd, type); }
  int fstatat(int dir, const char* name, struct stat* st, int flags) override {
    return step(), RealDisk::fstatat(dir, name, st, flags);
  }
  int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) override {
    return step(), RealDisk::renameat_noreplace(from_dir, from, to_dir, to);
  }
};

}  // namespace drawlyne::testing
