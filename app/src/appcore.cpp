#include "app/src/appcore.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/src/i18n.h"
#include "app/src/undo.h"
#include "rules/unicode.h"

namespace drawlyne {

using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

RunReport RunReport::of(PassResult result) {
  return RunReport{std::move(result.moves), std::move(result.unreachable), std::move(result.skips),
                   announce::record_sentence(result.record), result.record.unlogged};
}

jsonio::Value RunReport::to_json() const {
  jsonio::Value v = jsonio::Value::object();
  jsonio::Value list = jsonio::Value::array();
  for (const UndoEntry& e : entries) list.push_back(e.to_json());
  v["entries"] = std::move(list);
  v["missing"] = jsonio::from_strings(missing);
  list = jsonio::Value::array();
  for (const Skip& s : skipped) list.push_back(s.to_json());
  v["skipped"] = std::move(list);
  if (!record.empty()) v["record"] = record;
  if (unlogged > 0) v["unlogged"] = unlogged;
  return v;
}

namespace {

// A text as the general JSON writer writes it; one that is not UTF-8 goes
// through that writer, which replaces the bad bytes.
void put_text(std::string& out, std::string_view s) {
  if (!unicode::is_ascii(s) && !unicode::is_valid_utf8(s)) {
    out += jsonio::compact(jsonio::Value(std::string(s)));
    return;
  }
  out += '"';
  append_json_chars(out, s);
  out += '"';
}

}  // namespace

std::string RunReport::serialize() const {
  std::string tail = "],\"missing\":[";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) tail += ',';
    put_text(tail, missing[i]);
  }
  tail += "],\"skipped\":[";
  for (size_t i = 0; i < skipped.size(); ++i) {
    const Skip& s = skipped[i];
    tail += i > 0 ? ",{\"what\":" : "{\"what\":";
    put_text(tail, s.what);
    tail += ",\"rule\":";
    put_text(tail, s.rule);
    tail += ",\"reason\":";
    put_text(tail, s.reason.name());
    tail += ",\"sentence\":";
    put_text(tail, s.sentence);
    tail += ",\"detail\":";
    put_text(tail, s.detail);
    tail += '}';
  }
  tail += ']';
  if (!record.empty()) {
    tail += ",\"record\":";
    put_text(tail, record);
  }
  if (unlogged > 0) tail += ",\"unlogged\":" + std::to_string(unlogged);
  tail += '}';

  // The entries are the bulk of a large answer: measured first, so the text
  // is allocated once at its size instead of doubling (and copying) its way there.
  constexpr std::string_view head = "{\"entries\":[";
  UndoEntries::LineWriter lines(entries);
  size_t size = head.size() + tail.size();
  std::string line;
  for (size_t i = 0; i < entries.size(); ++i) {
    line.clear();
    lines.append(i, line);
    size += line.size();  // the line feed's byte is the comma's
  }
  std::string out;
  out.reserve(size);
  out += head;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    lines.append(i, out);
    out.pop_back();  // the line feed
  }
  out += tail;
  return out;
}

Clock::time_point rerun_at(Clock::time_point due, Clock::time_point now) {
  return (due >= now ? due : now) + seconds(1);
}

// -- creation ---------------------------------------------------------------------

namespace {

/// The allocator's own thresholds move with the program's largest blocks:
/// after a pass over a large folder it keeps blocks of many megabytes in its
/// pools instead of handing them back, on every thread that ran a pass. Fixed
/// thresholds send large blocks (a folder's listing, a long answer, a read
/// logbook) to the system and back, and let the pools shrink.
void fix_allocator_thresholds() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
  });
#endif
}

}  // namespace

std::shared_ptr<AppCore> AppCore::create(Folders folders, const std::filesystem::path& data_dir,
                                         CoreOptions options) {
  fix_allocator_thresholds();
  store::Loaded loaded = store::load_or_create(data_dir / "config.json");
  i18n::set_choice(loaded.config.settings.language);
  return std::shared_ptr<AppCore>(new AppCore(std::move(folders), data_dir, std::move(loaded), std::move(options)));
}

