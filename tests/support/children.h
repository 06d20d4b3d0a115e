#pragma once
// The processes a process has started, by name, as /proc lists them.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace drawlyne::testing {

/// The ids of the children of `parent` whose name is `name` (as the kernel
/// keeps it, at most 15 characters), a child that has ended but is not yet
/// waited for included.
inline std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == name) {
      found.push_back(static_cast<pid_t>(std::stol(line.substr(0, open))));
    }
  }
  return found;
}

/// The web processes of WebKit that `parent` has started.
inline std::vector<pid_t> web_processes_of(pid_t parent) { return children_named(parent, "WebKitWebProces"); }

}  // namespace drawlyne::testing
