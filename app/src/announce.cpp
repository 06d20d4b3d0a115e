/*
 * Turns the results of a file-moving pass into the short heading and sentence of the pill notice,
 * and into the window's sentence about a record that was not fully kept. summary and
 * ungranted_summary count and deduplicate entries or (folder, rule) pairs. They then choose a
 * message key by how many items and distinct rule names remain, and fill it through i18n, with
 * names quoted and folders isolated left-to-right. record_sentence and record_notice read the same
 * RecordNote, and pill_origin places the pill from the fixed size constants.
 */
#include "app/src/announce.h"

#include <algorithm>
#include <functional>
#include <set>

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

// Sorts, then drops adjacent duplicates, leaving each value once in ascending order.
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

/// The text after the last slash or backslash; all of it when there is none.
std::string_view last_part(std::string_view path) {
  // "/home/a/b.jpg" gives "b.jpg".
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

/// The text before the last slash or backslash; all of it when there is none
/// or when that separator is the first character (a folder at the root).
std::string_view folder_part(std::string_view path) {
  // "/home/a/b.jpg" gives "/home/a"; for "/b.jpg" the separator is at 0, so the whole text is
  // returned.
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos || cut == 0 ? path : path.substr(0, cut);
}

}  // namespace

std::string quoted_list(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const std::string& n : names) quoted.push_back(i18n::tv("describe.quoted", {{"text", n}}));
  return i18n::and_list(quoted);
}

std::optional<PillMessage> summary(const UndoEntries& entries, const Folders& folders) {
  // A pass may hold very many entries: each rule's name is kept once.
  size_t kept = 0, first = 0;
  // std::less<> allows lookup with any type comparable to std::string, and a name is copied in
  // only when it is absent.
  std::set<std::string, std::less<>> rule_names;
  UndoEntries::Texts texts;
  for (size_t i = 0; i < entries.size(); ++i) {
    const UndoEntryView e = entries.view(i, texts);
    if (e.undone || e.purged) continue;
    // first holds the index of the first kept entry, which is used when kept ends at 1. Entries
    // [undone, live, undone] give kept 1 and first 1.
    if (kept++ == 0) first = i;
    if (rule_names.find(e.rule) == rule_names.end()) rule_names.emplace(e.rule);
  }
  if (kept == 0) return std::nullopt;

  std::vector<std::string> rules;
  for (const std::string& r : rule_names) rules.push_back(i18n::recipe_name(r));
  // Deduplicated again after translation, since two rule ids may map to the same shown name.
  sort_unique(rules);

  PillMessage m;
  if (kept == 1) {
    // The whole entry is read by index, since the single-entry text needs its kind, its source and
    // its destination.
    const UndoEntry e = entries[first];
    m.title = i18n::tv("pill.moved_one.title", {{"name", std::string(last_part(e.from))}});
    std::string rule = i18n::recipe_name(e.rule);
    if (e.kind == "staged") {
      m.body = i18n::tv("pill.moved_one.body_staged", {{"rule", rule}});
    } else {
      // The destination's folder is shown by its label from folders when it has one, and otherwise
      // as its path text.
      std::string folder_text(folder_part(e.to));
      std::string folder = folders.label(folder_text).value_or(folder_text);
      m.body = i18n::tv("pill.moved_one.body", {{"rule", rule}, {"folder", i18n::isolate_ltr(folder)}});
    }
    return m;
  }
  // For two or more entries, the count picks the plural form. The body names the one rule, or
  // quotes and lists all of them.
  m.title = i18n::tp("pill.moved_many.title", kept);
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
  // A single distinct folder is named; every pair shares it, so the first pair's folder is that
  // one. Otherwise the folders are counted: (A, r1) and (B, r1) give the title for many folders
  // with 2, and the one-recipe body.
  if (folder_texts.size() == 1) {
    m.title = i18n::tv("pill.ungranted.title_one", {{"folder", i18n::isolate_ltr(pairs.front().first)}});
  } else {
    m.title = i18n::tp("pill.ungranted.title_many", folder_texts.size());
  }
  // The body is chosen by the number of distinct rule names first, then by the number of folders.
  if (names.size() > 1) {
    m.body = i18n::tv("pill.ungranted.body_many_recipes", {{"rules", quoted_list(names)}});
  } else if (folder_texts.size() == 1) {
    m.body = i18n::tv("pill.ungranted.body_one_recipe_one_folder", {{"rule", names.front()}});
  } else {
    m.body = i18n::tv("pill.ungranted.body_one_recipe", {{"rule", names.front()}});
  }
  return m;
}

std::string record_sentence(const RecordNote& note) {
  // The held cause comes first, then the unlogged count after a space; when both are absent the
  // result is "".
  std::string text = note.held.empty() ? "" : i18n::tv("record.held", {{"cause", note.held}});
  if (note.unlogged == 0) return text;
  if (!text.empty()) text += ' ';
  return text + i18n::tp("record.unlogged", note.unlogged, {{"cause", note.unlogged_cause}});
}

std::optional<PillMessage> record_notice(const RecordNote& note) {
  PillMessage m;
  // Unlogged actions outrank a held pass: when both are set, only the unlogged notice is given.
  if (note.unlogged > 0) {
    m.title = i18n::tp("pill.record.unlogged.title", note.unlogged);
    m.body = i18n::tv("pill.record.body", {{"cause", note.unlogged_cause}});
    return m;
  }
  if (note.held.empty()) return std::nullopt;
  m.title = i18n::t("pill.record.held.title");
  m.body = i18n::tv("pill.record.body", {{"cause", note.held}});
  return m;
}

std::string record_refusal(const std::string& cause) { return i18n::tv("record.refused", {{"cause", cause}}); }

std::pair<int, int> pill_origin(const Rect& area) {
  // An area at 0,0 sized 1920 by 1080 gives 1920-340-24 = 1556 and 1080-104-24 = 952.
  return {area.x + area.width - kPillWidth - kPillMargin, area.y + area.height - kPillHeight - kPillMargin};
}

}  // namespace announce
}  // namespace drawlyne
