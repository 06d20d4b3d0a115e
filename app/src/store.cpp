#include "app/src/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "app/src/i18n.h"
#include "app/src/presets.h"
#include "rules/unicode.h"

namespace drawlyne::store {

namespace fs = std::filesystem;
using jsonio::Value;

namespace {

void diagnose(const std::string& line) { std::fprintf(stderr, "drawlyne: %s\n", line.c_str()); }

constexpr files::TempName kTempName{"", ".tmp-"};

enum class ReadOutcome { Read, Missing, Unreadable };

ReadOutcome read_bytes(const fs::path& path, std::string& out, int& err) {
  err = files::read_capped(path, kMaxConfigBytes, &out);
  if (err == 0) return ReadOutcome::Read;
  return err == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
}

// "config.json.unreadable", or the first free numbered name after it when an
// earlier copy is there: an earlier copy may be the only one of older rules.
constexpr int kMaxAsideCopies = 1000;

fs::path aside_name(const fs::path& path, int n) {
  fs::path p = path;
  p += ".unreadable";
  if (n > 0) p += "." + std::to_string(n);
  return p;
}

// The first aside name that `take` (giving 0 or an error number) makes
// without replacing anything; a name already there is passed over, and any
// other failure ends the search.
template <class Take>
std::optional<fs::path> first_free_aside(const fs::path& path, Take take) {
  for (int n = 0; n < kMaxAsideCopies; ++n) {
    fs::path aside = aside_name(path, n);
    const int err = take(aside);
    if (err == 0) return aside;
    if (err != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Copies the bytes we read to a new aside file, never replacing one.
bool copy_aside(const fs::path& path, std::string_view bytes) {
  int fd = -1;
  const std::optional<fs::path> aside = first_free_aside(path, [&](const fs::path& name) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? errno : 0;
  });
  if (!aside) return false;
  bool ok = files::write_all(files::real_io(), fd, bytes) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(aside->c_str());
  if (ok) files::sync_folder(path.parent_path());
  return ok;
}

// A file we cannot read is moved aside whole instead: that needs no read access.
bool move_aside(const fs::path& path) {
  // link() never replaces an existing name, unlike rename().
  const std::optional<fs::path> aside = first_free_aside(
      path, [&](const fs::path& name) { return ::link(path.c_str(), name.c_str()) == 0 ? 0 : errno; });
  if (!aside) return false;
  ::unlink(path.c_str());
  files::sync_folder(path.parent_path());
  return true;
}

// The JSON reader would skip a byte-order mark; a configuration file must not
// start with one, so such a file is repaired like any text that does not parse.
bool starts_with_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

// What can be saved from a text whose configuration did not read: the
// recipes that were on, the pinned paths and the grants.
Config salvage(std::string_view text) {
  Config c = fresh();
  // Read as plain JSON, more leniently than a configuration: a key given
  // twice keeps its last value and an oversized number becomes a fraction,
  // so one such slip does not cost the pinned paths and grants as well.
  if (starts_with_bom(text)) return c;
  const Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_object()) return c;
  if (auto it = v.find("pinned"); it != v.end() && it->is_array())
    for (const Value& e : *it)
      if (e.is_string()) c.pinned.push_back(e.get<std::string>());
  if (auto it = v.find("folder_grants"); it != v.end() && it->is_object())
    for (auto g = it->begin(); g != it->end(); ++g)
      if (g->is_string()) c.folder_grants[g.key()] = g->get<std::string>();
  if (auto it = v.find("rules"); it != v.end() && it->is_array()) {
    std::set<std::string> on;
    for (const Value& r : *it) {
      if (!r.is_object()) continue;
      auto id = r.find("id");
      auto enabled = r.find("enabled");
      if (id != r.end() && id->is_string() && enabled != r.end() && *enabled == Value(true))
        on.insert(id->get<std::string>());
    }
    for (Rule& rule : c.rules)
      if (on.count(rule.id)) rule.enabled = true;
  }
  return c;
}

// Versions 0 and 1 carried other shipped recipes: rebuild them, keeping what
// the user chose for each (on or off, its age) and the user's own rules.
void rebuild_recipes(Config& c) {
  const std::vector<Rule>& old = c.rules;
  std::vector<Rule> rules = presets::default_rules();
  for (Rule& recipe : rules) {
    const Rule* read = Rule::find(old, recipe.id);
    if (read == nullptr) continue;
    recipe.enabled = read->enabled;
    if (read->conditions.older_than_days) recipe.conditions.older_than_days = read->conditions.older_than_days;
  }
  const Rule* by_type = Rule::find(old, "file-by-type");
  if (by_type != nullptr && by_type->enabled) {
    for (Rule& recipe : rules) {
      if (recipe.id != "clean-downloads") continue;
      recipe.enabled = true;
      const Rule* clean = Rule::find(old, "clean-downloads");
      if (clean == nullptr || !clean->enabled) recipe.conditions.older_than_days.reset();
    }
  }
  for (const Rule& r : old)
    if (!r.preset && Rule::find(rules, r.id) == nullptr) rules.push_back(r);
  c.rules = std::move(rules);
  c.version = 2;
}

void upgrade(Config& c) {
  if (c.version >= Config::kCurrentVersion) return;
  if (c.version <= 1) rebuild_recipes(c);
  const std::string current = i18n::t_in("en", "recipe.sort_my_folder.name");
  for (Rule& r : c.rules)
    if (r.id == "sort-my-folder" && r.name == "Sort my folder") r.name = current;
  c.version = Config::kCurrentVersion;
}

}  // namespace

Config fresh() {
  Config c;
  c.version = Config::kCurrentVersion;
  c.rules = presets::default_rules();
  return c;
}

Status save(const fs::path& path, const Config& config) { return save(path, config, files::real_io()); }

Status save(const fs::path& link_or_path, const Config& config, SaveIo& io) {
  // A config.json that is a link to a file elsewhere stays a link: the file it
  // names is the one replaced, and its folder is the one made.
  const fs::path folder = files::through_link(link_or_path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error(ec.value()));
  }
  return files::replace(link_or_path, config.to_pretty(), kTempName, io);
}

Loaded load_or_create(const fs::path& path) {
  std::string bytes;
  int err = 0;
  Config config;
  bool may_write = true;
  // A save cut short by a crash leaves its temporary file; the old
  // configuration was never touched, so the leftover is only clutter.
  files::remove_stale_temps(path, kTempName);
  switch (read_bytes(path, bytes, err)) {
    case ReadOutcome::Missing:
      config = fresh();
      break;
    case ReadOutcome::Unreadable:
      // Nothing of it can be salvaged, but it must not be lost either. A
      // pipe, device or oversized file is not read at all, and goes aside
      // as it is, like a file without read permission.
      config = fresh();
      may_write = move_aside(path);
      if (!may_write) {
        diagnose("cannot read " + path.string() + ": " + files::read_error(err) + "; leaving it untouched");
      }
      break;
    case ReadOutcome::Read: {
      Result<Config> read = !unicode::is_valid_utf8(bytes) ? Result<Config>(fail("not UTF-8"))
                            : starts_with_bom(bytes)           ? Result<Config>(fail("byte-order mark"))
                                                               : Config::from_json(bytes);
      if (read.ok()) {
        config = std::move(read).value();
        upgrade(config);
        break;
      }
      may_write = copy_aside(path, bytes);
      if (!may_write) diagnose("cannot keep a copy of the unreadable " + path.string() + "; leaving it untouched");
      config = salvage(bytes);
      break;
    }
  }
  if (may_write) {
    Status saved = save(path, config);
    if (!saved.ok()) diagnose("cannot write " + path.string() + ": " + saved.error());
  }
  return Loaded{std::move(config), !may_write};
}

}  // namespace drawlyne::store
