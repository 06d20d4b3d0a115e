// The settings, language, window and pill commands through the real
// dispatcher over a real data folder, with a shell that records the order of
// what it is asked.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/settings_commands.h"
#include "app/src/startup.h"
#include "app/src/store.h"
#include "support/dispatch.h"
#include "support/words_of_other_systems.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using commands::LoginState;
using testing::EnvVar;

/// The fake shell, also recording events among the window calls, the tray's
/// labels as a refresh finds them, and when the process would end.
class RecordingShell : public testing::FakeShell {
 public:
  std::vector<std::string> tray;  // "<open item> | <tooltip>" per refresh
  // Atomic, because exit may be called on the quitter thread while the test reads the count.
  std::atomic<int> exits{0};

  // Adds the event to calls, so its order among the window calls can be checked, and keeps the
  // base class's record as well.
  void emit(std::string_view event, std::string_view payload_json) override {
    calls.push_back("emit " + std::string(event));
    FakeShell::emit(event, payload_json);
  }
  // Reads the labels at refresh time, so each entry shows the language in force at that moment.
  void refresh_tray() override { tray.push_back(i18n::t("tray.open") + " | " + i18n::t("tray.tooltip")); }
  void exit(int status) override {
    FakeShell::exit(status);
    ++exits;
  }
};

// Every test gets the recording shell and an unset sandbox variable. The destructor resets
// login_roads, so stubs set by one test do not reach the next.
class SettingsCommandsTest : public testing::CommandTest {
 protected:
  // Runs after recording is built, so shell and recording name the same object.
  SettingsCommandsTest() { shell = recording; }
  ~SettingsCommandsTest() override { commands::login_roads() = commands::unconnected_login_roads(); }

  Config stored() { return store::load_or_create(data / "config.json").config; }
  // Reads the settings in memory under the configuration lock, unlike stored, which reads the
  // file.
  Settings settings() {
    return core->with_config([](const Config& c) { return c.settings; });
  }
  /// Nothing can be written to "config.json" any more.
  std::string break_saving() {
    // Puts a folder in the file's place so that each save fails, and returns the store's error
    // text for comparing refusals.
    fs::remove(data / "config.json");
    fs::create_directories(data / "config.json");
    Status saved = core->save();
    EXPECT_FALSE(saved.ok());
    return saved.ok() ? "" : saved.error();
  }
  // A default window entry is enough for a command to treat the window as open.
  void open_window(std::string_view label) { shell->windows[std::string(label)] = {}; }

  std::shared_ptr<RecordingShell> recording = std::make_shared<RecordingShell>();
  // Unset, so start-at-login goes through the launcher stubs unless a test sets the variable.
  EnvVar unsandboxed{"APP_SANDBOX_CONTAINER_ID", std::nullopt};
};

// Every field of a fresh configuration in one answer.
TEST_F(SettingsCommandsTest, BackgroundStatus) {
  EXPECT_EQ(jsonio::compact(ok("background_status")),
            R"({"close_to_tray":true,"theme":"system","zoom_percent":100,"close_prompted":false,)"
            R"("start_at_login":false,"version":"1.0.8","packaged":false,"os":"linux","login_locked":false})");

  // A size edited by hand into the file is reported as the default.
  core->with_config([](Config& c) { c.settings.zoom_percent = 95; });
  // 95 is not one of the offered sizes, so the answer shows 100 while memory keeps 95.
  EXPECT_EQ(ok("background_status")["zoom_percent"], 100);
  EXPECT_EQ(settings().zoom_percent, 95);
}

