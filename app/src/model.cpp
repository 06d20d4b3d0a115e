/*
 * Reads and writes the program's JSON configuration and its logbook entries. Settings, Config and
 * RatingLog are read by walking an object's members with each_member: known keys are read, others
 * are passed over, and require then checks the keys that must be there; they are written back as
 * value trees. Logbook entries skip the tree both ways. UndoEntry::from_json feeds the parser's
 * events to EntryReader, which takes either a keyed object or a positional array in the same field
 * order. UndoEntryView::append_json writes the line directly, escaping text with a scan that
 * checks eight bytes at a time, and hands text that is not UTF-8 to the general writer.
 */
#include "app/src/model.h"

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <unordered_set>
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
  // The first member whose callback fails stops the walk, and its Status is the result; a key the
  // callback does not take returns ok and is passed over.
  if (!v.is_object()) return fail(jsonio::invalid_type(v, expected));
  for (auto it = v.begin(); it != v.end(); ++it) {
    Status s = take(it.key(), it.value());
    if (!s.ok()) return s;
  }
  return ok_status();
}

// Notes that a required key was seen, then reads it.
template <class T, class R>
Status read_required(bool& seen, T& out, R&& r) {
  // The key counts as seen even when its value fails to read, so a bad value is reported by
  // assign's error and never as a missing field.
  seen = true;
  return assign(out, std::forward<R>(r));
}

// Only the first absent key in the list's order is reported.
Status require(std::initializer_list<std::pair<bool, std::string_view>> seen) {
  for (const auto& [present, key] : seen)
    if (!present) return fail(jsonio::missing_field(key));
  return ok_status();
}

}  // namespace

