/*
 * Tests the start-up module end to end on a temporary config home. They cover how login-item
 * status codes become states or translated error text, and how the sandbox probe reads and
 * switches the autostart entry. They check that the launcher road and the settings-command roads
 * share that one entry, and how the app data folder is picked from environment variables. They
 * also cover how a close of the main window is decided, and that setup_app registers the core
 * before the watcher's first pass. Sandboxing is toggled by setting or unsetting
 * APP_SANDBOX_CONTAINER_ID through EnvVar objects.
 */
#include "app/src/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/src/appcore.h"
#include "app/src/context.h"
#include "app/src/i18n.h"
#include "app/src/settings_commands.h"
#include "app/src/store.h"
#include "app/src/undo.h"
#include "app/src/watcher.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "support/watch_config.h"

namespace drawlyne::startup {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::FakeShell;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The exact text format_login_result gives when the login-item road is used without the sandbox
// variable; the unsandboxed probe test checks it three times.
constexpr std::string_view kUnsandboxedError = "error: start at login through the login item is the sandboxed road";

class StartupTest : public ::testing::Test {
 protected:
  // English is chosen so the expected strings compare; TearDown goes back to "system" so a
  // language picked inside a test, such as "fr", does not reach later tests.
  void SetUp() override { i18n::set_choice("en"); }
  void TearDown() override { i18n::set_choice("system"); }
  TempDir dir;
  // Declared after dir because members initialise in declaration order and this needs dir's path.
  EnvVar config{"XDG_CONFIG_HOME", dir.str()};
  // The one entry both roads use: <XDG_CONFIG_HOME>/autostart/<bundle id>.desktop.
  fs::path entry = dir / "autostart" / (std::string(context::kBundleId) + ".desktop");
};

TEST_F(StartupTest, LoginCodesBecomeStatesOrTranslatedErrors) {
  struct Case {
    int32_t code;
    std::string text;
  };
  // Codes -1 through 3 map to named results; any other code, such as -2 or 4, becomes an
  // unknown-status error with the number wrapped in the isolation marks U+2068 and U+2069.
  for (const Case& c : std::vector<Case>{
           {-1, "error: Starting at login needs a desktop that reads the autostart folder."},
           {0, "Off"},
           {1, "On"},
           {2, "LockedOff"},
           {3,
            "error: The autostart entry cannot find Drawlyne to start at login. Start Drawlyne from where it is "
            "installed now and try again."},
           {-2, "error: The autostart entry gave an unknown login status \u2068-2\u2069"},
           {4, "error: The autostart entry gave an unknown login status \u20684\u2069"},
       }) {
    EXPECT_EQ(format_login_result(map_login_item(c.code)), c.text) << c.code;
  }
  // Under "fr" the -1 text must differ, which shows the errors pass through translation.
  i18n::set_choice("fr");
  EXPECT_NE(format_login_result(map_login_item(-1)),
            "error: Starting at login needs a desktop that reads the autostart folder.");
}

TEST_F(StartupTest, ProbeReportsTheLoginItemUnsandboxed) {
  // nullopt unsets the variable, so packaged() is false.
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  EXPECT_FALSE(imp::packaged());
  EXPECT_EQ(format_login_result(imp::state()), kUnsandboxedError);
  EXPECT_EQ(format_login_result(imp::set(true)), kUnsandboxedError);
  std::string e(kUnsandboxedError);
  // The report's keys come in alphabetical order; without a sandbox the before and after readings
  // carry the error and both switches are skipped.
  EXPECT_EQ(sandbox_probe(), "[sandbox-probe] {\"loginAfter\":\"" + e + "\",\"loginBefore\":\"" + e +
                                 "\",\"loginOff\":\"skipped\",\"loginOn\":\"skipped\",\"sandboxed\":false}\n");
  EXPECT_FALSE(fs::exists(entry)) << "the unsandboxed probe touches nothing";
}

TEST_F(StartupTest, ProbeSwitchesTheLoginItemOnlyWhenItWasOff) {
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");  // empty counts as sandboxed
  ASSERT_TRUE(imp::packaged());
  struct Case {
    std::string name;
    std::optional<std::string> entry;
    std::string report;
  };
  // An entry counted as ours: its Exec program exists and it carries the X-Drawlyne-Autostart
  // marker.
  const std::string ours = "[Desktop Entry]\nExec=/bin/sh\nX-Drawlyne-Autostart=true\n";
  // The probe switches on and then off only when the first reading is Off, ending Off again; On
  // and LockedOff are left alone and reported as skipped. An entry whose program is missing reads
  // as Off, so it gets switched.
  for (const Case& c : std::vector<Case>{
           {"off", std::nullopt,
            R"({"loginAfter":"Off","loginBefore":"Off","loginOff":"Off","loginOn":"On","sandboxed":true})"},
           {"on", ours,
            R"({"loginAfter":"On","loginBefore":"On","loginOff":"skipped","loginOn":"skipped","sandboxed":true})"},
           {"switched off by the user", ours + "Hidden=true\n",
            R"({"loginAfter":"LockedOff","loginBefore":"LockedOff","loginOff":"skipped","loginOn":"skipped","sandboxed":true})"},
           {"program gone reads as off", "[Desktop Entry]\nExec=/nowhere/x\nX-Drawlyne-Autostart=true\n",
            R"({"loginAfter":"Off","loginBefore":"Off","loginOff":"Off","loginOn":"On","sandboxed":true})"},
       }) {
    fs::remove(entry);
    if (c.entry) write_file(entry, *c.entry);
    EXPECT_EQ(sandbox_probe(), "[sandbox-probe] " + c.report + "\n") << c.name;
    // The "program gone" entry is rewritten by the switching, so only the untouched cases must
    // keep their text.
    if (c.entry && c.name != "program gone reads as off") {
      EXPECT_EQ(read_file(entry), *c.entry) << c.name;
    }
  }
}

TEST_F(StartupTest, SwitchingOnAgainstAnotherProgramsEntry) {
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "x");
  // Without the marker key this entry belongs to another program.
  write_file(entry, "[Desktop Entry]\nExec=/nowhere/else\n");
  ::testing::internal::CaptureStderr();
  // Switching on against the foreign entry yields status 3's text and logs the reason to stderr.
  EXPECT_EQ(format_login_result(imp::set(true)),
            "error: The autostart entry cannot find Drawlyne to start at login. Start Drawlyne from where it is "
            "installed now and try again.");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("login item: an autostart entry of another program"),
            std::string::npos);
  ::testing::internal::CaptureStderr();
  // Switching off against it reads as Off, and the foreign file is left byte for byte.
  EXPECT_EQ(format_login_result(imp::set(false)), "Off") << "status 3 when switching off reads as off";
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\nExec=/nowhere/else\n");
}