// Any size outside 90, 100, 110, 125 and 150 is refused with the number isolated in the text, and
// the setting stays at 100.
TEST_F(SettingsCommandsTest, ZoomTakesOnlyTheOfferedSizes) {
  EXPECT_EQ(refused("set_zoom", R"({"percent":95})"), "Drawlyne cannot draw at \u206895\u2069 per cent.");
  EXPECT_EQ(refused("set_zoom", R"({"percent":0})"), "Drawlyne cannot draw at \u20680\u2069 per cent.");
  i18n::set_choice("fr");
  // The French refusal is built from the same key and placeholder, so only the language differs.
  EXPECT_EQ(refused("set_zoom", R"({"percent":65535})"),
            i18n::fill(i18n::t_in("fr", "settings.zoom_refused"), {{"percent", i18n::isolate("65535")}}));
  EXPECT_EQ(settings().zoom_percent, 100);

  for (int percent : {90, 100, 110, 125, 150}) {
    EXPECT_TRUE(ok("set_zoom", R"({"percent":)" + std::to_string(percent) + "}").is_null());
    EXPECT_EQ(stored().settings.zoom_percent, percent);
    EXPECT_EQ(ok("background_status")["zoom_percent"], percent);
  }
}

// Answering the close behaviour also marks the question as asked.
TEST_F(SettingsCommandsTest, CloseBehaviourAndTheme) {
  EXPECT_TRUE(ok("set_close_behaviour", R"({"closeToTray":false})").is_null());
  EXPECT_FALSE(stored().settings.close_to_tray);
  EXPECT_TRUE(stored().settings.close_prompted);
  ok("set_close_behaviour", R"({"closeToTray":true})");
  EXPECT_TRUE(stored().settings.close_to_tray);

  // The event only while the pill window exists.
  EXPECT_TRUE(ok("set_theme", R"({"theme":"dark"})").is_null());
  // No pill window yet, so set_theme sends nothing.
  EXPECT_TRUE(shell->events.empty());
  EXPECT_EQ(stored().settings.theme, Theme::Dark);
  EXPECT_EQ(ok("theme_pref"), "dark");
  open_window(kPillWindow);
  ok("set_theme", R"({"theme":"light"})");
  ASSERT_EQ(shell->events.size(), 1u);
  // The payload is the theme as a JSON string.
  EXPECT_EQ(shell->events[0], std::make_pair(std::string("theme"), std::string(R"("light")")));
  EXPECT_EQ(ok("theme_pref"), "light");
}

