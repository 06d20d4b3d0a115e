/*
 * Checks the command dispatcher: the fixed table of command names and where each command runs, how
 * argument text is decoded or refused, and which thread delivers each reply. Most tests go through
 * the CommandTest fixture's call, refused and ok helpers and its fake shell. The shell keeps
 * main-thread work queued until drain is called, so a background command's answer stays pending
 * until then. The table order and the worker and background sets are pinned exactly, so adding,
 * renaming or moving a command means updating these lists as well.
 */
#include "app/src/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "support/dispatch.h"

namespace drawlyne {
namespace {

using testing::CommandTest;

// The table is compared by position, so a reorder fails just as an addition does. Of the 43 names,
// 6 are background and 28 are worker, which leaves 9 (such as default_recipe_name, hide_window and
// quit_app) in neither set.
TEST(CommandTable, TheFortyThreeCommandsInOrder) {
  const std::vector<std::string_view> expected = {
      "get_config",         "add_rule",          "update_rule",       "delete_rule",     "set_rule_enabled",
      "get_conflicts",      "default_recipe_name", "run_now",          "run_rule_now",    "preview_rule",
      "get_undo_log",       "undo_action",       "redo_action",       "reveal_entry",    "export_logbook",
      "get_staging",        "purge_staging",     "get_pinned",        "unpin",           "background_status",
      "set_close_behaviour", "set_theme",        "theme_pref",        "set_zoom",        "set_language",
      "language_state",     "set_start_at_login", "hide_window",      "quit_app",        "pill_message",
      "hide_pill",          "open_from_pill",    "choose_folder",     "folders_to_grant", "browser_download_folder",
      "get_facts",          "export_recipes",    "import_recipes",    "update_check",    "update_install",
      "rating_moment",      "review_page",       "open_review_page"};
  std::vector<std::string_view> names;
  std::set<std::string_view> background, worker;
  for (const auto& c : commands::table()) {
    names.push_back(c.name);
    if (c.where == commands::Where::background) background.insert(c.name);
    if (c.where == commands::Where::worker) worker.insert(c.name);
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(background, (std::set<std::string_view>{"export_logbook", "choose_folder", "export_recipes",
                                                    "import_recipes", "update_check", "update_install"}));
  // Everything that works on files or the logbook, and everything that reads
  // or changes the configuration (which a pass holds) or the language: one at
  // a time, in order.
  EXPECT_EQ(worker, (std::set<std::string_view>{
                        "get_config", "add_rule", "update_rule", "delete_rule", "set_rule_enabled", "get_conflicts",
                        "run_now", "run_rule_now", "preview_rule", "get_undo_log", "undo_action", "redo_action",
                        "reveal_entry", "get_staging", "purge_staging", "get_pinned", "unpin", "background_status",
                        "set_close_behaviour", "set_theme", "theme_pref", "set_zoom", "set_language", "language_state",
                        "set_start_at_login", "folders_to_grant", "browser_download_folder", "rating_moment"}));
}

class DispatchTest : public CommandTest {};

// A reply works on the page, which lives on the main thread: it is made
// there, or, once the main thread refuses work because the program is
// ending, not at all.
TEST_F(DispatchTest, RepliesAreMadeOnTheMainThreadOrNotAtAll) {
  // Taken before any dispatch because this test's thread plays the main thread, and the reply
  // lambda compares its own thread against this id.
  const std::thread::id main = std::this_thread::get_id();
  // One worker command and one background command, so both reply paths are covered under both
  // settings of the refusal flag.
  const std::pair<const char*, const char*> calls[] = {{"language_state", "{}"},
                                                       {"export_logbook", R"({"title":"Export","csv":"a"})"}};
  // With the main thread refusing, the reply must be dropped rather than run on the pool thread,
  // so the expected count falls from 1 to 0.
  for (bool refused : {false, true}) {
    for (const auto& [name, args] : calls) {
      SCOPED_TRACE(std::string(name) + (refused ? ", main thread refusing" : ""));
      shell->refuse_main = refused;
      std::atomic<int> replies{0};
      std::atomic<bool> off_main{false};
      // A private one-thread pool for each case lets reset() below destroy it, so the command has
      // finished before the main-thread queue is drained.
      std::optional<commands::ThreadPool> threads(std::in_place, 1);
      commands::Env own = env;
      own.worker = &*threads;
      own.runner = &*threads;
      ASSERT_TRUE(commands::dispatch_command(name, args, own, [&](commands::Answer) {
        ++replies;
        if (std::this_thread::get_id() != main) off_main = true;
      }));
      threads.reset();  // the command has run to its end
      // Runs whatever the shell accepted for the main thread; under refusal it accepted nothing,
      // so no reply can appear late.
      shell->drain();
      EXPECT_FALSE(off_main) << "replied off the main thread";
      EXPECT_EQ(replies, refused ? 0 : 1);
    }
  }
  // The last iteration left the flag set to true; it is cleared here so the shell is left
  // accepting main-thread work.
  shell->refuse_main = false;
}

// Only the exact name matches. A trailing or leading space, a different letter case, a prefix, the
// empty name and a plugin-style name each give an empty optional, meaning no command was found.
TEST_F(DispatchTest, NamesAreComparedExactly) {
  for (std::string_view name : {"run_now ", "Run_now", " run_now", "run", "", "plugin:event|listen"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name).has_value());
  }
  // Built with an explicit length so the NUL byte is part of the name; a lookup that stopped at
  // the NUL would find run_now.
  EXPECT_FALSE(call(std::string_view("run_now\0", 8)).has_value());
}

// For each command that takes arguments, an empty object must name the first argument in table
// order. A wrongly typed first argument must be rejected by the decoder, which names the key and
// the command.
TEST_F(DispatchTest, EachCommandNamesItsFirstMissingOrIllTypedArgument) {
  for (const auto& c : commands::table()) {
    // default_recipe_name is skipped because its only argument is optional, so an empty object is
    // accepted (see OptionalArgumentsMayBeAbsentOrNull).
    if (c.args.empty() || c.name == "default_recipe_name") continue;
    SCOPED_TRACE(c.name);
    const std::string key(c.args.front());
    EXPECT_EQ(refused(c.name, "{}"), "command " + std::string(c.name) + " missing required key " + key);
    // Text where a flag, number, list, rule or theme is wanted, and a number where text is.
    const std::set<std::string_view> not_text = {"enabled", "closeToTray", "on", "percent", "ids", "rule", "theme"};
    // For example, set_zoom's key percent is in not_text and gives {"percent":"x","other":1},
    // while delete_rule's key id gives {"id":5}.
    const std::string wrong = R"({")" + key + (not_text.contains(key) ? R"(":"x","other":1})" : R"(":5})");
    std::string text = refused(c.name, wrong);
    EXPECT_TRUE(text.starts_with("invalid args `" + key + "` for command `" + std::string(c.name) + "`: ")) << text;
  }
}