AppCore::AppCore(Folders folders, const std::filesystem::path& data_dir, store::Loaded loaded, CoreOptions options)
    : folders_(std::move(folders)),
      config_path_(data_dir / "config.json"),
      log_path_(data_dir / undo::kLogFileName),
      staging_dir_(data_dir / undo::kStagingDirName),
      moves_in_flight_(data_dir / moves::kInFlightDirName),
      journal_path_(data_dir / journal::kFileName),
      options_(std::move(options)),
      config_(std::move(loaded.config)),
      keep_config_file_(loaded.left_untouched),
      grants_(Grants::at_startup(config_.folder_grants, {data_dir})) {
  publish_close_settings();
}

AppCore::~AppCore() { stop_threads(); }

void AppCore::set_handle(std::shared_ptr<Shell> shell) {
  std::lock_guard hold(handle_mu_);
  if (!handle_) handle_ = std::move(shell);
}

std::shared_ptr<Shell> AppCore::handle() const {
  std::lock_guard hold(handle_mu_);
  return handle_;
}

// -- saving -------------------------------------------------------------------------

Status AppCore::save() {
  std::lock_guard hold(config_mu_);
  return save_locked();
}

Status AppCore::save_locked() {
  if (keep_config_file_) return fail(i18n::t("refuse.config_kept"));
  return store::save(config_path_, config_);
}

// -- runs ---------------------------------------------------------------------------

PassContext AppCore::pass_context(bool preview) {
  PassContext ctx;
  for (const std::string& p : config_.pinned) ctx.ignore.insert(unicode::to_lower(p));
  ctx.now = options_.now();
  ctx.folders = folders_;
  ctx.staging_root = staging_dir_;
  if (!preview) ctx.moves_in_flight = moves_in_flight_;
  ctx.settle_seconds = config_.settings.settle_seconds;
  ctx.preview = preview;
  ctx.stop = &ending_;
  ctx.disk = options_.disk;
  return ctx;
}

PassResult AppCore::run_rule(const Rule& rule, const PassContext& ctx) {
  if (!grants_.sandboxed()) return engine::run_rule(rule, ctx);
  return grants_.with_access([&](const Coverage& coverage) { return grants::run_rule_granted(rule, ctx, coverage); });
}

std::string AppCore::recover_locked() {
  std::lock_guard journal_hold(journal_mu_);
  if (!leftovers_gone_) {
    journal::remove_leftovers(journal_path_);
    leftovers_gone_ = true;
  }
  std::string why;
  // The pins of undos and redos found done are saved before the journal
  // forgets them, so an end in between loses neither.
  const journal::Stepped pin = [&](const std::vector<UndoEntry>& steps) {
    for (const UndoEntry& e : steps) pin_after_step_locked(e);
    if (Status saved = save_locked(); !saved) {
      std::fprintf(stderr, "drawlyne: the pins of an undo or redo could not be saved: %s\n", saved.error().c_str());
    }
  };
  auto recover = [&](const moves::MayEnter& may_enter) {
    moves::recover_in_flight(moves_in_flight_, moves::real_disk(), may_enter);
    Result<journal::Recovered> done = journal::recover(journal_path_, log_path_, *options_.disk, may_enter, pin);
    if (!done) {
      // Told once, not at every pass, until it changes.
      if (done.error() != journal_error_) {
        std::fprintf(stderr, "drawlyne: the record of earlier file actions cannot be put right: %s\n",
                     i18n::without_isolates(done.error()).c_str());
        journal_error_ = done.error();
      }
      why = done.error();
      return;
    }
    journal_error_.clear();
    if (done->logged > 0) {
      std::fprintf(stderr, "drawlyne: %zu file actions of a pass that was cut short were added to the logbook\n",
                   done->logged);
    }
    if (done->restated > 0) {
      std::fprintf(stderr, "drawlyne: undos and redos cut short, now marked in the logbook: %zu\n", done->restated);
    }
  };
  if (!grants_.sandboxed()) {
    recover(nullptr);
    return why;
  }
  grants_.with_access([&](const Coverage& coverage) {
    recover([&](const std::filesystem::path& folder) { return coverage.covers(folder); });
    return 0;
  });
  return why;
}

