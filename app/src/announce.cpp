#include "app/src/announce.h"

#include <algorithm>

#include "app/src/i18n.h"

namespace drawlyne {

jsonio::Value PillMessage::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  v["title"] = title;
  v["body"] = body;
  return v;
}

namespace announce {
namespace {

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

/// The text after the last slash or backslash; all of it when there is none.
std::string_view last_part(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

/// The text before the last slash or backslash; all of it when there is none
/// or when that separator is the first character (a folder at the root).
std::string_view folder_part(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos || cut == 0 ? path : path.substr(0, cut);
}

}  // namespace

std::string quoted_list(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const std::string& n : names) quoted.push_back("\"" + n + "\"");
  return i18n::and_list(quoted);
}

std::optional<PillMessage> summary(const std::vector<UndoEntry>& entries, const Folders& folders) {
  std::vector<const UndoEntry*> kept;
  for (const UndoEntry& e : entries) {
    if (!e.undone && !e.purged) kept.push_back(&e);
  }
  if (kept.empty()) return std::nullopt;

  std::vector<std::string> rules;
  for (const UndoEntry* e : kept) rules.push_back(i18n::recipe_name(e->rule));
  sort_unique(rules);

  PillMessage m;
  if (kept.size() == 1) {
    const UndoEntry& e = *kept.front();
    m.title = i18n::tv("pill.moved_one.title", {{"name", std::string(last_part(e.from))}});
    std::string rule = i18n::recipe_name(e.rule);
    if (e.kind == "staged") {
      m.body = i18n::tv("pill.moved_one.body_staged", {{"rule", rule}});
    } else {
      std::string folder_text(folder_part(e.to));
      std::string folder = folders.label(folder_text).value_or(folder_text);
      m.body = i18n::tv("pill.moved_one.body", {{"rule", rule}, {"folder", folder}});
    }
    return m;
  }
  m.title = i18n::tp("pill.moved_many.title", kept.size());
  if (rules.size() == 1) {
    m.body = i18n::tv("pill.moved_many.body_one_recipe", {{"rule", rules.front()}});
  } else {
    m.body = i18n::tv("pill.moved_many.body_many_recipes", {{"rules", quoted_list(rules)}});
  }
  return m;
}

std::optional<PillMessage> ungranted_summary(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return std::nullopt;
  std::vector<std::string> folder_texts;
  std::vector<std::string> names;
  for (const auto& [folder, rule] : pairs) {
    folder_texts.push_back(folder);
    names.push_back(i18n::recipe_name(rule));
  }
  sort_unique(folder_texts);
  sort_unique(names);

  PillMessage m;
  if (folder_texts.size() == 1) {
    m.title = i18n::tv("pill.ungranted.title_one", {{"folder", pairs.front().first}});
  } else {
    m.title = i18n::tp("pill.ungranted.title_many", folder_texts.size());
  }
  if (names.size() > 1) {
    m.body = i18n::tv("pill.ungranted.body_many_recipes", {{"rules", quoted_list(names)}});
  } else if (folder_texts.size() == 1) {
    m.body = i18n::tv("pill.ungranted.body_one_recipe_one_folder", {{"rule", names.front()}});
  } else {
    m.body = i18n::tv("pill.ungranted.body_one_recipe", {{"rule", names.front()}});
  }
  return m;
}

std::pair<int, int> pill_origin(const Rect& area) {
  return {area.x + area.width - kPillWidth - kPillMargin, area.y + area.height - kPillHeight - kPillMargin};
}

}  // namespace announce
}  // namespace drawlyne
