// The logbook, staging and pin commands: the Logbook and Staging tabs' data,
// taking actions back, and the paths that passes leave alone.

#include <sys/stat.h>

#include <algorithm>

#include "app/src/appcore.h"
#include "app/src/handlers.h"
#include "app/src/undo.h"

namespace drawlyne::commands {
namespace {

namespace fs = std::filesystem;

/// The Logbook tab shows this many of the newest entries.
constexpr size_t kLogShown = 20000;

/// The entries as a JSON list, written line by line as the logbook holds
/// them: a long list never becomes a tree of values first.
template <class It>
Answer entry_list(It begin, It end) {
  std::string out = "[";
  for (It it = begin; it != end; ++it) {
    if (it != begin) out += ',';
    out += it->serialize();
  }
  out += ']';
  return Answer{true, std::move(out)};
}

std::string label_of(const AppCore& core, const fs::path& path) {
  return core.folders().label(path).value_or(paths::text_of(path));
}

bool something_at(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

enum class Way { undo, redo };

/// Undo or redo of one logged action; answers the label of where the file went.
Answer take_back(Call& c, Way way) {
  AppCore& core = c.core();
  AppCore::InFlight flight(core);
  Result<fs::path> placed = core.take_back(c.text("id"), way == Way::undo);
  if (!placed) return Answer::error(placed.error());
  return Answer::value(label_of(core, *placed));
}

}  // namespace

Answer get_undo_log(Call& c) {
  const std::vector<UndoEntry> log = undo::read_log(c.core().log_path());
  const size_t shown = std::min(log.size(), kLogShown);
  return entry_list(log.rbegin(), log.rbegin() + static_cast<std::ptrdiff_t>(shown));
}

Answer undo_action(Call& c) { return take_back(c, Way::undo); }

Answer redo_action(Call& c) { return take_back(c, Way::redo); }

Answer reveal_entry(Call& c) {
  const std::string path = c.text("path");
  // Only a path the logbook names can be shown: the pages cannot make the
  // file manager open anything else.
  const std::vector<UndoEntry> log = undo::read_log(c.core().log_path());
  if (std::none_of(log.begin(), log.end(), [&](const UndoEntry& e) { return e.from == path || e.to == path; })) {
    return refuse("refuse.no_such_action");
  }
  if (!something_at(path)) return refuse("logbook.reveal_gone");
  return answer(c.shell().reveal(path));
}

Answer get_staging(Call& c) {
  const std::vector<UndoEntry> staged = undo::list_staging(c.core().log_path());
  return entry_list(staged.begin(), staged.end());
}

Answer purge_staging(Call& c) {
  const std::vector<std::string> ids = c.texts("ids");
  AppCore& core = c.core();
  AppCore::InFlight flight(core);
  Result<uint64_t> purged = undo::purge(core.log_path(), ids);
  return purged ? Answer::value(*purged) : Answer::error(purged.error());
}

Answer get_pinned(Call& c) {
  AppCore& core = c.core();
  return Answer::value(core.with_config([&](const Config& config) {
    jsonio::Value list = jsonio::Value::array();
    for (const std::string& pin : config.pinned) {
      jsonio::Value item = jsonio::Value::object();
      item["path"] = pin;
      item["label"] = label_of(core, pin);
      item["exists"] = something_at(pin);
      list.push_back(std::move(item));
    }
    return list;
  }));
}

Answer unpin(Call& c) {
  const std::string path = c.text("path");
  AppCore& core = c.core();
  auto hold = core.lock_config();
  std::erase_if(core.config_locked().pinned, [&](const std::string& p) { return AppCore::same_pin(p, path); });
  return answer(core.save_locked());
}

}  // namespace drawlyne::commands