// Keys are matched by their exact camelCase spelling, so close_to_tray does not count as
// closeToTray.
TEST_F(DispatchTest, ArgumentsDecodeInTableOrderAndExtraMembersAreIgnored) {
  EXPECT_EQ(refused("set_close_behaviour", R"({"close_to_tray":true})"),
            "command set_close_behaviour missing required key closeToTray");
  // The first argument decides before the second is looked at.
  EXPECT_EQ(refused("set_rule_enabled", R"({"enabled":"yes"})"), "command set_rule_enabled missing required key id");
  // With id present, decoding moves on to the next argument, and only then is enabled reported
  // missing.
  EXPECT_EQ(refused("set_rule_enabled", R"({"id":"x"})"), "command set_rule_enabled missing required key enabled");
  // The unknown extra member is ignored, decoding succeeds and the command itself refuses because
  // no rule has that id.
  EXPECT_EQ(refused("delete_rule", R"({"id":"nope","extra":[1,2]})"), "no such rule");
}

// Each value falls outside an unsigned 16-bit integer: a negative number, a fraction, 65536 (one
// past 65535), a string and null.
TEST_F(DispatchTest, PercentIsAnUnsigned16BitNumber) {
  for (const char* bad : {"-5", "100.5", "65536", "\"100\"", "null"}) {
    SCOPED_TRACE(bad);
    std::string text = refused("set_zoom", std::string(R"({"percent":)") + bad + "}");
    EXPECT_TRUE(text.starts_with("invalid args `percent` for command `set_zoom`: ")) << text;
  }
  // In range: decoding lets it through to the command itself.
  EXPECT_FALSE(refused("set_zoom", R"({"percent":65535})").starts_with("invalid args"));
}

