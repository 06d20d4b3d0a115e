#include "app/src/model.h"

#include <initializer_list>
#include <utility>

#include "app/src/i18n.h"
#include "rules/unicode.h"

namespace drawlyne {

// ---- configuration --------------------------------------------------------

namespace {

using jsonio::Value;

// Walks the members of an object, skipping keys the type does not declare.
// Repeated keys never reach here: the parser refuses them.
template <class F>
Status each_member(const Value& v, std::string_view expected, F&& take) {
  if (!v.is_object()) return fail(jsonio::invalid_type(v, expected));
  for (auto it = v.begin(); it != v.end(); ++it) {
    Status s = take(it.key(), it.value());
    if (!s.ok()) return s;
  }
  return ok_status();
}

// Reads one member into `out` with a typed reader, turning its value into a status.
template <class T, class R>
Status read_into(T& out, R&& r) {
  if (!r.ok()) return fail(r.error());
  out = std::move(r).value();
  return ok_status();
}

Status require(std::initializer_list<std::pair<bool, std::string_view>> seen) {
  for (const auto& [present, key] : seen)
    if (!present) return fail(jsonio::missing_field(key));
  return ok_status();
}

Result<std::vector<int64_t>> as_i64_list(const Value& v) {
  if (!v.is_array()) return fail(jsonio::invalid_type(v, "a sequence"));
  std::vector<int64_t> out;
  out.reserve(v.size());
  for (const Value& e : v) {
    auto n = jsonio::as_i64(e);
    if (!n.ok()) return fail(n.error());
    out.push_back(*n);
  }
  return out;
}

}  // namespace

namespace model {

std::string_view theme_text(Theme t) {
  switch (t) {
    case Theme::Light:
      return "light";
    case Theme::Dark:
      return "dark";
    case Theme::System:
      break;
  }
  return "system";
}

Result<Theme> read_theme(const Value& v) {
  if (!v.is_string()) return fail(jsonio::invalid_type(v, "enum Theme"));
  const std::string& s = v.get_ref<const std::string&>();
  for (Theme t : {Theme::System, Theme::Light, Theme::Dark})
    if (s == theme_text(t)) return t;
  return fail(jsonio::unknown_variant(s, {"system", "light", "dark"}));
}

std::string follow_system() { return "system"; }

std::string category_folder_name_in(Category c, std::string_view language) {
  return i18n::t_in(language, "folder.category." + unicode::ascii_lower(category::name(c)));
}

}  // namespace model

Value Settings::serialize() const {
  Value v = Value::object();
  v["settle_seconds"] = settle_seconds;
  v["rescan_minutes"] = rescan_minutes;
  v["staging_age_out_days"] = staging_age_out_days;
  v["close_to_tray"] = close_to_tray;
  v["close_prompted"] = close_prompted;
  v["theme"] = std::string(model::theme_text(theme));
  v["zoom_percent"] = zoom_percent;
  v["language"] = language;
  return v;
}

Result<Settings> Settings::read(const Value& v) {
  Settings s;
  s.language = model::follow_system();
  bool settle = false, rescan = false, age_out = false;
  Status st = each_member(v, "struct Settings", [&](const std::string& k, const Value& e) -> Status {
    if (k == "settle_seconds") return settle = true, read_into(s.settle_seconds, jsonio::as_u64(e));
    if (k == "rescan_minutes") return rescan = true, read_into(s.rescan_minutes, jsonio::as_u64(e));
    if (k == "staging_age_out_days") return age_out = true, read_into(s.staging_age_out_days, jsonio::as_u64(e));
    if (k == "close_to_tray") return read_into(s.close_to_tray, jsonio::as_bool(e));
    if (k == "close_prompted") return read_into(s.close_prompted, jsonio::as_bool(e));
    if (k == "theme") return read_into(s.theme, model::read_theme(e));
    if (k == "zoom_percent") return read_into(s.zoom_percent, jsonio::as_u16(e));
    if (k == "language") return read_into(s.language, jsonio::as_string(e));
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  st = require({{settle, "settle_seconds"}, {rescan, "rescan_minutes"}, {age_out, "staging_age_out_days"}});
  if (!st.ok()) return fail(st.error());
  return s;
}

Value RatingLog::serialize() const {
  Value v = Value::object();
  v["asked"] = Value::array();
  for (int64_t t : asked) v["asked"].push_back(t);
  v["versions"] = jsonio::from_strings(versions);
  v["last_undo"] = last_undo;
  return v;
}

Value Config::to_value() const {
  Value v = Value::object();
  v["version"] = version;
  v["settings"] = settings.serialize();
  v["rules"] = Rule::list_to_value(rules);
  v["pinned"] = jsonio::from_strings(pinned);
  if (!folder_grants.empty()) {
    Value grants = Value::object();
    for (const auto& [path, bookmark] : folder_grants) grants[path] = bookmark;
    v["folder_grants"] = std::move(grants);
  }
  if (!rating.empty()) v["rating"] = rating.serialize();
  return v;
}

std::string Config::to_pretty() const { return jsonio::pretty(to_value()); }

std::string Config::to_compact() const { return jsonio::compact(to_value()); }

Result<Config> Config::from_value(const Value& v) {
  Config c;
  bool has_settings = false, has_rules = false;
  Status st = each_member(v, "struct Config", [&](const std::string& k, const Value& e) -> Status {
    if (k == "version") return read_into(c.version, jsonio::as_u32(e));
    if (k == "settings") return has_settings = true, read_into(c.settings, Settings::read(e));
    if (k == "rules") return has_rules = true, read_into(c.rules, Rule::list_from_value(e));
    if (k == "pinned") return read_into(c.pinned, jsonio::as_string_list(e));
    if (k == "folder_grants") {
      if (!e.is_object()) return fail(jsonio::invalid_type(e, "a map"));
      for (auto it = e.begin(); it != e.end(); ++it) {
        auto b = jsonio::as_string(it.value());
        if (!b.ok()) return fail(b.error());
        c.folder_grants[it.key()] = *b;
      }
      return ok_status();
    }
    if (k == "rating") return read_into(c.rating, RatingLog::read(e));
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  st = require({{has_settings, "settings"}, {has_rules, "rules"}});
  if (!st.ok()) return fail(st.error());
  return c;
}

Result<Config> Config::from_json(std::string_view text) {
  auto v = jsonio::parse(text);
  if (!v.ok()) return fail(v.error());
  return from_value(*v);
}

Result<RatingLog> RatingLog::read(const Value& v) {
  RatingLog r;
  Status st = each_member(v, "struct RatingLog", [&](const std::string& k, const Value& e) -> Status {
    if (k == "asked") return read_into(r.asked, as_i64_list(e));
    if (k == "versions") return read_into(r.versions, jsonio::as_string_list(e));
    if (k == "last_undo") return read_into(r.last_undo, jsonio::as_i64(e));
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  return r;
}

// ---- logbook record -------------------------------------------------------

}  // namespace drawlyne
