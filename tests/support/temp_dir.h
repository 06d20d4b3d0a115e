#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends; and an environment variable set for one test.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace drawlyne::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  /// The path of a child, made of the given components.
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

/// Writes a file with the given bytes, making its folder first.
void write_file(const std::filesystem::path& p, const std::string& bytes);
/// Reads a whole file; the empty text when it cannot be read.
std::string read_file(const std::filesystem::path& p);

/// Sets (or with no value unsets) a variable and puts the old state back.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace drawlyne::testing
