#include "app/src/rating.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "app/src/appcore.h"
#include "app/src/undo.h"

// The native bridge's entry point: queues the review request on the main
// thread and returns 0. Only a store copy calls it, and only a store copy's
// build links the bridge.
extern "C" int32_t drawlyne_mac_request_review(void);

namespace drawlyne {

namespace {

// Times come from files the user can edit: the difference of two 64-bit
// times must not overflow.
__int128 age(int64_t now, int64_t t) { return static_cast<__int128>(now) - t; }

int64_t utc_day(int64_t t) { return t / rating::kDaySeconds - (t % rating::kDaySeconds < 0 ? 1 : 0); }

}  // namespace

void RatingLog::record_ask(int64_t now, std::string_view version) {
  asked.push_back(now);
  std::erase_if(asked, [&](int64_t t) { return age(now, t) >= rating::kAskWindowSeconds; });
  if (std::find(versions.begin(), versions.end(), version) == versions.end()) versions.emplace_back(version);
}

namespace rating {

std::vector<int64_t> kept_moves(const std::vector<UndoEntry>& entries, int64_t now) {
  std::vector<int64_t> times;
  for (const UndoEntry& e : entries) {
    if (!e.undone && !e.rule.empty() && age(now, e.ts) >= kDaySeconds) times.push_back(e.ts);
  }
  return times;
}

bool due(bool store_copy, const std::vector<UndoEntry>& entries, const RatingLog& log, int64_t now,
         std::string_view version) {
  if (!store_copy) return false;
  const auto recent = std::count_if(log.asked.begin(), log.asked.end(),
                                    [&](int64_t t) { return age(now, t) < kAskWindowSeconds; });
  if (static_cast<size_t>(recent) >= kMaxAsksInWindow) return false;
  if (std::find(log.versions.begin(), log.versions.end(), version) != log.versions.end()) return false;
  if (age(now, log.last_undo) < kDaySeconds) return false;
  const std::vector<int64_t> kept = kept_moves(entries, now);
  if (kept.size() < kKeptMovesWanted) return false;
  std::set<int64_t> days;
  for (int64_t t : kept) days.insert(utc_day(t));
  return days.size() >= kDaysWanted;
}

Status request_review(bool store_copy, int32_t (*ask)()) {
  if (!store_copy) return fail("a copy not from a store has nowhere to send a rating");
  (void)ask();
  return ok_status();
}

Status request_review() {
  if constexpr (kStoreCopy) {
    return request_review(true, drawlyne_mac_request_review);
  } else {
    return request_review(false, nullptr);
  }
}

bool moment(AppCore& core, bool store_copy, std::string_view version, const std::function<Status()>& request) {
  // Not a store copy is never due: the logbook is not even read.
  if (!store_copy) return false;
  const int64_t now = std::chrono::floor<std::chrono::seconds>(core.now().time_since_epoch()).count();
  {
    auto hold = core.lock_config();
    Config& config = core.config_locked();
    const std::vector<UndoEntry> entries = undo::read_log(core.log_path());
    if (!due(store_copy, entries, config.rating, now, version)) return false;
    config.rating.record_ask(now, version);
  }
  if (Status saved = core.save(); !saved) {
    std::fprintf(stderr, "drawlyne: could not record the rating ask: %s\n", saved.error().c_str());
    return false;
  }
  if (Status asked = request(); !asked) {
    std::fprintf(stderr, "drawlyne: the rating request failed: %s\n", asked.error().c_str());
  }
  return true;
}

}  // namespace rating
}  // namespace drawlyne