Result<std::filesystem::path> AppCore::take_back(std::string_view id, bool undo) {
  auto hold = lock_config();
  const std::string unrecovered = recover_locked();
  UndoEntry entry;  // as the step found it, when it found one
  std::lock_guard journal_hold(journal_mu_);
  journal::Writer journal(journal_path_, *options_.disk);
  if (!unrecovered.empty()) journal.refuse(unrecovered);
  undo::Effects fx;
  fx.disk = options_.disk;
  fx.before_move = [&](const UndoEntry& after, const struct stat& source) -> Status {
    if (journal.before(UndoEntryView(after), source, true)) return ok_status();
    return fail(announce::record_refusal(journal.cause()));
  };
  auto step = [&](const Coverage* coverage) -> Result<std::string> {
    undo::Check check = [&](const UndoEntry& found) -> std::optional<std::string> {
      entry = found;
      if (coverage == nullptr) return std::nullopt;
      return grants::folder_refusal(*coverage, {found.from, found.to});
    };
    return undo ? undo::undo_entry(log_path_, id, fx, check) : undo::redo_entry(log_path_, id, fx, check);
  };
  Result<std::string> placed =
      !grants_.sandboxed() ? step(nullptr) : grants_.with_access([&](const Coverage& coverage) { return step(&coverage); });
  // One that failed may have left its file moved and the logbook unwritten:
  // its line stays for the next recovery to judge.
  if (!placed) return fail(placed.error());
  entry.undone = undo;
  pin_after_step_locked(entry);
  if (undo) {
    config_.rating.last_undo =
        std::chrono::duration_cast<std::chrono::seconds>(options_.now().time_since_epoch()).count();
  }
  // The line goes once the pin is stored: an end before that leaves it for
  // the next recovery, which pins the file. Not saved, the step still stands:
  // the pin is kept in memory for the next save.
  const Status saved = save_locked();
  journal.settled();
  if (!saved) return fail(saved.error());
  return std::filesystem::path(*placed);
}

bool AppCore::same_pin(std::string_view a, std::string_view b) { return unicode::ascii_iequals(a, b); }

void AppCore::pin_after_step_locked(const UndoEntry& after) {
  std::vector<std::string>& pinned = config_.pinned;
  if (after.undone) {
    const std::string pin = paths::text_of(std::filesystem::path(after.from));
    if (std::none_of(pinned.begin(), pinned.end(), [&](const std::string& p) { return same_pin(p, pin); })) {
      pinned.push_back(pin);
    }
  } else {
    std::erase_if(pinned, [&](const std::string& p) { return same_pin(p, after.from); });
  }
}

PassContext AppCore::start_pass_locked(std::unique_lock<std::mutex>& journal_hold,
                                       std::optional<journal::Writer>& journal) {
  const std::string unrecovered = recover_locked();
  journal_hold.lock();
  journal.emplace(journal_path_, *options_.disk);
  // Actions whose records cannot reach the logbook are not taken.
  if (!unrecovered.empty()) journal->refuse(unrecovered);
  PassContext ctx = pass_context(false);
  ctx.journal = &*journal;
  return ctx;
}

RecordNote AppCore::log_pass(const UndoEntries& entries, std::unique_lock<std::mutex>& journal_hold,
                             std::optional<journal::Writer>& journal) {
  RecordNote note;
  if (journal->held()) note.held = journal->cause();
  // The room taken ahead was kept for the logbook's lines.
  journal->release_room();
  size_t written = 0;
  const Status appended = undo::append(log_path_, entries, *options_.log_io, &written);
  if (appended) {
    journal->settled();
  } else {
    note.unlogged = entries.size() - std::min(written, entries.size());
    note.unlogged_cause = journal::cause(log_path_, appended.error());
  }
  journal.reset();
  journal_hold.unlock();
  tell(note, !entries.empty() && appended.ok());
  return note;
}

