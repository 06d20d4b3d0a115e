// The logbook, staging and pin commands: the Logbook and Staging tabs' data,
// taking actions back, and the paths that passes leave alone.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "app/src/appcore.h"
#include "app/src/grants.h"
#include "app/src/handlers.h"
#include "app/src/undo.h"
#include "rules/unicode.h"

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

/// Pins are the same when they differ at most in the case of A to Z.
bool same_pin(std::string_view a, std::string_view b) { return unicode::ascii_iequals(a, b); }

std::string label_of(const AppCore& core, const fs::path& path) {
  return core.folders().label(path).value_or(paths::text_of(path));
}

bool something_at(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

enum class Way { undo, redo };

/// Undo or redo of one logged action, then the pin that follows from it.
///
/// The configuration stays locked from before the move until the pin is
/// stored: a pass that ran in between would find the restored file unpinned
/// and move it away again. The grants and the logbook are locked inside,
/// after it, as everywhere.
Answer take_back(Call& c, Way way) {
  const std::string id = c.text("id");
  AppCore& core = c.core();
  AppCore::InFlight flight(core);
  auto hold = core.lock_config();
  core.recover_locked();
  // The entry as the action found it, when it found one.
  UndoEntry entry;
  auto act = [&](const Coverage* coverage) -> Result<std::string> {
    undo::Check check = [&](const UndoEntry& found) -> std::optional<std::string> {
      entry = found;
      if (coverage == nullptr) return std::nullopt;
      return grants::folder_refusal(*coverage, {found.from, found.to});
    };
    return way == Way::undo ? undo::undo_entry(core.log_path(), id, {}, check)
                            : undo::redo_entry(core.log_path(), id, {}, check);
  };
  Grants& grants = core.grants();
  Result<std::string> placed = !grants.sandboxed() ? act(nullptr) : grants.with_access([&](const Coverage& coverage) {
    return act(&coverage);
  });
  // A failed undo or redo leaves the file where the logbook says it is, so
  // the pins stay as they are too.
  if (!placed) return Answer::error(placed.error());

  const fs::path where(*placed);
  Config& config = core.config_locked();
  if (way == Way::undo) {
    const std::string pin = paths::text_of(where);
    if (std::none_of(config.pinned.begin(), config.pinned.end(),
                     [&](const std::string& p) { return same_pin(p, pin); })) {
      config.pinned.push_back(pin);
    }
    config.rating.last_undo =
        std::chrono::duration_cast<std::chrono::seconds>(core.now().time_since_epoch()).count();
  } else {
    std::erase_if(config.pinned, [&](const std::string& p) { return same_pin(p, entry.from); });
  }
  // Not saved, the undo still stands: the pin is kept in memory for the next save.
  if (Status saved = core.save_locked(); !saved) return Answer::error(saved.error());
  hold.unlock();
  return Answer::value(label_of(core, where));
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
  std::erase_if(core.config_locked().pinned, [&](const std::string& p) { return same_pin(p, path); });
  return answer(core.save_locked());
}

}  // namespace drawlyne::commands