// The launcher road needs no sandbox variable; it must see the same entry the login-item road
// reads.
TEST_F(StartupTest, LauncherSwitchesTheSameEntry) {
  EXPECT_EQ(*launcher::is_enabled(), false);
  ASSERT_TRUE(launcher::enable().ok());
  EXPECT_EQ(*launcher::is_enabled(), true);
  {
    EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_EQ(format_login_result(imp::state()), "On") << "both roads see one entry";
  }
  ASSERT_TRUE(launcher::disable().ok());
  EXPECT_EQ(*launcher::is_enabled(), false);
  // A foreign entry makes enable fail with a message naming its path, and disable fail too.
  write_file(entry, "[Desktop Entry]\nExec=/bin/sh\n");
  auto refused = launcher::enable();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "an autostart entry of another program stands at " + entry.string() + "; it is left as it is");
  EXPECT_FALSE(launcher::disable().ok());
  fs::remove(entry);
  // A directory in the entry's place turns is_enabled itself into an error instead of false.
  fs::create_directories(entry);
  EXPECT_FALSE(launcher::is_enabled().ok());
}

TEST_F(StartupTest, TheSettingsCommandsReachBothRoads) {
  // connect_login_roads fills the global commands::login_roads(); the end of the test puts back
  // the unconnected roads so no other test sees these.
  connect_login_roads();
  const commands::LoginRoads& roads = commands::login_roads();
  EXPECT_EQ(*roads.launcher_is_enabled(), false);
  ASSERT_TRUE(roads.launcher_enable().ok());
  EXPECT_EQ(*roads.launcher_is_enabled(), true);
  {
    EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_EQ(*roads.state(), commands::LoginState::On);
    EXPECT_EQ(*roads.set(false), commands::LoginState::Off);
    // Hidden=true on our own entry makes switching on report LockedOff rather than On.
    write_file(entry, "[Desktop Entry]\nExec=/bin/sh\nHidden=true\nX-Drawlyne-Autostart=true\n");
    EXPECT_EQ(*roads.set(true), commands::LoginState::LockedOff);
  }
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  // Here the error comes bare, without the "error: " prefix that format_login_result adds.
  EXPECT_EQ(roads.state().error(), "start at login through the login item is the sandboxed road");
  commands::login_roads() = commands::unconnected_login_roads();
}

TEST_F(StartupTest, DataFolder) {
  std::string id(context::kBundleId);
  struct Case {
    std::optional<std::string> data_dir, xdg, home;
    // A want that starts with "!" is the expected error text after the mark.
    std::string want;  // "!" + error
  };
  // DRAWLYNE_DATA_DIR wins whenever it is set, even when empty or absent on disk. Otherwise an
  // absolute XDG_DATA_HOME joined with the bundle id is used, and a relative one is ignored in
  // favour of HOME/.local/share/<id>. With none set the result is an error.
  for (const Case& c : std::vector<Case>{
           {"/does/not/exist", "/x", "/h", "/does/not/exist"},
           {"", "/x", "/h", ""},  // present with any value
           {std::nullopt, "/x", "/h", "/x/" + id},
           {std::nullopt, "rel", "/h", "/h/.local/share/" + id},
           {std::nullopt, std::nullopt, "/h", "/h/.local/share/" + id},
           {std::nullopt, std::nullopt, std::nullopt, "!no app data dir"},
       }) {
    EnvVar d("DRAWLYNE_DATA_DIR", c.data_dir), x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    auto got = data_dir();
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->string(), c.want);
    }
  }
  {
    // Presence alone asks for the probe, even with an empty value.
    EnvVar probe("DRAWLYNE_SANDBOX_PROBE", "");
    EXPECT_TRUE(probe_requested());
  }
  EnvVar probe("DRAWLYNE_SANDBOX_PROBE", std::nullopt);
  EXPECT_FALSE(probe_requested());
}