void AppCore::tell(RecordNote& note, bool kept) {
  std::lock_guard hold(told_mu_);
  if (!note) {
    // The record of actions was kept: a cause that comes back is told again.
    if (kept) told_.clear();
    return;
  }
  if (!note.held.empty() && told_.insert(note.held).second) {
    note.fresh = true;
    std::fprintf(stderr, "drawlyne: a pass stopped before a file whose record cannot be kept: %s\n",
                 i18n::without_isolates(note.held).c_str());
  }
  if (note.unlogged > 0) {
    // Always told: these actions have happened, and are not in the Logbook.
    note.fresh = told_.insert(note.unlogged_cause).second || note.fresh;
    std::fprintf(stderr,
                 "drawlyne: %zu logbook entries could not be written: %s; they wait in the journal until the "
                 "logbook can take them\n",
                 note.unlogged, i18n::without_isolates(note.unlogged_cause).c_str());
  }
}

namespace {

/// A pass over a large folder lists it whole and frees the listing when it
/// ends; the allocator keeps what was freed unless told. Handed back, it
/// neither stays with a program that then waits in the tray for hours nor
/// adds to the peak while a long answer is written.
void give_back_freed_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace

PassResult AppCore::run_enabled() {
  InFlight flight(*this);
  PassResult total;
  std::unique_lock journal_hold(journal_mu_, std::defer_lock);
  std::optional<journal::Writer> journal;
  {
    std::lock_guard hold(config_mu_);
    PassContext ctx = start_pass_locked(journal_hold, journal);
    for (const Rule& rule : config_.rules) {
      if (ending_ || journal->held()) break;
      if (!rule.enabled || rule.mode != Mode::Watch) continue;
      PassResult one = run_rule(rule, ctx);
      undo::stamp_run(one.moves);
      total.absorb(std::move(one));
    }
  }
  total.record = log_pass(total.moves, journal_hold, journal);
  give_back_freed_memory();
  return total;
}

RunReport AppCore::run_enabled_armed() {
  PassResult result = run_enabled();
  announce_pass(result.moves, result.skips, result.record);
  if (result.wake) arm_rerun(*result.wake);
  return RunReport::of(std::move(result));
}

Result<RunReport> AppCore::run_one(std::string_view id) {
  InFlight flight(*this);
  PassResult result;
  std::unique_lock journal_hold(journal_mu_, std::defer_lock);
  std::optional<journal::Writer> journal;
  {
    std::lock_guard hold(config_mu_);
    const Rule* found = Rule::find(config_.rules, id);
    if (!found) return fail(i18n::t("refuse.no_such_rule"));
    Rule rule = *found;
    if (!rule.is_configured()) return fail(i18n::t("refuse.not_configured"));
    result = run_rule(rule, start_pass_locked(journal_hold, journal));
  }
  undo::stamp_run(result.moves);
  result.record = log_pass(result.moves, journal_hold, journal);
  give_back_freed_memory();
  // Entries the logbook could not take are answered with the rest: their
  // moves have happened, and the report says they are not in the Logbook.
  return RunReport::of(std::move(result));
}

Result<RunReport> AppCore::preview(const Rule& rule) {
  if (!rule.is_configured()) return fail(i18n::t("refuse.not_configured"));
  RunReport report;
  {
    std::lock_guard hold(config_mu_);
    report = RunReport::of(run_rule(rule, pass_context(true)));
  }
  give_back_freed_memory();
  return report;
}

// -- the re-run -------------------------------------------------------------------------

void AppCore::arm_rerun(Clock::time_point due) {
  Clock::time_point at = rerun_at(due, options_.now());
  std::lock_guard hold(rerun_mu_);
  if (stopping_) return;
  if (!rerun_armed_) {
    rerun_armed_ = true;
    rerun_at_ = at;
    // A thread that ended its last wait is finished apart from returning.
    if (rerun_thread_.joinable()) rerun_thread_.join();
    rerun_thread_ = std::thread(&AppCore::rerun_loop, this);
  } else if (!rerun_at_ || at < *rerun_at_) {
    rerun_at_ = at;
    rerun_cv_.notify_all();
  }
}

void AppCore::rerun_loop() {
  std::unique_lock hold(rerun_mu_);
  while (!stopping_ && rerun_at_) {
    Clock::time_point at = *rerun_at_;
    Clock::time_point now = options_.now();
    if (now < at) {
      // Bounded steps, so a clock that is set meanwhile is noticed, and a
      // nearer due time wakes the wait at once.
      auto wait = std::min<Clock::duration>(at - now, options_.rerun_step);
      rerun_cv_.wait_for(hold, wait);
      continue;
    }
    rerun_at_.reset();
    hold.unlock();
    PassResult result = run_enabled();
    announce_pass(result.moves, result.skips, result.record);
    hold.lock();
    if (result.wake) {
      Clock::time_point next = rerun_at(*result.wake, options_.now());
      if (!rerun_at_ || next < *rerun_at_) rerun_at_ = next;
    }
  }
  rerun_armed_ = false;
}

bool AppCore::rerun_armed() {
  std::lock_guard hold(rerun_mu_);
  return rerun_armed_;
}

// -- the pill -------------------------------------------------------------------------

std::set<std::pair<std::string, std::string>> AppCore::newly_ungranted(const std::vector<Skip>& skips) {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const Skip& s : skips) {
    if (s.reason == SkipReason::folder_not_granted) pairs.emplace(s.what, s.rule);
  }
  return pairs;
}