// A pass holds the configuration lock for its whole length: closing the
// window reads the two close settings without it, as the last write of
// either (the file at start, the close question's answer) left them.
TEST_F(SettingsCommandsTest, ClosingTheWindowNeverWaitsForAPass) {
  using namespace std::chrono_literals;
  // Holds the lock on another thread, as a pass would, and closes meanwhile. A close that waited
  // for the lock would block until the 120 seconds ran out, and gave_up records that.
  auto close_during_pass = [&](AppCore& app) {
    std::promise<void> held;
    std::promise<void> release;
    std::atomic<bool> gave_up{false};
    std::thread pass([&, ended = release.get_future()] {
      auto hold = app.lock_config();
      // The close starts only after this, so the lock is held throughout it.
      held.set_value();
      // Long enough for any machine: only a close that waits for the lock lets it run out.
      if (ended.wait_for(120s) == std::future_status::timeout) gave_up = true;
    });
    held.get_future().wait();
    const bool kept = startup::handle_main_close(*shell, &app);
    // Released only after the close has returned.
    release.set_value();
    pass.join();
    EXPECT_FALSE(gave_up) << "closing waited for the configuration lock";
    return kept;
  };
  // name labels the trace, and before sets the state and returns the core to close. kept is the
  // expected return, and after is the single shell call expected, or null for none.
  struct Case {
    const char* name;
    std::function<AppCore&()> before;
    bool kept;
    const char* after;
  };
  // A configuration already answered with the tray, saved for a second core that reads it at
  // start.
  Config loaded = store::fresh();
  loaded.settings.close_prompted = true;
  loaded.settings.close_to_tray = true;
  ASSERT_TRUE(store::save(tmp / "other" / "config.json", loaded).ok());
  std::shared_ptr<AppCore> other;
  // Never asked: the window is kept and the question is emitted. The tray answer hides main. The
  // quit answer returns false with no shell call.
  const Case cases[] = {
      {"never asked: the question", [&]() -> AppCore& { return *core; }, true, "emit close-requested"},
      {"answered with the tray", [&]() -> AppCore& {
         ok("set_close_behaviour", R"({"closeToTray":true})");
         return *core;
       }, true, "hide main"},
      {"answered with quitting", [&]() -> AppCore& {
         ok("set_close_behaviour", R"({"closeToTray":false})");
         return *core;
       }, false, nullptr},
      {"read from the file at start", [&]() -> AppCore& {
         other = AppCore::create(folders, tmp / "other");
         return *other;
       }, true, "hide main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppCore& app = c.before();
    // Clears the calls made by before, so only the close's calls are compared.
    shell->calls.clear();
    EXPECT_EQ(close_during_pass(app), c.kept);
    EXPECT_EQ(shell->calls, c.after ? std::vector<std::string>{c.after} : std::vector<std::string>{});
  }
  // The second core, created inside a case, has its threads stopped at the end.
  other->stop_threads();
}

// The two close settings are read as one pair: a close that comes while they
// change sees both from before or both from after, never one of each.
TEST_F(SettingsCommandsTest, TheCloseSettingsAreReadAsOnePair) {
  // The two always change together here, so a pair that differs was read half-way.
  core->with_config([](Config& c) { c.settings.close_prompted = c.settings.close_to_tray = false; });
  std::atomic<bool> done{false};
  // The writer flips both settings together 20000 times through with_config, and the reader keeps
  // looping until it finishes.
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      core->with_config([&](Config& c) {
        c.settings.close_prompted = i % 2 == 0;
        c.settings.close_to_tray = i % 2 == 0;
      });
    }
    done = true;
  });
  int mixed = 0;
  while (!done) {
    const AppCore::CloseSettings seen = core->close_settings();
    // A pair that differs means close_settings saw half a write.
    if (seen.prompted != seen.to_tray) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
}

// Codes outside the carried set are refused with the code isolated in the text: another language,
// the wrong case, empty, or padded. Choice, setting and tray are left alone.
TEST_F(SettingsCommandsTest, LanguageRefusalsChangeNothing) {
  i18n::set_choice("en");
  for (const char* sent : {"de", "EN", "", " fr"}) {
    jsonio::Value args = jsonio::Value::object();
    args["language"] = sent;
    EXPECT_EQ(refused("set_language", jsonio::compact(args)),
              "Drawlyne does not carry the language \"" + i18n::isolate(sent) + "\", so nothing changed.");
  }
  EXPECT_EQ(i18n::choice(), "en");
  EXPECT_EQ(settings().language, "system");
  EXPECT_TRUE(recording->tray.empty());
}

TEST_F(SettingsCommandsTest, SetLanguageSwitchesTheTrayAndTellsThePill) {
  // With the other locale variables cleared, LANG alone sets the system language to es.
  EnvVar language("LANGUAGE", std::nullopt), all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt);
  EnvVar lang("LANG", "es_ES.UTF-8");

  // The answer gives the choice, the language it resolves to, and the system's language.
  EXPECT_EQ(jsonio::compact(ok("set_language", R"({"language":"fr"})")),
            R"({"choice":"fr","resolved":"fr","system":"es"})");
  EXPECT_EQ(stored().settings.language, "fr");
  EXPECT_EQ(i18n::interface_language(), "fr");
  // One refresh with French labels. The check after it guards against labels that read the same in
  // every language.
  ASSERT_EQ(recording->tray.size(), 1u);
  EXPECT_EQ(recording->tray[0], i18n::t_in("fr", "tray.open") + " | " + i18n::t_in("fr", "tray.tooltip"));
  EXPECT_NE(recording->tray[0], i18n::t_in("en", "tray.open") + " | " + i18n::t_in("en", "tray.tooltip"));
  EXPECT_TRUE(shell->events.empty());  // no pill window yet

  open_window(kPillWindow);
  // system resolves to es from LANG. The pill gets it as a JSON string and the tray shows it.
  ok("set_language", R"({"language":"system"})");
  EXPECT_EQ(shell->events.back(), std::make_pair(std::string("language"), std::string(R"("es")")));
  EXPECT_EQ(recording->tray.back(), i18n::t_in("es", "tray.open") + " | " + i18n::t_in("es", "tray.tooltip"));
}

