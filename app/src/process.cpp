#include "app/src/process.h"

#include <unistd.h>

#include <optional>
#include <string_view>

#include "app/src/files.h"
#include "rules/unicode.h"

namespace drawlyne::process {

std::string boot_id() {
  static const std::string id = [] {
    std::string text = files::read_capped("/proc/sys/kernel/random/boot_id", 128).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

std::string pid_namespace() {
  char link[64];
  const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link);
  return n > 0 && std::string_view(link, static_cast<size_t>(n)).starts_with("pid:")
             ? std::string(link, static_cast<size_t>(n))
             : std::string();
}

bool proc_is_ours() {
  // /proc/self names this process by its id in /proc's own namespace.
  char link[32];
  const ssize_t n = ::readlink("/proc/self", link, sizeof link);
  return n > 0 && std::string_view(link, static_cast<size_t>(n)) == std::to_string(::getpid());
}

std::string start_time(pid_t pid) {
  if (pid <= 0 || !proc_is_ours()) return {};
  const std::optional<std::string> stat = files::read_capped("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return {};
  // The command's name comes in parentheses and may hold both itself; the
  // fields after it, from the third on, are numbers and a state letter. The
  // start time is the 22nd.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return {};
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  for (int field = 3;; ++field) {
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    const size_t space = rest.find_first_of(" \n");
    const std::string_view value = rest.substr(0, space);
    if (value.empty()) return {};
    if (field == 22) return unicode::all_ascii_digits(value) ? std::string(value) : std::string();
    if (space == std::string_view::npos) return {};
    rest.remove_prefix(space);
  }
}

}  // namespace drawlyne::process