namespace model {

// System falls through to the shared return, so any value outside the three named ones is also
// written as "system".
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

// A theme is accepted by comparing against theme_text of each value, so the words read are exactly
// the words written.
Result<Theme> read_theme(const Value& v) {
  if (!v.is_string()) return fail(jsonio::invalid_type(v, "enum Theme"));
  const std::string& s = v.get_ref<const std::string&>();
  for (Theme t : {Theme::System, Theme::Light, Theme::Dark})
    if (s == theme_text(t)) return t;
  return fail(jsonio::unknown_variant(s, {"system", "light", "dark"}));
}

std::string follow_system() { return "system"; }

// The translation key is the category's name in lower case after a fixed prefix: a name "Images"
// looks up "folder.category.images" in the given language.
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
  // When "language" is absent, the setting follows the system; the other optional fields keep
  // Settings' defaults.
  s.language = model::follow_system();
  bool settle = false, rescan = false, age_out = false;
  Status st = each_member(v, "struct Settings", [&](const std::string& k, const Value& e) -> Status {
    if (k == "settle_seconds") return read_required(settle, s.settle_seconds, jsonio::as_u64(e));
    if (k == "rescan_minutes") return read_required(rescan, s.rescan_minutes, jsonio::as_u64(e));
    if (k == "staging_age_out_days") return read_required(age_out, s.staging_age_out_days, jsonio::as_u64(e));
    if (k == "close_to_tray") return assign(s.close_to_tray, jsonio::as_bool(e));
    if (k == "close_prompted") return assign(s.close_prompted, jsonio::as_bool(e));
    if (k == "theme") return assign(s.theme, model::read_theme(e));
    if (k == "zoom_percent") return assign(s.zoom_percent, jsonio::as_u16(e));
    if (k == "language") return assign(s.language, jsonio::as_string(e));
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  // Only the three numbers are required; theme, zoom, tray and language may be left out.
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
  // The grants and the rating are written only when there is something in them, so a config
  // without them reads and writes back without those keys.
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

// Only settings and rules are required; a missing version keeps Config's default.
Result<Config> Config::from_value(const Value& v) {
  Config c;
  bool has_settings = false, has_rules = false;
  Status st = each_member(v, "struct Config", [&](const std::string& k, const Value& e) -> Status {
    if (k == "version") return assign(c.version, jsonio::as_u32(e));
    if (k == "settings") return read_required(has_settings, c.settings, Settings::read(e));
    if (k == "rules") return read_required(has_rules, c.rules, Rule::list_from_value(e));
    if (k == "pinned") return assign(c.pinned, jsonio::as_string_list(e));
    if (k == "folder_grants") {
      if (!e.is_object()) return fail(jsonio::invalid_type(e, "a map"));
      for (auto it = e.begin(); it != e.end(); ++it) {
        auto b = jsonio::as_string(it.value());
        if (!b.ok()) return fail(b.error());
        // A key can't land twice here, since the parser refuses repeated keys.
        c.folder_grants[it.key()] = *b;
      }
      return ok_status();
    }
    if (k == "rating") return assign(c.rating, RatingLog::read(e));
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

// Every member is optional: an empty object reads as a default RatingLog.
Result<RatingLog> RatingLog::read(const Value& v) {
  RatingLog r;
  Status st = each_member(v, "struct RatingLog", [&](const std::string& k, const Value& e) -> Status {
    if (k == "asked") return assign(r.asked, jsonio::as_list<int64_t>(e, jsonio::as_i64));
    if (k == "versions") return assign(r.versions, jsonio::as_string_list(e));
    if (k == "last_undo") return assign(r.last_undo, jsonio::as_i64(e));
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  return r;
}

// ---- logbook record -------------------------------------------------------

namespace {

// Field numbers in key order; the positional form uses the same order.
enum EntryField : int { kId, kTs, kRule, kKind, kFrom, kTo, kUndone, kRedone, kPurged, kRun, kWhy, kFieldCount };
// The first six fields, id through to, must be present; undone, redone, purged, run and why may be
// left out.
constexpr int kRequiredFields = 6;
constexpr std::string_view kEntryKeys[kFieldCount] = {"id",     "ts",     "rule",   "kind", "from", "to",
                                                       "undone", "redone", "purged", "run",  "why"};

// Gives -1 for a key that names no field, which equals kSkip, so the value of an unknown key is
// walked over rather than refused.
int entry_field(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (kEntryKeys[i] == key) return i;
  }
  return -1;
}

// Fills an entry straight from the parser's events, so a logbook line costs no
// tree. Values of unknown keys are walked over but still held to the strict
// reader's rules (no key twice, no integer past 64 bits, bounded nesting).
class EntryReader {
 public:
  using number_integer_t = jsonio::Value::number_integer_t;
  using number_unsigned_t = jsonio::Value::number_unsigned_t;
  using number_float_t = jsonio::Value::number_float_t;
  using string_t = jsonio::Value::string_t;
  using binary_t = jsonio::Value::binary_t;

  // Public so that from_json can take the entry, or the first refusal, once the parse is over.
  UndoEntry entry;
  std::string error;

  bool null() { return scalar(jsonio::Value(nullptr)); }
  bool boolean(bool b) {
    const int f = field();
    // Only the three flags take a boolean; anywhere else it goes to other, which accepts it only
    // inside a skipped value.
    bool* slot = f == kUndone ? &entry.undone : f == kRedone ? &entry.redone : f == kPurged ? &entry.purged : nullptr;
    if (slot == nullptr) return other(jsonio::Value(b), f);
    *slot = b;
    return true;
  }
  bool number_integer(number_integer_t n) {
    const int f = field();
    if (f == kTs) {
      entry.ts = n;
      return true;
    }
    return other(jsonio::Value(n), f);
  }
  bool number_unsigned(number_unsigned_t n) {
    const int f = field();
    // A timestamp past INT64_MAX cannot be held in ts and is refused as not an i64.
    if (f == kTs && n <= static_cast<number_unsigned_t>(INT64_MAX)) {
      entry.ts = static_cast<int64_t>(n);
      return true;
    }
    if (f == kTs) return refuse(jsonio::invalid_value(jsonio::Value(n), "i64"));
    return other(jsonio::Value(n), f);
  }
  bool number_float(number_float_t x, const string_t& raw) {
    // An integer too large for 64 bits reaches here as a float and is refused; a true float is
    // accepted only inside a skipped value.
    if (auto refused = jsonio::integer_out_of_range(raw)) return refuse(std::move(*refused));
    return other(jsonio::Value(x), field());
  }
  bool string(string_t& s) {
    const int f = field();
    std::string* slot = text_slot(f);
    if (slot == nullptr) return other(jsonio::Value(s), f);
    *slot = std::move(s);
    return true;
  }
  bool binary(binary_t&) { return refuse(jsonio::binary_refused()); }

  // A top-level object is the keyed form; a nested object is fine only as the value of an unknown
  // key or deeper.
  bool start_object(size_t) {
    if (depth_ == 0)
      positional_ = false;
    else if (!container_value(true))
      return false;
    objects_.emplace_back();
    return open();
  }
  bool key(string_t& k) {
    std::unordered_set<std::string>& keys = objects_.back();
    // At the entry's own level, known keys are tracked in the bitmask seen_ and unknown ones in
    // the set; at every deeper level all keys go to that object's set.
    if (depth_ == 1) {
      key_field_ = entry_field(k);
      if (key_field_ >= 0) {
        if (seen_ & (1u << key_field_)) return refuse(jsonio::duplicate_field(k));
        seen_ |= 1u << key_field_;
        return true;
      }
    }
    // A set, so that a line of many keys costs no more than it is long.
    if (!keys.insert(k).second) return refuse(jsonio::duplicate_field(k));
    return true;
  }
  bool end_object() {
    objects_.pop_back();
    return close();
  }
  bool start_array(size_t) {
    if (depth_ == 0)
      positional_ = true;
    else if (!container_value(false))
      return false;
    return open();
  }
  bool end_array() { return close(); }

  // The wording of syntax errors is the general reader's; see `from_json`.
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Equal to entry_field's answer for an unknown key.
  static constexpr int kSkip = -1;  // inside a value this reader does not keep
  static constexpr int kBad = -2;   // no field: a bare value, or past the eleventh element

  int depth_ = 0;
  bool positional_ = false;
  int next_index_ = 0;  // positional form: the next element's field
  int key_field_ = kSkip;
  uint32_t seen_ = 0;
  std::vector<std::unordered_set<std::string>> objects_;  // keys read in each open object

  bool refuse(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  // The field that the value now read belongs to.
  int field() {
    // A bare scalar line such as 5 has no field, so it is refused as not a logbook entry.
    if (depth_ == 0) return kBad;
    if (depth_ > 1) return kSkip;
    if (!positional_) return key_field_;
    // In the positional form each element at depth one takes the next field:
    // ["a",5,"r","k","f","t"] fills id, ts, rule, kind, from and to. A twelfth element gets index
    // 11 and is refused as 12 elements.
    const int f = next_index_++;
    if (f >= kFieldCount) {
      refuse(jsonio::invalid_length(static_cast<size_t>(f) + 1, "at most 11 elements"));
      return kBad;
    }
    // Marking the field seen here lets close check both forms with the same bitmask.
    seen_ |= 1u << f;
    return f;
  }

  std::string* text_slot(int f) {
    switch (f) {
      case kId: return &entry.id;
      case kRule: return &entry.rule;
      case kKind: return &entry.kind;
      case kFrom: return &entry.from;
      case kTo: return &entry.to;
      case kRun: return &entry.run;
      case kWhy: return &entry.why;
      default: return nullptr;
    }
  }

  static std::string_view expected(int f) {
    if (f == kTs) return "i64";
    if (f >= kUndone && f <= kPurged) return "a boolean";
    return "a string";
  }

  bool wrong(const jsonio::Value& found, int f) {
    if (f == kBad) return refuse(jsonio::invalid_type(found, "a logbook entry"));
    return refuse(jsonio::invalid_type(found, expected(f)));
  }

  // A value that no field of its type takes: fine only where it is skipped.
  bool other(const jsonio::Value& found, int f) { return f == kSkip ? true : wrong(found, f); }
  bool scalar(const jsonio::Value& found) { return other(found, field()); }

  bool container_value(bool object) {
    const int f = field();
    if (f == kSkip) return true;
    return wrong(object ? jsonio::Value::object() : jsonio::Value::array(), f);
  }

  bool open() {
    // The nesting cap matches the general reader's, so skipped values are held to the same bound.
    if (static_cast<size_t>(depth_) >= jsonio::kMaxDepth) return refuse(jsonio::too_deep());
    ++depth_;
    return true;
  }

  bool close() {
    // Only the close of the top-level container checks completeness. A positional line of four
    // elements is refused as "4, at least 6"; a keyed line is refused for its first missing key in
    // field order.
    if (--depth_ > 0) return true;
    if (positional_ && next_index_ < kRequiredFields) {
      return refuse(jsonio::invalid_length(static_cast<size_t>(next_index_), "at least 6 elements"));
    }
    for (int f = 0; f < kRequiredFields; ++f) {
      if (!(seen_ & (1u << f))) return refuse(jsonio::missing_field(kEntryKeys[f]));
    }
    return true;
  }
};

}  // namespace

// The flags are always written, and run and why only when not empty: the same form append_json
// writes.
jsonio::Value UndoEntry::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  v["id"] = id;
  v["ts"] = ts;
  v["rule"] = rule;
  v["kind"] = kind;
  v["from"] = from;
  v["to"] = to;
  v["undone"] = undone;
  v["redone"] = redone;
  v["purged"] = purged;
  if (!run.empty()) v["run"] = run;
  if (!why.empty()) v["why"] = why;
  return v;
}

namespace {

void put_text(std::string& out, std::string_view s) {
  out += '"';
  append_json_chars(out, s);
  out += '"';
}

// The ASCII test comes first as the cheaper check; only text with high bytes is checked as UTF-8.
bool utf8_text(std::string_view s) { return unicode::is_ascii(s) || unicode::is_valid_utf8(s); }

}  // namespace

// Written here directly because logbooks are long: every pass appends each
// entry, and every rewrite and every Logbook list writes each one. Runs of
// plain characters are copied whole.
namespace {

// Whether eight bytes may hold a quote, a backslash or a control character:
// exact about "none", while a "maybe" is sorted out byte by byte.
bool may_need_escapes(const char* p) {
  // A byte of w equal to c makes the matching byte of x zero; subtracting 0x01 from a zero byte
  // borrows and sets its high bit, which ~x keeps. For '"' (0x22): 0x22^0x22 = 0, 0x00-0x01 =
  // 0xFF, giving 0x80. For 'a' (0x61): 0x43-0x01 = 0x42, high bit clear. The third term flags
  // bytes below 0x20; ~w keeps UTF-8 bytes at 0x80 and above from being flagged.
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  uint64_t w;
  // memcpy reads the eight bytes whatever their alignment; the byte order does not change whether
  // any byte matches.
  std::memcpy(&w, p, 8);
  const auto has = [&](unsigned char c) {
    const uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
  };
  return (has('"') | has('\\') | ((w - kOnes * 0x20) & ~w & kHighs)) != 0;
}

}  // namespace

void append_json_chars(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // A path is mostly plain characters: they are passed over eight at a time.
    while (s.size() - i >= 8 && !may_need_escapes(s.data() + i)) i += 8;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The plain bytes before this one are copied in one append before its escape is written.
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // Copies the run of plain bytes left after the last escape.
  out.append(s.data() + plain, s.size() - plain);
}

// The view holds string_views into e, so e must outlive it.
UndoEntryView::UndoEntryView(const UndoEntry& e)
    : id(e.id),
      ts(e.ts),
      rule(e.rule),
      kind(e.kind),
      from(e.from),
      to(e.to),
      undone(e.undone),
      redone(e.redone),
      purged(e.purged),
      run(e.run),
      why(e.why) {}

UndoEntry UndoEntryView::entry() const {
  return UndoEntry{std::string(id),   ts,     std::string(rule), std::string(kind), std::string(from),
                   std::string(to),   undone, redone,            purged,            std::string(run),
                   std::string(why)};
}

// All the texts are checked before anything is written, so a line comes out whole from one writer
// or the other.
void UndoEntryView::append_json(std::string& out) const {
  // A text that is not UTF-8 takes the general writer, which replaces the
  // bad bytes; the form is the same.
  for (const std::string_view s : {id, rule, kind, from, to, run, why}) {
    if (!utf8_text(s)) {
      out += jsonio::compact(entry().to_json());
      return;
    }
  }
  out += "{\"id\":";
  put_text(out, id);
  out += ",\"ts\":";
  char digits[24];
  // 24 bytes hold any int64 in decimal: at most 19 digits and a sign.
  out.append(digits, std::to_chars(digits, digits + sizeof digits, ts).ptr);
  out += ",\"rule\":";
  put_text(out, rule);
  out += ",\"kind\":";
  put_text(out, kind);
  out += ",\"from\":";
  put_text(out, from);
  out += ",\"to\":";
  put_text(out, to);
  out += undone ? ",\"undone\":true" : ",\"undone\":false";
  out += redone ? ",\"redone\":true" : ",\"redone\":false";
  out += purged ? ",\"purged\":true" : ",\"purged\":false";
  if (!run.empty()) {
    out += ",\"run\":";
    put_text(out, run);
  }
  if (!why.empty()) {
    out += ",\"why\":";
    put_text(out, why);
  }
  out += '}';
}

std::string UndoEntry::serialize() const {
  std::string out;
  // The reserve is a size hint for the fixed keys plus the texts; escapes can make the line
  // longer, and the string then grows.
  out.reserve(96 + id.size() + rule.size() + kind.size() + from.size() + to.size() + run.size() + why.size());
  UndoEntryView(*this).append_json(out);
  return out;
}

Result<UndoEntry> UndoEntry::from_json(std::string_view line) {
  EntryReader reader;
  // The last argument asks for strict parsing: the whole line must be one value, with no text
  // after it.
  const bool ok = jsonio::Value::sax_parse(line.data(), line.data() + line.size(), &reader,
                                          nlohmann::detail::input_format_t::json, true);
  if (ok) return std::move(reader.entry);
  if (!reader.error.empty()) return fail(reader.error);
  // Parsing the line again with the general reader gives a syntax error its usual wording;
  // "invalid JSON" covers the case where that parse succeeds.
  Result<jsonio::Value> syntax = jsonio::parse(line);
  return fail(syntax.ok() ? std::string("invalid JSON") : syntax.error());
}

}  // namespace drawlyne
