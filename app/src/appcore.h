#pragma once
// The one application object: it owns the configuration, the folder grants,
// the data folder's paths and the pill's state, and every run of rules goes
// through it. The shell, the commands, the tray and the watcher share it.
//
// Locks, always taken in this order: the configuration, then the journal
// (held by a pass from its start until its entries are in the logbook), then
// the grants (inside `Grants::with_access`), then the logbook
// (`undo::lock_log`). The
// pill slot, the set of announced folders, the causes told and the re-run
// state are each taken alone, never while the configuration is held.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/src/announce.h"
#include "app/src/engine.h"
#include "app/src/grants.h"
#include "app/src/model.h"
#include "app/src/paths.h"
#include "app/src/shell.h"
#include "app/src/store.h"
#include "app/src/undo.h"
#include "app/src/watcher.h"
#include "rules/jsonio.h"
#include "rules/result.h"

namespace drawlyne {

/// What every command that runs rules answers.
struct RunReport {
  UndoEntries entries;
  std::vector<std::string> missing;
  std::vector<Skip> skipped;
  /// Where the record of the pass's actions could not all be kept, what the
  /// window says of it (`announce::record_sentence`), and how many of the
  /// entries are not in the Logbook yet.
  std::string record;
  uint64_t unlogged = 0;

