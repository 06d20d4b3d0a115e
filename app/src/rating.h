#pragma once
// When to ask the system for its rating prompt, and the asking. Only a copy
// installed from an app store asks, at most once per program version and
// three times a year, and only once the user has kept enough moves over
// enough days and has not just taken one back. This build never comes from a
// store, so it never asks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "app/src/model.h"
#include "rules/result.h"

namespace drawlyne {

class AppCore;

namespace rating {

inline constexpr int64_t kAskWindowSeconds = 31'536'000;  // 365 days
inline constexpr int64_t kDaySeconds = 86'400;            // an age of 86,399 s is still within the day
inline constexpr size_t kMaxAsksInWindow = 3;
inline constexpr size_t kKeptMovesWanted = 25;
inline constexpr size_t kDaysWanted = 5;

/// Whether the running copy came from an app store: this build never does.
inline constexpr bool kStoreCopy = false;

/// The pass times of the moves the user kept: entries not undone, made by a
/// rule, more than 86,399 s old, in logbook order. Every kind counts, purged
/// and redone ones too.
std::vector<int64_t> kept_moves(const std::vector<UndoEntry>& entries, int64_t now);

/// Whether to ask now, tested in this order: a store copy; fewer than 3 asks
/// younger than 365 days (a time in the future counts as young); no ask in
/// `version`; the last undo more than 86,399 s ago; at least 25 kept moves;
/// on at least 5 distinct UTC days (time divided by 86,400, rounded down).
bool due(bool store_copy, const std::vector<UndoEntry>& entries, const RatingLog& log, int64_t now,
         std::string_view version);

/// Hands the request to the store's review prompt through the native bridge
/// and returns at once; whether the system shows anything is its own choice.
/// Not a store copy: the error "a copy not from a store has nowhere to send a
/// rating".
Status request_review();
/// `request_review` for the given flag: a store copy calls `ask` (the native
/// bridge's entry point); any other refuses without calling it.
Status request_review(bool store_copy, int32_t (*ask)());

/// "rating_moment": under the configuration lock, reads the logbook and asks
/// `due`; when due, records the ask, saves the configuration and calls
/// `request`. True when the ask was recorded and saved, whether or not the
/// request then worked (its failure is told on standard error); false when
/// not due or when the save failed (told on standard error; the ask stays in
/// the running configuration and no request is made).
bool moment(AppCore& core, bool store_copy, std::string_view version, const std::function<Status()>& request);

}  // namespace rating
}  // namespace drawlyne
