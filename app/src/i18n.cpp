#include "app/src/i18n.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "rules/jsonio.h"
#include "rules/unicode.h"

namespace drawlyne::i18n {

namespace {

constexpr std::string_view kSystem = "system";
constexpr std::string_view kSortMyFolder = "recipe.sort_my_folder.name";

// U+2066 LEFT-TO-RIGHT ISOLATE, U+2068 FIRST STRONG ISOLATE and U+2069 POP
// DIRECTIONAL ISOLATE, in UTF-8.
constexpr std::string_view kLeftToRightIsolate = "\xE2\x81\xA6";
constexpr std::string_view kFirstStrongIsolate = "\xE2\x81\xA8";
constexpr std::string_view kPopIsolate = "\xE2\x81\xA9";

// Whether the text holds an isolate initiator (U+2066 LRI, U+2067 RLI or
// U+2068 FSI), as every text composed from isolated values does.
bool holds_isolate(std::string_view text) {
  for (size_t at = text.find("\xE2\x81"); at != std::string_view::npos; at = text.find("\xE2\x81", at + 1)) {
    if (at + 2 >= text.size()) break;
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if (third >= 0xA6 && third <= 0xA8) return true;
  }
  return false;
}

std::string isolated(std::string_view opening, std::string_view value) {
  if (value.empty() || holds_isolate(value)) return std::string(value);
  std::string out;
  out.reserve(value.size() + opening.size() + kPopIsolate.size());
  out.append(opening).append(value).append(kPopIsolate);
  return out;
}

Values isolated_values(const Values& values) {
  Values out;
  out.reserve(values.size());
  for (const auto& [name, value] : values) out.emplace_back(name, isolate(value));
  return out;
}

// The language choice exactly as last stored; `choice()` checks it on the way out.
struct Choice {
  std::shared_mutex lock;  // guards `value`
  std::string value;
};

Choice& CHOICE() {
  static Choice c;
  return c;
}

// English names of the shipped recipes mapped to their keys.
using NameIndex = std::unordered_map<std::string, std::string, tables::Hash, std::equal_to<>>;

const NameIndex& recipe_names() {
  static const NameIndex index = [] {
    NameIndex out;
    const tables::Tables& all = tables::TABLES();
    auto en = all.find("en");
    if (en == all.end()) return out;
    constexpr std::string_view prefix = "recipe.", suffix = ".name";
    for (const auto& [key, text] : en->second) {
      std::string_view k = key;
      if (k.size() <= prefix.size() + suffix.size() || !k.starts_with(prefix) || !k.ends_with(suffix)) continue;
      // Two recipes with one English name would be a table fault; the lower key wins so
      // the answer never depends on hash order.
      auto [it, fresh] = out.emplace(text, key);
      if (!fresh && key < it->second) it->second = key;
    }
    return out;
  }();
  return index;
}

}  // namespace

// -- language choice ------------------------------------------------------------

bool is_choice(std::string_view value) {
  return value == "en" || value == "ar" || value == "es" || value == "fr" || value == kSystem;
}

void set_choice(std::string_view value) {
  Choice& c = CHOICE();
  std::unique_lock guard(c.lock);
  c.value.assign(value);
}

std::string choice() {
  std::string value;
  {
    Choice& c = CHOICE();
    std::shared_lock guard(c.lock);
    value = c.value;
  }
  if (!is_choice(value)) return std::string(kSystem);
  return value;
}

std::string_view resolve(std::string_view choice, std::optional<std::string_view> locale) {
  if (choice.empty()) return "en";
  std::string text;
  if (choice == kSystem) {
    std::string_view loc = locale ? *locale : std::string_view("en");
    text = unicode::ascii_lower(loc.substr(0, loc.find_first_of("_-")));
  } else {
    text.assign(choice);
  }
  for (std::string_view code : {std::string_view("ar"), std::string_view("es"), std::string_view("fr")})
    if (text == code) return code;
  return "en";
}

std::optional<std::string> system_locale() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) continue;
    std::string_view value = raw;
    if (std::string_view(name) == "LANGUAGE") value = value.substr(0, value.find(':'));  // a preference list
    value = value.substr(0, value.find_first_of(".@"));              // codeset and modifier
    if (value.empty()) continue;
    if (value == "C" || value == "POSIX") return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string_view system_language() {
  std::optional<std::string> locale = system_locale();
  return resolve(kSystem, locale ? std::optional<std::string_view>(*locale) : std::nullopt);
}

std::string_view interface_language() {
  std::string c = choice();
  if (c == kSystem) return system_language();
  return resolve(c, std::nullopt);
}

// -- lookup -----------------------------------------------------------------------

std::string t_in(std::string_view code, std::string_view key) { return tables::text_in(tables::TABLES(), code, key); }

std::string t(std::string_view key) { return t_in(interface_language(), key); }

std::string fill(std::string_view templ, const Values& values) {
  std::string out;
  out.reserve(templ.size());
  size_t pos = 0;
  while (pos < templ.size()) {
    size_t open = templ.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(templ.substr(pos));
      break;
    }
    out.append(templ.substr(pos, open - pos));
    if (!values.empty()) {
      size_t close = templ.find('}', open + 1);
      if (close != std::string_view::npos) {
        std::string_view name = templ.substr(open + 1, close - open - 1);
        const std::string* value = nullptr;
        for (const auto& [n, v] : values)
          if (n == name) {
            value = &v;
            break;
          }
        if (value != nullptr) {
          out.append(*value);
          pos = close + 1;
          continue;
        }
      }
    }
    // Not a placeholder we can fill: keep the brace and read on right after it.
    out.push_back('{');
    pos = open + 1;
  }
  return out;
}

