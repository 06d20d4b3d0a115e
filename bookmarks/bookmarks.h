#pragma once
// Bookmarks that reopen a folder the user once chose, and the access that is
// opened around every use of it.
//
// This build has no system bookmark service, so the bookmark data is our own:
// a versioned record of the folder's canonical path and its identity (device
// and inode). Resolving reports the recorded path, flags the bookmark stale
// when another item now stands at that path, and fails when nothing does.
// Starting access opens nothing, but it is counted like the system counts it:
// every start is balanced by exactly one stop (see `access_ledger`).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace drawlyne::bookmarks {

/// What went wrong; `text()` is what callers show or store (English only).
class Error {
 public:
  enum class Kind { Unsupported, Capture, Resolve, Stale, Refused, Unreadable, NotImplemented };

  static Error unsupported() { return Error(Kind::Unsupported, {}); }
  static Error capture(std::string system_text) { return Error(Kind::Capture, std::move(system_text)); }
  static Error resolve(std::string text) { return Error(Kind::Resolve, std::move(text)); }
  static Error stale() { return Error(Kind::Stale, {}); }
  static Error refused() { return Error(Kind::Refused, {}); }
  static Error unreadable() { return Error(Kind::Unreadable, {}); }
  static Error not_implemented(std::string what) { return Error(Kind::NotImplemented, std::move(what)); }

  Kind kind() const { return kind_; }
  /// The text carried by Capture, Resolve and NotImplemented; empty otherwise.
  const std::string& detail() const { return detail_; }
  std::string text() const;

 private:
  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

/// A value or the bookmark error that explains why there is none.
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Outcome(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

namespace imp {
/// The folder a bookmark resolved to, shared by a `Resolved` and the
/// retained accesses taken from it (the stand-in for the system's URL object).
struct FolderRef {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
};
}  // namespace imp

class AccessGuard;
class RetainedAccess;

/// The result of resolving a bookmark.
class Resolved {
 public:
  /// The folder's path as the bookmark reports it now.
  const std::string& path() const { return folder_->path; }
  /// The bookmark no longer names the folder it was made for; access refuses it.
  bool stale() const { return stale_; }

  /// Starts access for as long as the guard lives. Stale: `Error::Stale`;
  /// the folder no longer there as resolved: `Error::Refused`.
  Outcome<AccessGuard> access() const;
  /// The same, but the access keeps its own reference to the folder and may
  /// outlive this `Resolved`.
  Outcome<RetainedAccess> access_retained() const;

 private:
  friend class Bookmark;
  Resolved(std::shared_ptr<const imp::FolderRef> folder, bool stale) : folder_(std::move(folder)), stale_(stale) {}
  std::shared_ptr<const imp::FolderRef> folder_;
  bool stale_ = false;
};

/// Open access to the folder of one `Resolved`, which must outlive it.
/// Move-only; stops exactly once, when it ends.
class AccessGuard {
 public:
  AccessGuard(AccessGuard&& other) noexcept : folder_(std::move(other.folder_)) {}
  AccessGuard& operator=(AccessGuard&& other) noexcept;
  AccessGuard(const AccessGuard&) = delete;
  AccessGuard& operator=(const AccessGuard&) = delete;
  ~AccessGuard();

 private:
  friend class Resolved;
  explicit AccessGuard(std::shared_ptr<const imp::FolderRef> folder) : folder_(std::move(folder)) {}
  std::shared_ptr<const imp::FolderRef> folder_;
};

/// Open access that holds its own reference to the folder. Move-only; stops
/// exactly once, when it ends.
class RetainedAccess {
 public:
  RetainedAccess(RetainedAccess&& other) noexcept : folder_(std::move(other.folder_)) {}
  RetainedAccess& operator=(RetainedAccess&& other) noexcept;
  RetainedAccess(const RetainedAccess&) = delete;
  RetainedAccess& operator=(const RetainedAccess&) = delete;
  ~RetainedAccess();

  const std::string& path() const { return folder_->path; }

 private:
  friend class Resolved;
  explicit RetainedAccess(std::shared_ptr<const imp::FolderRef> folder) : folder_(std::move(folder)) {}
  std::shared_ptr<const imp::FolderRef> folder_;
};

/// Bookmark data, owned bytes; only this library reads them.
class Bookmark {
 public:
  Bookmark() = default;
  explicit Bookmark(std::string bytes) : bytes_(std::move(bytes)) {}

  /// Bookmark data for an existing folder. Failure: `Error::Capture` with the
  /// system's text.
  static Outcome<Bookmark> capture(const std::string& folder);
  /// The folder again. Failure: `Error::Resolve`.
  Outcome<Resolved> resolve() const;

  /// Standard Base64 alphabet with "=" padding.
  std::string to_base64() const;
  /// Strict: white space only around the text, exact padding, zero spare bits.
  /// Failure: `Error::Unreadable`.
  static Outcome<Bookmark> from_base64(std::string_view text);

  const std::string& bytes() const { return bytes_; }
  bool operator==(const Bookmark&) const = default;

 private:
  std::string bytes_;
};

/// The process-wide count of access, as the system would keep it: how often
/// access was started and stopped, and how many accesses are open per folder.
struct AccessLedger {
  uint64_t started = 0;
  uint64_t stopped = 0;
  std::map<std::string, int64_t> open;  // folder path -> open accesses; zero counts are dropped
};
AccessLedger access_ledger();

}  // namespace drawlyne::bookmarks
