/*
 * Fills rename and destination templates by plain text replacement and picks a free name by
 * numbering, cutting names with split_name and extension_of from rules/matching.h.
 */
#include "rules/naming.h"

#include <cstdio>

#include "rules/matching.h"

namespace drawlyne {

namespace {

// Highest number tried, so `taken` is asked about at most 1000 names: the name itself, then up to
// 999 numbered ones.
constexpr int kMaxNumberedName = 999;

std::string two_digits(uint32_t n) {
  char buf[16];
  // Pads to at least two digits: 3 gives "03", while 12 stays "12".
  std::snprintf(buf, sizeof buf, "%02u", n);
  return buf;
}

}  // namespace

std::string Day::iso() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(year), month, day);
  return buf;
}

std::string plan::replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position; with an empty `to` as well, the scan below
  // would never move on.
  if (from.empty()) return text;
  // The search resumes just after the inserted text: "aa" with "a" replaced by "aa" gives "aaaa"
  // rather than looping without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string plan::resolve_rename(std::string_view pattern, std::string_view name, const Day& day) {
  const NameParts parts = split_name(name);
  const std::string ext = extension_of(name);
  std::string out = replace_all(std::string(pattern), "{name}", parts.stem);
  out = replace_all(std::move(out), "{date}", day.iso());
  out = replace_all(std::move(out), "{ext}", ext);
  // Pattern "{date} {name}" on "Scan.PDF" for 2024-03-05 gives "2024-03-05 Scan.pdf"; a name such
  // as "notes." has an empty extension, so nothing is appended and its dot is lost.
  if (!ext.empty() && pattern.find("{ext}") == std::string_view::npos) out += "." + ext;
  // Only a plain name in the same folder is a rename.
  if (out == "." || out == ".." || out.find('/') != std::string::npos || out.find('\0') != std::string::npos) return {};
  return out;
}

std::string plan::fill_dest(std::string_view text, std::string_view category_folder, const Day& day) {
  std::string out = replace_all(std::string(text), "{category}", category_folder);
  out = replace_all(std::move(out), "{year}", std::to_string(day.year));
  return replace_all(std::move(out), "{month}", two_digits(day.month));
}

std::optional<std::string> plan::collision_free_name(std::string_view name,
                                                     const std::function<bool(const std::string&)>& taken) {
  std::string whole(name);
  if (!taken(whole)) return whole;
  const NameParts parts = split_name(name);
  // The name is cut at its last dot: "a.tar.gz" tries "a.tar (1).gz", and ".bashrc", having no
  // extension, tries ".bashrc (1)".
  const std::string tail = parts.extension ? "." + std::string(*parts.extension) : std::string();
  for (int n = 1; n <= kMaxNumberedName; ++n) {
    std::string candidate = std::string(parts.stem) + " (" + std::to_string(n) + ")" + tail;
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace drawlyne