bool right_to_left(std::string_view code) { return code == "ar"; }

std::string isolate(std::string_view value) { return isolated(kFirstStrongIsolate, value); }

std::string isolate_ltr(std::string_view value) { return isolated(kLeftToRightIsolate, value); }

std::string without_isolates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xE2\x81") == 0 && i + 2 < text.size()) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0xA6 && third <= 0xA9) {
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string tv(std::string_view key, const Values& values) { return fill(t(key), isolated_values(values)); }

std::string_view plural_category(std::string_view code, uint64_t n) {
  if (code == "fr") return n <= 1 ? "one" : "other";
  if (code == "ar") {
    if (n == 0) return "zero";
    if (n == 1) return "one";
    if (n == 2) return "two";
    uint64_t r = n % 100;
    if (r >= 3 && r <= 10) return "few";
    if (r >= 11) return "many";
    return "other";
  }
  return n == 1 ? "one" : "other";
}

std::string tp(std::string_view key, uint64_t n, const Values& values) {
  std::string_view code = interface_language();
  const tables::Tables& all = tables::TABLES();
  Values with_n;
  with_n.reserve(values.size() + 1);
  with_n.emplace_back("n", std::to_string(n));
  with_n.insert(with_n.end(), values.begin(), values.end());
  return fill(tables::text_in(all, code, tables::plural_key(all, code, key, n)), isolated_values(with_n));
}

namespace {

// Spanish writes "e" for "y" before a word that starts with the sound /i/: "i" or
// "hi", but not "hia" or "hie", where the sound is /j/. The window's list
// formatter does the same, so the two sides join a list alike.
bool spanish_and_turns_to_e(std::string_view next) {
  auto is = [&](size_t at, std::string_view letters) { return at < next.size() && letters.find(next[at]) != std::string_view::npos; };
  if (is(0, "iI")) return true;
  return is(0, "hH") && is(1, "iI") && !is(2, "aeAE");
}

}  // namespace

std::string and_list(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string_view code = interface_language();
  if (items.size() == 1) return isolate(items.front());
  std::string joiner = t_in(code, "list.and");
  // Arabic joins every item with its "and", as the window's list formatter does
  // («أ» و«ب» و«ج»); the other languages put commas between all but the last two.
  const bool and_throughout = right_to_left(code);
  std::string head = isolate(items.front());
  for (size_t i = 1; i < items.size(); ++i) {
    std::string item = isolate(items[i]);
    const bool last = i + 1 == items.size();
    if (!last && !and_throughout) {
      head += ", " + item;
      continue;
    }
    std::string templ = joiner;
    if (code == "es" && spanish_and_turns_to_e(items[i])) {
      if (size_t at = templ.find(" y {last}"); at != std::string::npos) templ.replace(at, 2, " e");
    }
    // The head is a run of isolated values, not one value: placed as it stands,
    // so each item keeps its place in a right-to-left sentence.
    head = fill(templ, {{"items", head}, {"last", item}});
  }
  return head;
}

std::string recipe_name(std::string_view stored_name) {
  const NameIndex& names = recipe_names();
  if (auto it = names.find(stored_name); it != names.end()) return t(it->second);
  std::string numbered = t_in("en", kSortMyFolder) + " ";
  if (stored_name.starts_with(numbered) && unicode::all_ascii_digits(stored_name.substr(numbered.size())))
    return t(kSortMyFolder) + " " + std::string(stored_name.substr(numbered.size()));
  return std::string(stored_name);
}

// -- the tables themselves --------------------------------------------------------

namespace tables {

Result<Table> parse(std::string_view code, std::string_view text) {
  auto refuse = [&](const std::string& why) {
    return fail("src/i18n/" + std::string(code) + ".json is not a flat table: " + why);
  };
  Result<jsonio::Value> root = jsonio::parse(text);
  if (!root.ok()) return refuse(root.error());
  if (!root->is_object()) return refuse(jsonio::invalid_type(*root, "a map"));
  Table table;
  table.reserve(root->size());
  for (auto& [key, value] : root->items()) {
    if (!value.is_string()) return refuse(jsonio::invalid_type(value, "a string") + " at key `" + key + "`");
    table.emplace(key, value.get<std::string>());
  }
  return table;
}

Tables build(std::span<const Source> sources) {
  Tables out;
  for (const Source& s : sources) {
    Result<Table> table = parse(s.code, s.text);
    if (!table.ok()) {
      // The tables are part of the program; a broken one is a build fault, not a user error.
      std::fprintf(stderr, "drawlyne: %s\n", table.error().c_str());
      std::fflush(stderr);
      std::abort();
    }
    out.emplace(std::string(s.code), std::move(table).value());
  }
  return out;
}

const Tables& TABLES() {
  static const Tables tables = build(embedded());
  return tables;
}

std::string text_in(const Tables& tables, std::string_view code, std::string_view key) {
  if (auto lang = tables.find(code); lang != tables.end())
    if (auto it = lang->second.find(key); it != lang->second.end()) return it->second;
  if (auto en = tables.find(std::string_view("en")); en != tables.end())
    if (auto it = en->second.find(key); it != en->second.end()) return it->second;
  return std::string(key);
}

std::string plural_key(const Tables& tables, std::string_view code, std::string_view key, uint64_t n) {
  std::string form = std::string(key) + "." + std::string(plural_category(code, n));
  if (auto lang = tables.find(code); lang != tables.end() && lang->second.contains(form)) return form;
  return std::string(key) + ".other";
}

}  // namespace tables

}  // namespace drawlyne::i18n
