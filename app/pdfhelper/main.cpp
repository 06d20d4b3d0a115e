// drawlyne-pdftext: extracts the text of the first pages of the PDF on
// standard input and answers on standard output (see protocol.h).
//
// It runs as a child of the application with its own resource limits, so a
// document that crashes, spins or balloons the parser ends here and the
// application only sees an unreadable or slow file.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <poppler-global.h>

#include "app/pdfhelper/extract.h"
#include "app/pdfhelper/protocol.h"

namespace {

using namespace drawlyne::pdftext;

// The application kills the helper after its wait; this is the backstop
// should that not happen.
constexpr rlim_t kCpuSeconds = 5;
// Address space: poppler, its caches and a 25 MiB document fit easily.
constexpr rlim_t kAddressSpace = rlim_t{1} << 30;

void limit(int resource, rlim_t value) {
  rlimit r{value, value};
  setrlimit(resource, &r);
}

void apply_limits() {
  limit(RLIMIT_CPU, kCpuSeconds);
  limit(RLIMIT_CORE, 0);
  limit(RLIMIT_FSIZE, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves terabytes of shadow memory up front.
  limit(RLIMIT_AS, kAddressSpace);
#endif
}

void quiet(const std::string&, void*) {}

// The file itself on standard input is mapped rather than copied; a file
// shortened meanwhile ends this process with SIGBUS, which the application
// reports as unreadable.
Read extract_file(const struct stat& st) {
  if (static_cast<uint64_t>(st.st_size) > kMaxBytes) return Read::of(ReadKind::TooBig);
  if (st.st_size <= 0) return Read::of(ReadKind::Unreadable);
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, 0, 0);
  if (map == MAP_FAILED) return Read::of(ReadKind::Unreadable);
  Read outcome = extract(std::string_view(static_cast<const char*>(map), size));
  munmap(map, size);
  return outcome;
}

// The bytes streamed on standard input, up to their end.
Read read_streamed() {
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::of(ReadKind::Unreadable);
    if (n == 0) return extract(bytes);
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kMaxBytes) return Read::of(ReadKind::TooBig);
  }
}

bool write_all(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(1, data, size);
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

  Read outcome = Read::of(ReadKind::Unreadable);
  struct stat st {};
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
    outcome = extract_file(st);
  } else {
    outcome = read_streamed();
  }
  std::string answer(1, status_byte(outcome.kind));
  answer += outcome.text;
  return write_all(answer.data(), answer.size()) ? 0 : 1;
}