// system follows LANG and every other choice resolves to itself. language_state answers the same
// as set_language.
TEST_F(SettingsCommandsTest, LanguageStateForEachChoice) {
  EnvVar language("LANGUAGE", std::nullopt), all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt);
  EnvVar lang("LANG", "ar_EG.UTF-8");
  struct Case {
    const char* choice;
    const char* resolved;
  };
  for (const Case& c : {Case{"system", "ar"}, Case{"en", "en"}, Case{"ar", "ar"}, Case{"es", "es"}, Case{"fr", "fr"}}) {
    const std::string expected =
        std::string(R"({"choice":")") + c.choice + R"(","resolved":")" + c.resolved + R"(","system":"ar"})";
    EXPECT_EQ(jsonio::compact(ok("set_language", std::string(R"({"language":")") + c.choice + "\"}")), expected);
    EXPECT_EQ(jsonio::compact(ok("language_state")), expected);
  }
}

// With saving broken, each setting command answers the store's text, sends no event and refreshes
// no tray, while memory holds the new values.
TEST_F(SettingsCommandsTest, AFailedSaveAnswersTheStoresTextAndSendsNothing) {
  open_window(kPillWindow);
  i18n::set_choice("es");
  // Broken after the pill is opened, so any event sent would be seen.
  const std::string text = break_saving();
  EXPECT_EQ(refused("set_theme", R"({"theme":"dark"})"), text);
  EXPECT_EQ(refused("set_zoom", R"({"percent":110})"), text);
  EXPECT_EQ(refused("set_close_behaviour", R"({"closeToTray":false})"), text);
  EXPECT_EQ(refused("set_language", R"({"language":"ar"})"), text);
  EXPECT_TRUE(shell->events.empty());
  EXPECT_TRUE(recording->tray.empty());
  // The interface keeps its language; the settings keep the change for the next save.
  EXPECT_EQ(i18n::choice(), "es");
  EXPECT_EQ(settings().language, "ar");
  EXPECT_EQ(settings().theme, Theme::Dark);
  EXPECT_EQ(settings().zoom_percent, 110);
}

// Unsandboxed, switching goes through the launcher stubs. on and broken hold the stubs' state.
TEST_F(SettingsCommandsTest, StartAtLoginThroughTheLauncher) {
  bool on = false;
  std::optional<std::string> broken;  // the launcher's failure, when set
  // Fails while broken is set; otherwise reports on.
  commands::login_roads().launcher_is_enabled = [&]() -> Result<bool> {
    if (broken) return fail(*broken);
    return on;
  };
  // Never fails, so switching on works even while broken is set.
  commands::login_roads().launcher_enable = [&]() -> Status {
    on = true;
    return ok_status();
  };
  commands::login_roads().launcher_disable = [&]() -> Status {
    if (broken) return fail(*broken);
    on = false;
    return ok_status();
  };

  EXPECT_EQ(ok("set_start_at_login", R"({"on":true})"), true);
  EXPECT_EQ(ok("background_status")["start_at_login"], true);
  EXPECT_EQ(ok("set_start_at_login", R"({"on":false})"), false);
  EXPECT_EQ(ok("background_status")["start_at_login"], false);

  // Switched, but its state cannot be read back: the answer is what was asked.
  broken = "no autostart folder";
  // The answer repeats the request, while background_status shows false because reading the state
  // fails.
  EXPECT_EQ(ok("set_start_at_login", R"({"on":true})"), true);
  EXPECT_EQ(ok("background_status")["start_at_login"], false);
  // disable fails, and its error appears isolated inside the refusal.
  EXPECT_EQ(refused("set_start_at_login", R"({"on":false})"),
            "Drawlyne could not change its autostart entry: \u2068no autostart folder\u2069");

  // With unconnected roads, the refusal carries kLoginUnavailable.
  commands::login_roads() = commands::unconnected_login_roads();
  EXPECT_EQ(refused("set_start_at_login", R"({"on":true})"),
            "Drawlyne could not change its autostart entry: " + i18n::isolate(commands::kLoginUnavailable));
}