std::optional<PillMessage> AppCore::current_pill() {
  std::lock_guard hold(pill_mu_);
  return current_pill_;
}

void AppCore::announce_pass(const UndoEntries& entries, const std::vector<Skip>& skips, const RecordNote& record) {
  std::shared_ptr<Shell> shell = handle();
  if (!shell) return;
  // Actions not in the Logbook are never told as actions to undo; a pass
  // that stopped for want of a record is told once for each cause.
  std::optional<PillMessage> message;
  if (record.unlogged > 0 || record.fresh) message = announce::record_notice(record);
  if (!message) message = announce::summary(entries, folders_);
  if (!message) {
    auto current = newly_ungranted(skips);
    std::lock_guard hold(ungranted_mu_);
    // A folder that came back (or whose rule stopped) is told again when it
    // is lost again later.
    std::erase_if(announced_ungranted_, [&](const auto& pair) { return !current.contains(pair); });
    std::vector<std::pair<std::string, std::string>> fresh;
    std::set_difference(current.begin(), current.end(), announced_ungranted_.begin(), announced_ungranted_.end(),
                        std::back_inserter(fresh));
    message = announce::ungranted_summary(fresh);
    if (!message) return;
    announced_ungranted_.insert(fresh.begin(), fresh.end());
  }
  {
    std::lock_guard hold(pill_mu_);
    current_pill_ = *message;
  }
  uint64_t generation = ++pill_generation_;

  // Work queued on the shell holds it weakly: the shell owns its queue.
  std::weak_ptr<Shell> weak_shell = shell;
  shell->run_on_main([weak_shell] {
    std::shared_ptr<Shell> shell = weak_shell.lock();
    if (!shell) return;
    // The user is looking at the program already.
    if (shell->window_visible_and_focused(kMainWindow)) return;
    if (!shell->show_pill()) return;
    shell->emit("pill", "null");
  });
  if (registered_) hide_pill_later(generation);
}

void AppCore::hide_pill_later(uint64_t generation) {
  std::lock_guard hold(timer_mu_);
  if (stopping_) return;
  hide_at_ = {SteadyClock::now() + options_.pill_hide, generation};
  if (!timer_thread_.joinable()) timer_thread_ = std::thread(&AppCore::timer_loop, this);
  timer_cv_.notify_all();
}

void AppCore::timer_loop() {
  std::unique_lock hold(timer_mu_);
  while (!stopping_) {
    if (!hide_at_) {
      timer_cv_.wait(hold);
      continue;
    }
    const auto deadline = hide_at_->first;
    const uint64_t generation = hide_at_->second;
    if (SteadyClock::now() < deadline) {
      timer_cv_.wait_until(hold, deadline);
      continue;
    }
    hide_at_.reset();
    hold.unlock();
    std::shared_ptr<Shell> shell = handle();
    if (shell && pill_generation_.load() == generation) {
      std::weak_ptr<AppCore> self = weak_from_this();
      std::weak_ptr<Shell> weak_shell = shell;
      shell->run_on_main([self, weak_shell, generation] {
        // Looked at again here: a notice that came while this waited for the
        // main thread keeps the pill up.
        auto core = self.lock();
        auto shell = weak_shell.lock();
        if (!core || !shell || core->pill_generation_.load() != generation) return;
        if (shell->window_exists(kPillWindow)) shell->hide_window(kPillWindow);
      });
    }
    hold.lock();
  }
}