  /// The moves, unreachable folders, skips and record of a pass; its wake is dropped.
  static RunReport of(PassResult result);
  /// {"entries":[…],"missing":[…],"skipped":[…]}, then "record" and
  /// "unlogged" only where the record could not all be kept.
  jsonio::Value to_json() const;
  /// `to_json` as compact text, written directly: a pass over a large folder
  /// answers with a long list, which never becomes a tree of values first.
  std::string serialize() const;
};

/// Settings for tests; the product uses the defaults.
struct CoreOptions {
  /// The wall clock of passes and of the re-run's due times.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  /// How long a notice stays up.
  std::chrono::milliseconds pill_hide{8000};
  /// The longest single sleep of the re-run thread; it looks at the clock
  /// again after each.
  std::chrono::milliseconds rerun_step{std::chrono::seconds(30)};
  /// What every listing, status and move of a pass goes through.
  moves::Disk* disk = &moves::real_disk();
  /// What a pass's entries are appended to the logbook through.
  files::Io* log_io = &files::real_io();
};

/// The time the re-run after a pass that found a file due at `due` should
/// start, seen at `now`: one second after the due time, or one second from
/// now when that has passed.
Clock::time_point rerun_at(Clock::time_point due, Clock::time_point now);

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  /// Loads "config.json" of the data folder (never failing: see
  /// `store::load_or_create`), applies its language and opens its grants.
  /// Nothing is written to disk here.
  static std::shared_ptr<AppCore> create(Folders folders, const std::filesystem::path& data_dir,
                                         CoreOptions options = {});
  /// Stops and joins the threads it started.
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  const Folders& folders() const { return folders_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& log_path() const { return log_path_; }
  const std::filesystem::path& staging_dir() const { return staging_dir_; }
  /// Where moves across file systems keep their records while under way.
  const std::filesystem::path& moves_in_flight() const { return moves_in_flight_; }
  /// Where a pass writes each action before it takes it (`journal`).
  const std::filesystem::path& journal_path() const { return journal_path_; }
  Grants& grants() { return grants_; }
  Clock::time_point now() const { return options_.now(); }

  /// The configuration lock as `lock_config` and `with_config` hold it. The
  /// two close settings are copied out for `close_settings` whenever it is
  /// let go, so whatever changed them under it, they are read in step.
  class [[nodiscard]] ConfigLock {
   public:
    explicit ConfigLock(AppCore& core) : core_(core), hold_(core.config_mu_) {}
    ~ConfigLock() {
      if (hold_.owns_lock()) core_.publish_close_settings();
    }
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;
    void lock() { hold_.lock(); }
    void unlock() {
      core_.publish_close_settings();
      hold_.unlock();
    }

   private:
    AppCore& core_;
    std::unique_lock<std::mutex> hold_;
  };

  /// Runs the work on the configuration with the configuration lock held.
  template <class Work>
  decltype(auto) with_config(Work&& work) {
    ConfigLock hold(*this);
    return std::forward<Work>(work)(config_);
  }
  /// The lock itself, for work that must hold it across more than one call
  /// (an undo keeps it from before the move until the pin is stored).
  ConfigLock lock_config() { return ConfigLock(*this); }
  Config& config_locked() { return config_; }

  /// `Settings.close_prompted` and `Settings.close_to_tray` as last written,
  /// without the configuration lock: closing the window never waits for a
  /// pass, which holds that lock for as long as it runs.
  struct CloseSettings {
    bool prompted = false;
    bool to_tray = true;
  };
  CloseSettings close_settings() const {
    const uint8_t both = close_settings_.load();
    return {(both & kClosePrompted) != 0, (both & kCloseToTray) != 0};
  }

  /// Writes the configuration to "config.json" under the configuration lock.
  /// Refuses when the file found at start-up could neither be read nor set
  /// aside, so that nothing ever replaces it.
  Status save();
  /// `save` for a caller that already holds the configuration lock.
  Status save_locked();

  /// The application handle: set once, before the object is registered and
  /// the watcher starts; later calls change nothing.
  void set_handle(std::shared_ptr<Shell> shell);
  std::shared_ptr<Shell> handle() const;
  /// Called when the shell's registry holds this object; only then does an
  /// announcement start the timer that hides the pill.
  void mark_registered() { registered_ = true; }
  bool registered() const { return registered_; }

  // -- runs --------------------------------------------------------------------
  /// One full pass of the enabled watching rules in list order, the new
  /// entries appended to the logbook. No file is touched whose record cannot
  /// be kept: the pass stops before it, and entries the logbook cannot take
  /// wait in the journal for a later pass; the result's `record` says so,
  /// and standard error says it once for each cause.
  PassResult run_enabled();
  /// `run_enabled`, announced, and the re-run armed when a file is settling.
  RunReport run_enabled_armed();
  /// One rule by id, whatever its switch and mode; never announced. Entries
  /// the logbook cannot take are in the report with the others, which says
  /// how many are not in the Logbook and why (`RunReport::record`).
  Result<RunReport> run_one(std::string_view id);
  /// What the rule as given would do; nothing is touched or logged.
  Result<RunReport> preview(const Rule& rule);
  /// One rule through the engine, inside the folder grants when sandboxed.
  PassResult run_rule(const Rule& rule, const PassContext& ctx);
  /// Puts right what an earlier pass left unfinished when its process ended
  /// (or, in this process, what it could not log): first the moves across
  /// file systems cut short in flight (`moves::recover_in_flight`), then the
  /// logbook, which gets a line for every action of the journal that happened
  /// without one, and its mark for every undo or redo that happened without
  /// it, pin included (`journal::recover`); inside the folder grants when
  /// sandboxed: those whose folders are not covered wait. The caller holds
  /// the configuration lock, so no move of this process is under way. Every
  /// real pass and every undo and redo does this first, the first pass after
  /// start-up (on the watcher's thread) included; with nothing left it costs
  /// a look at an empty folder and at an empty journal. What a rewrite of the
  /// journal cut short left beside it goes at the first call. Answers why the
  /// record could not be put right (the cause as the user reads it), or
  /// nothing: then no file may be touched, since its record could not reach
  /// the logbook either.
  std::string recover_locked();
  /// What follows from an undo or redo done (`after`, its entry as it now
  /// stands): a file put back is left where it is from then on (a pin), and a
  /// file taken away again lets its old place go. Not saved here.
  void pin_after_step_locked(const UndoEntry& after);
  /// Undo (or redo) of one logged action (`undo::undo_entry`), inside the
  /// folder grants when sandboxed, then the pin that follows from it; answers
  /// where the file now lies. The journal is told before the file moves, so
  /// an end of the process between the move and the logbook's mark is put
  /// right by the next recovery, pin included. The configuration stays locked
  /// from before the move until the pin is stored: a pass that ran in between
  /// would find the restored file unpinned and move it away again. A failed
  /// undo or redo leaves the file where the logbook says it is, and the pins
  /// as they are; a pin that cannot be saved is kept for the next save, and
  /// the answer is why it was not saved. One whose record cannot be kept is
  /// refused before the file moves (`announce::record_refusal`).
  Result<std::filesystem::path> take_back(std::string_view id, bool undo);
  /// Pins are the same when they differ at most in the case of A to Z.
  static bool same_pin(std::string_view a, std::string_view b);

  // -- the pill ---------------------------------------------------------------
  /// Decides whether a pass is told in the pill, stores the notice and hands
  /// its showing to the main thread. Actions not in the Logbook yet are told
  /// as such, never as actions to undo; a pass stopped before a file whose
  /// record could not be kept is told once for each cause.
  void announce_pass(const UndoEntries& entries, const std::vector<Skip>& skips, const RecordNote& record = {});
  /// The (folder, rule) pairs of the skips that name a folder without access.
  static std::set<std::pair<std::string, std::string>> newly_ungranted(const std::vector<Skip>& skips);
  std::optional<PillMessage> current_pill();
  uint64_t pill_generation() const { return pill_generation_.load(); }

  // -- grants -----------------------------------------------------------------
  /// Bookmarks a chosen folder and stores it; nothing when not sandboxed.
  Status grant_folder(const std::filesystem::path& folder);
  /// The folders still to be granted for the rule; empty when not sandboxed.
  Result<std::vector<std::filesystem::path>> folders_to_grant(std::string_view id);

  // -- the watcher ------------------------------------------------------------
  /// The watcher's view of this object; it keeps this object alive.
  std::shared_ptr<watcher::Core> watcher_core();

  // -- ending -------------------------------------------------------------------
  /// Marks work that must not be cut in half by quitting (passes take it
  /// themselves; undo and redo take it around their move).
  class [[nodiscard]] InFlight {
   public:
    explicit InFlight(AppCore& core);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    AppCore& core_;
  };
  /// Ends the process with status 0 through the shell once no work is in
  /// flight, holding the configuration and logbook locks so no save, append
  /// or rewrite is cut in half. A pass under way takes no further file and
  /// logs what it did; work that starts meanwhile waits for ever. Quitting
  /// from the tray or a window and a signal to end (a logout, Ctrl+C) all
  /// come here.
  void quit();
  /// True from the start of `quit` until it returns (in the product, never).
  bool ending() const { return ending_.load(); }
  /// Runs the work like `quit` ends the process: once no work is in flight,
  /// with the configuration and logbook locks held, no new work starting
  /// meanwhile. For work that replaces the process (an update's restart);
  /// when it returns, everything goes on as before.
  void with_everything_still(const std::function<void()>& work);

  /// Stops and joins the re-run and pill timer threads (tests; the product
  /// never needs to).
  void stop_threads();
  /// True while a re-run is armed.
  bool rerun_armed();

 private:
  AppCore(Folders folders, const std::filesystem::path& data_dir, store::Loaded loaded, CoreOptions options);
  PassContext pass_context(bool preview);
  /// The start of a real pass, under the configuration lock: what earlier
  /// passes left unfinished is put right, then the journal is taken (held in
  /// `journal_hold` until `log_pass` is done) and opened for the context.
  PassContext start_pass_locked(std::unique_lock<std::mutex>& journal_hold, std::optional<journal::Writer>& journal);
  /// Appends a pass's entries; once the logbook has them, the pass's journal
  /// forgets them. An error leaves them in the journal for the next recovery.
  /// The journal is closed before its lock is let go: the next pass's writer
  /// must never find it cut back by this one. Answers what became of the
  /// record, told on standard error once for each cause.
  RecordNote log_pass(const UndoEntries& entries, std::unique_lock<std::mutex>& journal_hold,
                      std::optional<journal::Writer>& journal);
  /// Tells on standard error, once for each cause, what became of a pass's
  /// record, and marks the note `fresh` for a cause not told before; a pass
  /// that `kept` the record of its actions lets the told causes go.
  void tell(RecordNote& note, bool kept);
  void arm_rerun(Clock::time_point due);
  void rerun_loop();
  void hide_pill_later(uint64_t generation);
  void timer_loop();
  void enter_flight();
  void leave_flight();

  const Folders folders_;
  const std::filesystem::path config_path_;
  const std::filesystem::path log_path_;
  const std::filesystem::path staging_dir_;
  const std::filesystem::path moves_in_flight_;
  const std::filesystem::path journal_path_;
  const CoreOptions options_;

  std::mutex config_mu_;  // the configuration lock
  Config config_;
  // The journal lock: one pass writes the journal at a time, and a recovery
  // never reads it while a pass's entries are on their way to the logbook.
  std::mutex journal_mu_;
  std::string journal_error_;  // the last told on standard error; under journal_mu_
  bool leftovers_gone_ = false;  // what rewrites of the journal left was removed; under journal_mu_
  // The causes of a record not kept that were told already, so one that
  // stays is told once; forgotten once a pass keeps the record of its actions.
  std::mutex told_mu_;
  std::set<std::string> told_;
  // Set by `quit`: the pass under way stops at its next file.
  std::atomic<bool> ending_{false};
  // Copies of the close settings for `close_settings`, written under the
  // configuration lock whenever it is let go.
  // Both in one value, so that a close never reads one from before a change
  // and the other from after it.
  static constexpr uint8_t kClosePrompted = 1, kCloseToTray = 2;
  std::atomic<uint8_t> close_settings_{kCloseToTray};
  void publish_close_settings() {
    close_settings_ = static_cast<uint8_t>((config_.settings.close_prompted ? kClosePrompted : 0) |
                                           (config_.settings.close_to_tray ? kCloseToTray : 0));
  }
  const bool keep_config_file_;  // never save over an unreadable file we could not set aside
  Grants grants_;

  mutable std::mutex handle_mu_;
  std::shared_ptr<Shell> handle_;
  std::atomic<bool> registered_{false};

  std::mutex pill_mu_;  // guards current_pill_
  std::optional<PillMessage> current_pill_;
  std::atomic<uint64_t> pill_generation_{0};
  std::mutex ungranted_mu_;  // guards announced_ungranted_
  std::set<std::pair<std::string, std::string>> announced_ungranted_;

  // The re-run: armed and its time under one lock, so a nearer due time
  // wakes the sleeping thread instead of waiting behind a far one.
  std::mutex rerun_mu_;
  std::condition_variable rerun_cv_;
  bool rerun_armed_ = false;
  std::optional<Clock::time_point> rerun_at_;
  std::thread rerun_thread_;

  // The pill's hide timer: the latest announcement's deadline.
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, uint64_t>> hide_at_;
  std::thread timer_thread_;

  bool stopping_ = false;  // under rerun_mu_ and timer_mu_ both

  std::mutex flight_mu_;
  std::condition_variable flight_cv_;
  int in_flight_ = 0;
  bool quitting_ = false;
};

}  // namespace drawlyne