TEST_F(StartupTest, ClosingTheMainWindow) {
  // Until the question has been answered a close asks; once it has, the stored tray choice picks
  // hide or close.
  EXPECT_EQ(on_close_request(false, true), Close::ask);
  EXPECT_EQ(on_close_request(false, false), Close::ask);
  EXPECT_EQ(on_close_request(true, true), Close::hide);
  EXPECT_EQ(on_close_request(true, false), Close::close);
  // A window whose page stopped for good cannot ask: the stored answer holds.
  EXPECT_EQ(on_close_request(false, true, false), Close::hide);
  EXPECT_EQ(on_close_request(false, false, false), Close::close);
  EXPECT_EQ(on_close_request(true, true, false), Close::hide);

  FakeShell shell;
  shell.windows["main"] = {true, true};
  // Without a core the call returns false, and the window closes on its own.
  EXPECT_FALSE(handle_main_close(shell, nullptr)) << "before start-up the window just closes";

  EnvVar home("DRAWLYNE_HOME", (dir / "home").string());
  auto core = AppCore::create(Folders::detect(), dir / "data");
  // Unanswered, so the page gets one close-requested event with a null payload and the window
  // stays shown.
  EXPECT_TRUE(handle_main_close(shell, core.get()));
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "close-requested");
  EXPECT_EQ(shell.events[0].second, "null");
  EXPECT_TRUE(shell.windows["main"].visible);
  // A page that cannot ask falls back to the stored tray choice and hides the window, but the
  // answer is not stored.
  EXPECT_TRUE(handle_main_close(shell, core.get(), false));
  EXPECT_EQ(shell.events.size(), 1u) << "no page to ask";
  EXPECT_FALSE(shell.windows["main"].visible) << "hidden to the tray, as the unanswered question stands";
  EXPECT_FALSE(core->close_settings().prompted) << "asked at the next close";
  shell.windows["main"].visible = true;

  core->with_config([](Config& c) { c.settings.close_prompted = true; });
  EXPECT_TRUE(handle_main_close(shell, core.get()));
  EXPECT_FALSE(shell.windows["main"].visible) << "hidden to the tray";
  core->with_config([](Config& c) { c.settings.close_to_tray = false; });
  // With close_to_tray off the call returns false, so the window closes and no event is sent.
  EXPECT_FALSE(handle_main_close(shell, core.get()));
  EXPECT_EQ(shell.events.size(), 1u);
}

TEST_F(StartupTest, SetupRunsTheFirstPassAndStartsTheWatcher) {
  EnvVar home("DRAWLYNE_HOME", (dir / "home").string());
  EnvVar data("DRAWLYNE_DATA_DIR", (dir / "data").string());
  Folders folders = Folders::detect();
  fs::create_directories(folders.downloads);
  // The saved watch config should move this file into documents/PDFs during the first pass.
  write_file(folders.downloads / "report.pdf", "%PDF-1.4\n");

  const Config config = testing::pdfs_watch_config("{documents}/PDFs");
  ASSERT_TRUE(store::save(dir / "data" / "config.json", config).ok());

  auto shell = std::make_shared<FakeShell>();
  bool registered_first = false;
  std::shared_ptr<AppCore> seen;
  // The callback sees the file not yet moved, which proves registration comes before the first
  // pass.
  auto running = setup_app(shell, [&](std::shared_ptr<AppCore> core) {
    seen = core;
    registered_first = !fs::exists(folders.documents / "PDFs" / "report.pdf");
  });
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_TRUE(registered_first) << "registered before the first pass";
  EXPECT_EQ(seen, running->core);
  EXPECT_TRUE(running->core->registered());
  EXPECT_EQ(running->core->handle(), shell);
  ASSERT_NE(running->watcher, nullptr);
  // The first pass runs on the watcher's thread, after setup has answered.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls for up to 60 seconds for the undo log, because the pass runs on the watcher's thread.
  while (undo::read_log(running->core->log_path()).empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(folders.documents / "PDFs" / "report.pdf")) << "the first pass ran after setup";
  EXPECT_EQ(undo::read_log(running->core->log_path()).size(), 1u);
  running->watcher.reset();
  running->core->stop_threads();

  // With all three variables unset data_dir fails, so setup_app must fail before calling the
  // callback.
  EnvVar nowhere("DRAWLYNE_DATA_DIR", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt), h("HOME", std::nullopt);
  auto failed = setup_app(shell, [](std::shared_ptr<AppCore>) { FAIL() << "nothing is registered"; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no app data dir");
}

}  // namespace
}  // namespace drawlyne::startup