// Setting the sandbox variable, even to an empty value, routes switching through set and state.
// after is what set answers and now is what state answers.
TEST_F(SettingsCommandsTest, StartAtLoginSandboxed) {
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");
  Result<LoginState> after = LoginState::On;
  Result<LoginState> now = LoginState::Off;
  commands::login_roads().set = [&](bool) { return after; };
  commands::login_roads().state = [&] { return now; };

  EXPECT_EQ(ok("set_start_at_login", R"({"on":true})"), true);
  after = LoginState::Off;
  EXPECT_EQ(ok("set_start_at_login", R"({"on":false})"), false);
  // A failure from set is refused with its text as it is.
  after = fail("the login item service is missing");
  EXPECT_EQ(refused("set_start_at_login", R"({"on":true})"), "the login item service is missing");

  // Switched off in the system's settings: held back until the user allows it.
  after = LoginState::LockedOff;
  now = LoginState::LockedOff;
  EXPECT_EQ(refused("set_start_at_login", R"({"on":true})"), i18n::t("login.locked_off.linux"));
  jsonio::Value status = ok("background_status");
  EXPECT_EQ(status["start_at_login"], false);
  EXPECT_EQ(status["login_locked"], true);
  // packaged is true inside the sandbox.
  EXPECT_EQ(status["packaged"], true);

  now = LoginState::On;
  EXPECT_EQ(ok("background_status")["start_at_login"], true);
  // A failed state read shows off and not locked.
  now = fail("no answer");
  status = ok("background_status");
  EXPECT_EQ(status["start_at_login"], false);
  EXPECT_EQ(status["login_locked"], false);
}

// In each language, both refusal texts must carry no word of another system, as judged by
// other_system_word.
TEST_F(SettingsCommandsTest, LoginRefusalsSpeakOfTheLinuxDesktopInEveryLanguage) {
  commands::login_roads().launcher_enable = [] { return Status(fail("Permission denied (os error 13)")); };
  // set is stubbed so that the sandboxed inner block gets LockedOff.
  commands::login_roads().set = [](bool) -> Result<LoginState> { return LoginState::LockedOff; };
  for (std::string_view code : {"en", "ar", "es", "fr"}) {
    SCOPED_TRACE(code);
    i18n::set_choice(code);
    const std::string refused_switch = refused("set_start_at_login", R"({"on":true})");
    EXPECT_EQ(refused_switch,
              i18n::fill(i18n::t_in(code, "login.refused.linux"),
                         {{"error", i18n::isolate("Permission denied (os error 13)")}}));
    EXPECT_EQ(testing::other_system_word(refused_switch), std::nullopt) << refused_switch;
    {
      EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");
      const std::string held_back = refused("set_start_at_login", R"({"on":true})");
      EXPECT_EQ(held_back, i18n::t_in(code, "login.locked_off.linux"));
      EXPECT_EQ(testing::other_system_word(held_back), std::nullopt) << held_back;
    }
  }
  // Puts the choice back to en after the loop.
  i18n::set_choice("en");
}

