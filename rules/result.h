#pragma once
// A value, or the one text that says why there is none.

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace drawlyne {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

/// The system's own description of an error number: its standard message,
/// then " (os error N)".
inline std::string os_error(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.text)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

/// For operations that return nothing but may fail.
struct Unit {
  bool operator==(const Unit&) const = default;
};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

/// Moves the value into `into`, or passes the error on and leaves `into` as it was.
template <class T, class U>
Status assign(T& into, Result<U> r) {
  if (!r.ok()) return fail(r.error());
  into = std::move(r).value();
  return ok_status();
}

}  // namespace drawlyne
