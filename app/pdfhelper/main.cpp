// drawlyne-pdftext: extracts the text of the first pages of the PDF files the
// application passes it, one after another, and answers each on the same
// socket (see protocol.h).
//
// It runs as a child of the application with its own resource limits, so a
// document that crashes, spins or balloons the parser ends here and the
// application only sees an unreadable or slow file.

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <poppler-global.h>

#include "app/pdfhelper/extract.h"
#include "app/pdfhelper/protocol.h"

namespace {

using namespace drawlyne::pdftext;

// Address space: poppler, its caches and a 25 MiB document fit easily.
constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
// The whole life of one helper, in processor seconds: every file it may serve
// gets its own share on top of what came before (see `limit_next_file`).
constexpr rlim_t kCpuSecondsInAll = rlim_t{protocol::kCpuSecondsPerFile} * (protocol::kFilesPerHelper + 1);

void limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit r{soft, hard};
  setrlimit(resource, &r);
}

void apply_limits() {
  limit(RLIMIT_CPU, protocol::kCpuSecondsPerFile, kCpuSecondsInAll);
  limit(RLIMIT_CORE, 0, 0);
  limit(RLIMIT_FSIZE, 0, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves terabytes of shadow memory up front.
  limit(RLIMIT_AS, kAddressSpace, kAddressSpace);
#endif
}

// The next file may use kCpuSecondsPerFile beyond what the helper has used so
// far: a file that spins is stopped by SIGXCPU as if it were the first.
void limit_next_file() {
  rusage used{};
  if (getrusage(RUSAGE_SELF, &used) != 0) return;
  const rlim_t seconds = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1;
  limit(RLIMIT_CPU, std::min(seconds + protocol::kCpuSecondsPerFile, kCpuSecondsInAll), kCpuSecondsInAll);
}

void quiet(const std::string&, void*) {}

// The file is mapped rather than copied; a file shortened meanwhile ends this
// process with SIGBUS, which the application reports as unreadable.
Read extract_file(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Read::of(ReadKind::Unreadable);
  if (static_cast<uint64_t>(st.st_size) > kMaxBytes) return Read::of(ReadKind::TooBig);
  if (st.st_size <= 0) return Read::of(ReadKind::Unreadable);
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return Read::of(ReadKind::Unreadable);
  Read outcome = extract(std::string_view(static_cast<const char*>(map), size));
  munmap(map, size);
  return outcome;
}

// Waits for the next request; the file passed along, -1 for a request without
// one, or -2 once the application has closed its end.
int next_file() {
  char ask = 0;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec iov{&ask, 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(0, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -2;
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
  }
  if (ask != protocol::kAsk || (msg.msg_flags & MSG_CTRUNC) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

bool write_all(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(0, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

char status_byte(ReadKind kind) {
  switch (kind) {
    case ReadKind::Text: return protocol::kText;
    case ReadKind::NoText: return protocol::kNoText;
    case ReadKind::Locked: return protocol::kLocked;
    case ReadKind::TooBig: return protocol::kTooBig;
    default: return protocol::kUnreadable;
  }
}

}  // namespace

int main() {
  // Never outlive the application that asked.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  apply_limits();
  poppler::set_debug_error_function(quiet, nullptr);

  for (;;) {
    const int fd = next_file();
    if (fd == -2) return 0;
    limit_next_file();
    Read outcome = fd >= 0 ? extract_file(fd) : Read::of(ReadKind::Unreadable);
    if (fd >= 0) close(fd);
    if (outcome.kind != ReadKind::Text) outcome.text.clear();
    std::string answer(1, status_byte(outcome.kind));
    answer += std::to_string(outcome.text.size());
    answer += '\n';
    answer += outcome.text;
    if (!write_all(answer.data(), answer.size())) return 1;
  }
}