// -- grants -------------------------------------------------------------------------------

Status AppCore::grant_folder(const std::filesystem::path& folder) {
  if (!grants_.sandboxed()) return ok_status();
  Result<std::string> bookmark = grants_.grant(folder);
  if (!bookmark) return fail(bookmark.error());
  std::lock_guard hold(config_mu_);
  config_.folder_grants[paths::text_of(folder)] = *bookmark;
  return save_locked();
}

Result<std::vector<std::filesystem::path>> AppCore::folders_to_grant(std::string_view id) {
  if (!grants_.sandboxed()) return std::vector<std::filesystem::path>{};
  Rule rule;
  {
    std::lock_guard hold(config_mu_);
    const Rule* found = Rule::find(config_.rules, id);
    if (!found) return fail(i18n::t("refuse.no_such_rule"));
    rule = *found;
  }
  auto missing = grants_.with_access(
      [&](const Coverage& coverage) { return grants::ungranted(rule, folders_, coverage); });
  return grants::to_ask_for(missing);
}

// -- the watcher ----------------------------------------------------------------------------

namespace {

struct HeldWatch : watcher::HeldAccess {
  explicit HeldWatch(WatchAccess a) : access(std::move(a)) {}
  WatchAccess access;
};

class WatcherLink : public watcher::Core {
 public:
  explicit WatcherLink(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  void run_enabled_armed() override { core_->run_enabled_armed(); }

  std::vector<std::string> wanted_folders() override {
    return core_->with_config(
        [&](const Config& config) { return watcher::wanted_folders(config.rules, core_->folders()); });
  }

  uint64_t rescan_minutes() override {
    return core_->with_config([](const Config& config) { return config.settings.rescan_minutes; });
  }

  Result<std::unique_ptr<watcher::HeldAccess>> retain(const std::string& folder) override {
    auto access = core_->grants().retain(folder);
    if (!access) return fail(access.error());
    if (!access->has_value()) return std::unique_ptr<watcher::HeldAccess>{};
    return std::unique_ptr<watcher::HeldAccess>(std::make_unique<HeldWatch>(std::move(**access)));
  }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace

std::shared_ptr<watcher::Core> AppCore::watcher_core() { return std::make_shared<WatcherLink>(shared_from_this()); }

// -- ending ------------------------------------------------------------------------------------

AppCore::InFlight::InFlight(AppCore& core) : core_(core) { core_.enter_flight(); }
AppCore::InFlight::~InFlight() { core_.leave_flight(); }

void AppCore::enter_flight() {
  std::unique_lock hold(flight_mu_);
  // Once quitting has begun no new work starts; the process ends under it.
  flight_cv_.wait(hold, [&] { return !quitting_; });
  ++in_flight_;
}

void AppCore::leave_flight() {
  std::lock_guard hold(flight_mu_);
  --in_flight_;
  flight_cv_.notify_all();
}

void AppCore::quit() {
  ending_ = true;
  with_everything_still([&] {
    if (std::shared_ptr<Shell> shell = handle()) shell->exit(0);
  });
  ending_ = false;
}

void AppCore::with_everything_still(const std::function<void()>& work) {
  {
    std::unique_lock hold(flight_mu_);
    flight_cv_.wait(hold, [&] { return !quitting_; });  // one at a time
    quitting_ = true;
    flight_cv_.wait(hold, [&] { return in_flight_ == 0; });
  }
  {
    std::lock_guard config(config_mu_);
    undo::LogLock log = undo::lock_log();
    work();
  }
  std::lock_guard hold(flight_mu_);
  quitting_ = false;
  flight_cv_.notify_all();
}

void AppCore::stop_threads() {
  {
    std::scoped_lock hold(rerun_mu_, timer_mu_);
    stopping_ = true;
  }
  rerun_cv_.notify_all();
  timer_cv_.notify_all();
  for (std::thread* t : {&rerun_thread_, &timer_thread_}) {
    if (!t->joinable()) continue;
    // The last reference may be dropped on one of our own threads.
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
}

}  // namespace drawlyne