// An absent preset and an explicit null both decode as no preset, and the command answers null; a
// number is still a type error.
TEST_F(DispatchTest, OptionalArgumentsMayBeAbsentOrNull) {
  EXPECT_EQ(call("default_recipe_name")->text, "null");
  EXPECT_EQ(call("default_recipe_name", R"({"preset":null})")->text, "null");
  EXPECT_TRUE(refused("default_recipe_name", R"({"preset":1})").starts_with("invalid args `preset`"));
}

// Malformed JSON is a decode error that names no key. A non-object such as an array is read as
// holding no members, so the first key is reported missing. Empty text still lets a command
// without arguments answer.
TEST_F(DispatchTest, ArgumentTextThatIsNotAnObject) {
  EXPECT_TRUE(refused("delete_rule", "{").starts_with("invalid args for command `delete_rule`: "));
  // Anything but an object holds no arguments.
  EXPECT_EQ(refused("delete_rule", "[\"id\"]"), "command delete_rule missing required key id");
  EXPECT_TRUE(ok("get_conflicts", "").is_array());
}

// Until the application is marked registered, commands that need it answer kNotRegistered, while
// default_recipe_name does not depend on it and still answers.
TEST_F(DispatchTest, CommandsNeedingTheApplicationWaitForItsRegistration) {
  registered = false;
  EXPECT_EQ(refused("get_config"), commands::kNotRegistered);
  EXPECT_EQ(refused("run_now"), commands::kNotRegistered);
  // Nothing is decoded before that.
  EXPECT_EQ(refused("delete_rule", "{}"), commands::kNotRegistered);
  EXPECT_EQ(call("default_recipe_name")->text, "null");
}

// The loop waits, for at most 60 s, until the worker has queued its answer on the shell; the
// answer must still be absent until drain runs it.
TEST_F(DispatchTest, BackgroundCommandsAnswerLaterOnTheMainThread) {
  std::optional<commands::Answer> got;
  ASSERT_TRUE(commands::dispatch_command("export_recipes", R"({"title":"T"})", env,
                                         [&](commands::Answer a) { got = std::move(a); }));
  // The answer waits for the main thread, whatever the worker did.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shell->queued() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_FALSE(got.has_value());
  shell->drain();
  ASSERT_TRUE(got.has_value());
}

TEST_F(DispatchTest, WithoutAReleaseChannelUpdatesAreRefusedAsSuch) {
  EXPECT_TRUE(refused("update_check").starts_with("no release channel")) << refused("update_check");
  EXPECT_TRUE(refused("update_install").starts_with("no release channel"));
}

// Fuzzes random commands with argument text glued from JSON fragments, including a non-ASCII byte,
// an overflowing exponent and a 20-digit integer. Every call must yield an answer, never an empty
// optional.
TEST_F(DispatchTest, AnyInputIsAnsweredWithoutCrashing) {
  // A fixed seed makes a failure repeat the same sequence of commands and arguments.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"{", "}", "[", "]", "\"id\"", ":", ",", "null", "true", "1e999",
                                           "-0",  "\"\\u0000\"", "\"rule\"", "{\"id\":\"x\"}", "\xff", "99999999999999999999"};
  for (int i = 0; i < 3000; ++i) {
    const auto& info = commands::table()[rng() % commands::table().size()];
    if (info.name == "quit_app" || info.name == "run_now" || info.name == "set_rule_enabled") continue;
    std::string args;
    // Zero to seven fragments, so empty argument text is tried too.
    for (int n = rng() % 8; n > 0; --n) args += pieces[rng() % pieces.size()];
    auto a = call(info.name, args);
    ASSERT_TRUE(a.has_value());
  }
}

}  // namespace
}  // namespace drawlyne