// Hiding a window that is not open does nothing.
TEST_F(SettingsCommandsTest, HidingWindows) {
  EXPECT_TRUE(ok("hide_window").is_null());
  EXPECT_TRUE(ok("hide_pill").is_null());
  EXPECT_TRUE(shell->calls.empty());  // neither window exists

  open_window(kMainWindow);
  open_window(kPillWindow);
  ok("hide_window");
  ok("hide_pill");
  EXPECT_EQ(shell->calls, (std::vector<std::string>{"hide main", "hide pill"}));
}

// open_from_pill hides the pill, shows main, then emits show-activity with a null payload, in that
// order.
TEST_F(SettingsCommandsTest, OpenFromPillHidesItShowsMainThenAsksForTheActivity) {
  open_window(kMainWindow);
  open_window(kPillWindow);
  shell->windows["pill"].visible = true;
  EXPECT_TRUE(ok("open_from_pill").is_null());
  EXPECT_EQ(shell->calls, (std::vector<std::string>{"hide pill", "show main", "emit show-activity"}));
  EXPECT_EQ(shell->events.back(), std::make_pair(std::string("show-activity"), std::string("null")));
  EXPECT_TRUE(shell->windows["main"].visible);
  EXPECT_FALSE(shell->pill_visible());

  // Without the main window there is nobody to tell.
  shell->calls.clear();
  shell->windows.clear();
  ok("open_from_pill");
  // With no windows at all, only show main is recorded.
  EXPECT_EQ(shell->calls, std::vector<std::string>{"show main"});
}

// pill_message answers null until a pass is announced. After that it answers the same notice until
// the next announcement, even after the pill is hidden.
TEST_F(SettingsCommandsTest, PillMessageKeepsTheNoticeUntilTheNextOne) {
  EXPECT_TRUE(ok("pill_message").is_null());

  UndoEntry e;
  e.id = "1-1";
  e.kind = "moved";
  e.rule = "Tidy";
  e.from = (folders.downloads / "a.pdf").string();
  e.to = (folders.documents / "a.pdf").string();
  core->announce_pass({e}, {});
  shell->drain();
  ASSERT_TRUE(core->current_pill().has_value());
  const jsonio::Value first = core->current_pill()->to_json();
  EXPECT_EQ(ok("pill_message"), first);
  EXPECT_EQ(ok("pill_message"), first);
  ok("hide_pill");
  EXPECT_EQ(ok("pill_message"), first);

  e.id = "1-2";
  UndoEntry other = e;
  other.id = "1-3";
  // A second announcement, with two entries, replaces the notice.
  core->announce_pass({e, other}, {});
  const jsonio::Value second = ok("pill_message");
  EXPECT_NE(second, first);
  EXPECT_EQ(second, core->current_pill()->to_json());
}

// quit_app must not exit while an InFlight guard is alive. It exits with status 0 once the guard
// is gone.
TEST_F(SettingsCommandsTest, QuitWaitsForWorkInFlight) {
  std::optional<AppCore::InFlight> flight;
  // Held in an optional so that reset can end the guard at a chosen moment.
  flight.emplace(*core);
  std::optional<commands::Answer> answer;
  std::thread quitter([&] {
    // Runs on its own thread, since it blocks until the work in flight ends.
    commands::dispatch_command("quit_app", "{}", env, [&](commands::Answer a) { answer = std::move(a); });
  });
  // An undo, a purge or a pass is still running: the process must not end under it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 ms the quit still has not exited.
  EXPECT_EQ(recording->exits.load(), 0);
  flight.reset();
  quitter.join();
  EXPECT_EQ(recording->exits.load(), 1);
  EXPECT_EQ(shell->exit_status, 0);
  ASSERT_TRUE(answer.has_value());
  // The quit answers null.
  EXPECT_EQ(*answer, commands::Answer::null());
  shell->called_off_main = false;  // the quitter played the main thread
}

}  // namespace
}  // namespace drawlyne
