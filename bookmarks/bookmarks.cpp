#include "bookmarks/bookmarks.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "rules/unicode.h"

namespace drawlyne::bookmarks {

namespace {

// The data's first line names the format and its version, so that a later
// build can still read what an earlier one stored.
constexpr std::string_view kMagic = "kelvantor-bookmark";
constexpr uint64_t kVersion = 1;

std::string system_text(int err) { return std::strerror(err); }

struct Ledger {
  std::mutex lock;  // guards `counts`
  AccessLedger counts;
};

Ledger& ledger() {
  // Never destroyed: an access kept in a static object may end after this
  // ledger's own static lifetime would have.
  static Ledger* const l = new Ledger;
  return *l;
}

void note_start(const std::string& path) {
  Ledger& l = ledger();
  std::lock_guard held(l.lock);
  ++l.counts.started;
  ++l.counts.open[path];
}

void note_stop(const std::string& path) {
  Ledger& l = ledger();
  std::lock_guard held(l.lock);
  ++l.counts.stopped;
  auto it = l.counts.open.find(path);
  if (it == l.counts.open.end()) std::abort();  // a stop without a start is a programming error
  if (--it->second == 0) l.counts.open.erase(it);
}

std::string encode(const imp::FolderRef& f) {
  std::string out;
  out.append(kMagic).append(" ").append(std::to_string(kVersion)).append("\n");
  out.append(std::to_string(f.device)).append("\n");
  out.append(std::to_string(f.inode)).append("\n");
  out.append(f.path);  // last, so that any byte of a path (even a line feed) survives
  return out;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Splits off the text up to the next line feed.
std::optional<std::string_view> take_line(std::string_view& rest) {
  size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return line;
}

Outcome<imp::FolderRef> decode(std::string_view data) {
  if (data.empty()) return Error::resolve("the bookmark data is empty");
  const Error damaged = Error::resolve("the bookmark data is damaged");
  std::string_view rest = data;
  auto head = take_line(rest);
  if (!head || head->substr(0, kMagic.size()) != kMagic || head->size() < kMagic.size() + 2 ||
      (*head)[kMagic.size()] != ' ')
    return damaged;
  // Only a well-formed number above ours is a later format; anything else is
  // damage, and saying "newer version" then would send the user the wrong way.
  auto version = parse_u64(head->substr(kMagic.size() + 1));
  if (!version || *version == 0) return damaged;
  if (*version > kVersion) {
    return Error::resolve("the bookmark was made by a newer version (format " + std::to_string(*version) + ")");
  }
  auto dev = take_line(rest);
  auto ino = take_line(rest);
  if (!dev || !ino) return damaged;
  auto device = parse_u64(*dev);
  auto inode = parse_u64(*ino);
  // A NUL inside would make every system call see a shorter, other path than
  // the one reported and covered.
  if (!device || !inode || rest.empty() || rest.front() != '/' || rest.find('\0') != std::string_view::npos)
    return damaged;
  return imp::FolderRef{std::string(rest), *device, *inode};
}

// The folder now at the path, if it is still the one recorded.
bool still_there(const imp::FolderRef& f) {
  struct stat st {};
  return ::stat(f.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && static_cast<uint64_t>(st.st_dev) == f.device &&
         static_cast<uint64_t>(st.st_ino) == f.inode;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Error::text() const {
  switch (kind_) {
    case Kind::Unsupported:
      return "saved folder permissions are not available on this system";
    case Kind::Capture:
      return "could not bookmark that folder: " + detail_;
    case Kind::Resolve:
      return "could not reopen the saved folder: " + detail_;
    case Kind::Stale:
      return "the saved folder has moved, so access to it can no longer be given; choose the folder again";
    case Kind::Refused:
      return "the system refused access to the saved folder; choose the folder again";
    case Kind::Unreadable:
      return "the stored folder permission is not readable";
    case Kind::NotImplemented:
      return "not implemented yet: " + detail_;
  }
  return {};
}

Outcome<Bookmark> Bookmark::capture(const std::string& folder) {
  // The canonical path is recorded, as the system records the item it found
  // rather than the way there.
  // The system would stop reading at a NUL and bookmark some other folder.
  if (folder.find('\0') != std::string::npos) return Error::capture(system_text(EINVAL));
  char buf[PATH_MAX];
  if (::realpath(folder.c_str(), buf) == nullptr) return Error::capture(system_text(errno));
  struct stat st {};
  if (::stat(buf, &st) != 0) return Error::capture(system_text(errno));
  if (!S_ISDIR(st.st_mode)) return Error::capture(system_text(ENOTDIR));
  imp::FolderRef f{buf, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return Bookmark(encode(f));
}

Outcome<Resolved> Bookmark::resolve() const {
  auto decoded = decode(bytes_);
  if (!decoded) return decoded.error();
  imp::FolderRef f = std::move(decoded).value();
  struct stat st {};
  if (::stat(f.path.c_str(), &st) != 0) return Error::resolve(system_text(errno));
  if (!S_ISDIR(st.st_mode)) return Error::resolve("resolved to something that is not a folder");
  // Another folder at the recorded path still resolves, but is not the one
  // the user chose: the bookmark is stale and access will refuse it.
  bool stale = static_cast<uint64_t>(st.st_dev) != f.device || static_cast<uint64_t>(st.st_ino) != f.inode;
  return Resolved(std::make_shared<const imp::FolderRef>(std::move(f)), stale);
}

std::string Bookmark::to_base64() const {
  std::string out;
  out.reserve((bytes_.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
  size_t n = bytes_.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{p[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

Outcome<Bookmark> Bookmark::from_base64(std::string_view text) {
  const std::string t = unicode::trim(text);
  if (t.size() % 4 != 0) return Error::unreadable();
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (size_t i = 0; i < t.size(); i += 4) {
    const bool last = i + 4 == t.size();
    size_t pad = 0;
    if (last) pad = (t[i + 3] == '=') + (t[i + 2] == '=' && t[i + 3] == '=');
    std::array<int, 4> s{};
    for (size_t k = 0; k < 4 - pad; ++k) {
      s[k] = sextet(t[i + k]);
      if (s[k] < 0) return Error::unreadable();
    }
    uint32_t v = (uint32_t(s[0]) << 18) | (uint32_t(s[1]) << 12) | (uint32_t(s[2]) << 6) | uint32_t(s[3]);
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    if (pad == 2) {
      if ((v & 0xFFFF) != 0) return Error::unreadable();  // bits beyond the data must be zero
    } else {
      out.push_back(static_cast<char>((v >> 8) & 0xFF));
      if (pad == 1) {
        if ((v & 0xFF) != 0) return Error::unreadable();
      } else {
        out.push_back(static_cast<char>(v & 0xFF));
      }
    }
  }
  return Bookmark(std::move(out));
}

Outcome<AccessGuard> Resolved::access() const {
  if (stale_) return Error::stale();
  if (!still_there(*folder_)) return Error::refused();
  note_start(folder_->path);
  return AccessGuard(folder_);
}

Outcome<RetainedAccess> Resolved::access_retained() const {
  if (stale_) return Error::stale();
  if (!still_there(*folder_)) return Error::refused();
  note_start(folder_->path);
  return RetainedAccess(folder_);
}

AccessGuard& AccessGuard::operator=(AccessGuard&& other) noexcept {
  if (this != &other) {
    if (folder_) note_stop(folder_->path);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

AccessGuard::~AccessGuard() {
  if (folder_) note_stop(folder_->path);
}

RetainedAccess& RetainedAccess::operator=(RetainedAccess&& other) noexcept {
  if (this != &other) {
    if (folder_) note_stop(folder_->path);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

RetainedAccess::~RetainedAccess() {
  if (folder_) note_stop(folder_->path);
}

AccessLedger access_ledger() {
  Ledger& l = ledger();
  std::lock_guard held(l.lock);
  return l.counts;
}

}  // namespace drawlyne::bookmarks
