#pragma once
// A real temporary folder for a test, removed with everything in it.

#include <filesystem>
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
  std::filesystem::path operator/(const std::string& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

/// Writes a file with the given bytes, making its folder first.
void write_file(const std::filesystem::path& p, const std::string& bytes);
/// Reads a whole file; the empty text when it cannot be read.
std::string read_file(const std::filesystem::path& p);

}  // namespace drawlyne::testing
