// The real program, started as a user starts it, on a virtual display with a
// private session bus: its window and page driven through WebKitWebDriver,
// its tray icon through the bus, its windows through the X server.

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "app/src/context.h"
#include "app/src/i18n.h"
#include "app/src/journal.h"
#include "app/src/model.h"
#include "app/src/store.h"
#include "app/src/undo.h"
#include "shell/program.h"
#include "support/temp_dir.h"
#include "support/watch_config.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::Display;
using testing::read_file;
using testing::TempDir;
using testing::wait_until;
using testing::WebDriver;
using testing::write_file;

using Env = std::map<std::string, std::optional<std::string>>;

// Chooses the interface language on the Settings tab. A click that lands
// while the tab is being drawn again is lost: it is chosen again until the
// page has taken it.
bool choose_language(WebDriver& driver, const std::string& lang) {
  return wait_until([&] {
    return driver.click(".tab[data-tab=settings]") &&
           driver.click("#tab-settings input[name=language][value=" + lang + "]") &&
           wait_until([&] { return driver.script("return document.documentElement.lang") == lang; }, 5s);
  }, 120s);
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "logs");
    env = {{"DRAWLYNE_HOME", (dir / "home").string()},
           {"DRAWLYNE_DATA_DIR", (dir / "data").string()},
           {"XDG_CONFIG_HOME", (dir / "config").string()},
           {"XDG_DATA_HOME", (dir / "share").string()},
           {"LANGUAGE", "en"},
           {"DRAWLYNE_SANDBOX_PROBE", std::nullopt},
           {"APP_SANDBOX_CONTAINER_ID", std::nullopt}};
    home = dir / "home";
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / "Documents");
  }

  /// A configuration with one rule switched on: PDFs leave Downloads for
  /// Documents at once; closing the main window keeps the program in the tray.
  void write_config() {
    Config config = testing::pdfs_watch_config();
    config.settings.close_prompted = true;
    config.settings.close_to_tray = true;
    ASSERT_TRUE(store::save(dir / "data" / "config.json", config).ok());
  }

  /// The program as WebDriver starts it, through a script that keeps its exit status.
  std::string launcher() {
    fs::path script = dir / "drawlyne-under-test";
    write_file(script, "#!/bin/sh\n\"" + std::string(DRAWLYNE_BINARY) + "\" \"$@\"\necho $? > \"" +
                           (dir / "status").string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    return script.string();
  }
  /// Starts the program under the driver; returns once its page has shown
  /// the version the back end reported.
  void start(WebDriver& driver) {
    std::string session = driver.start(launcher(), {"--automation"});
    ASSERT_FALSE(session.starts_with("!")) << session << read_file(dir / "logs" / "driver.err");
    ASSERT_TRUE(wait_until([&] {
      return driver.script("return document.getElementById('app-version')?.textContent ?? null") == "v1.0.8";
    }));
  }
  /// Quits the program from its tray menu, as a user does, and checks that
  /// it ends with status 0.
  void quit_from_tray();
  /// Fills Downloads with `count` files ten days old and writes a
  /// configuration with only "Keep Downloads clean" on; the files' names
  /// (each file holds its own name).
  std::vector<std::string> fill_downloads(size_t count);
  std::optional<int> exit_status() {
    if (!fs::exists(dir / "status")) return std::nullopt;
    std::string s = read_file(dir / "status");
    if (s.empty()) return std::nullopt;
    return std::stoi(s);
  }

  /// Runs the program to its end (a second launch, probe mode); its status
  /// and standard error. `through` comes before the program on its command
  /// line (a command that starts it in a session or namespace of its own).
  std::pair<std::optional<int>, std::string> run(Env extra = {}, std::vector<std::string> through = {}) {
    Env all = env;
    for (auto& [k, v] : extra) all[k] = v;
    through.push_back(DRAWLYNE_BINARY);
    Child child(through, all, dir / "logs" / "run.out", dir / "logs" / "run.err");
    auto status = child.wait_for(120s);
    return {status, read_file(dir / "logs" / "run.err")};
  }

  TempDir dir;
  Env env;
  fs::path home;
};

// -- the session bus ---------------------------------------------------------

GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

/// The bus name of the program's tray icon, once it is there.
std::string tray_name() {
  GVariant* r = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ListNames", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::string found;
  if (r == nullptr) return found;
  GVariantIter* it = nullptr;
  const char* name = nullptr;
  g_variant_get(r, "(as)", &it);
  while (g_variant_iter_loop(it, "&s", &name)) {
    if (std::string(name).starts_with("org.kde.StatusNotifierItem-")) found = name;
  }
  g_variant_iter_free(it);
  g_variant_unref(r);
  return found;
}

GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* params) {
  return g_dbus_connection_call_sync(session_bus(), dest.c_str(), path, iface, method, params, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

/// The id of the tray menu item with this label, or -1.
int menu_item(const std::string& tray, const std::string& label) {
  GVariant* r = call(tray, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (r == nullptr) return -1;
  int id = -1;
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    const char* l = nullptr;
    GVariant* props = g_variant_get_child_value(child, 1);
    if (g_variant_lookup(props, "label", "&s", &l) && label == l) g_variant_get_child(child, 0, "i", &id);
  }
  return id;
}

void Program::quit_from_tray() {
  std::string tray;
  ASSERT_TRUE(wait_until([&] { return !(tray = tray_name()).empty(); }));
  call(tray, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", menu_item(tray, "Quit Drawlyne"), "clicked", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(wait_until([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
}

/// Saves a picture of the window for a person to look at, as
/// build/screenshots/<name>.png; empty when it saved one, else what went wrong.
std::string try_screenshot(WebDriver& driver, const std::string& name) {
  // The driver takes the picture at the page's next paint, and a page drawn
  // without accelerated compositing paints only when something changes: a
  // change too small to see makes sure one comes.
  driver.script(
      "for (const [ms, v] of [[100, '0.999'], [200, ''], [400, '0.999'], [600, '']]) "
      "setTimeout(() => { document.documentElement.style.opacity = v; }, ms); return 1;");
  jsonio::Value shot = driver.call("GET", "/screenshot");
  if (!shot.is_string()) return jsonio::compact(shot);
  gsize size = 0;
  guchar* png = g_base64_decode(shot.get<std::string>().c_str(), &size);
  fs::create_directories(fs::path(DRAWLYNE_BUILD_DIR) / "screenshots");
  std::ofstream(fs::path(DRAWLYNE_BUILD_DIR) / "screenshots" / (name + ".png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(png), static_cast<std::streamsize>(size));
  std::string head(reinterpret_cast<char*>(png), std::min<gsize>(size, 4));
  g_free(png);
  return head == "\x89PNG" ? "" : "not a PNG: " + head;
}

/// Saves a picture of the window (`try_screenshot`) and checks that it is one.
void save_screenshot(WebDriver& driver, const std::string& name) { EXPECT_EQ(try_screenshot(driver, name), ""); }

TEST_F(Program, SortsFilesTalksToItsPageComesBackAndQuits) {
  write_config();
  write_file(home / "Downloads" / "first.pdf", "%PDF-1.4\n");
  WebDriver driver(env, dir / "logs");
  std::string session = driver.start(launcher(), {"--automation"});
  ASSERT_FALSE(session.starts_with("!")) << session << read_file(dir / "logs" / "driver.err");

  // The first pass ran during start-up and wrote the logbook.
  EXPECT_TRUE(wait_until([&] { return fs::exists(home / "Documents" / "first.pdf"); }));
  EXPECT_FALSE(fs::exists(home / "Downloads" / "first.pdf"));
  auto log = undo::read_log(dir / "data" / "undo-log.jsonl");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rule, "PDFs");

  // A file dropped later is moved by the watcher.
  write_file(home / "Downloads" / "later.pdf", "%PDF-1.4\n");
  EXPECT_TRUE(wait_until([&] { return fs::exists(home / "Documents" / "later.pdf"); }));

  // The page loaded its modules, which asked the back end for its state over
  // the bridge: the version it shows came from there.
  EXPECT_EQ(driver.call("GET", "/url"), "drawlyne://app/index.html");
  EXPECT_TRUE(wait_until([&] {
    return driver.script("return document.getElementById('app-version')?.textContent ?? null") == "v1.0.8";
  })) << jsonio::compact(driver.script("return document.body.innerText.slice(0, 300)"));
  EXPECT_EQ(driver.script("return document.title"), "Drawlyne");
  jsonio::Value rules = driver.script(
      "const done = arguments[0]; window.__drawlyne_bridge.invoke('get_config', {})"
      ".then((c) => done(c.rules.map((r) => r.id)), (e) => done('error: ' + e));",
      true);
  EXPECT_EQ(rules, jsonio::Value::array({"pdfs"}));
  EXPECT_EQ(driver.script("const done = arguments[0]; window.__drawlyne_bridge.invoke('Run_now', {})"
                          ".then(() => done('resolved'), (e) => done(e));",
                          true),
            "command Run_now not found");

  // A navigation away is refused: the page stays.
  driver.script("location.href = 'http://127.0.0.1:9/elsewhere'; return 1;");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(driver.call("GET", "/url"), "drawlyne://app/index.html");

  // A picture of the main window for a person to look at.
  save_screenshot(driver, "main-window");

  // Closing keeps the program in the tray; a second launch brings the window back.
  Display display;
  ASSERT_TRUE(display.ok());
  Window main = display.find("Drawlyne");
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(display.viewable(main));
  display.request_close(main);
  EXPECT_TRUE(wait_until([&] { return !display.viewable(main); })) << "hidden to the tray";
  auto [second, second_err] = run();
  EXPECT_EQ(second, 0) << second_err;
  EXPECT_TRUE(wait_until([&] { return display.viewable(main); })) << "shown by the second launch";

  // The tray: a left click brings the window back too, and quit ends with 0.
  std::string tray;
  ASSERT_TRUE(wait_until([&] { return !(tray = tray_name()).empty(); }));
  display.request_close(main);
  ASSERT_TRUE(wait_until([&] { return !display.viewable(main); }));
  GVariant* done = call(tray, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  EXPECT_TRUE(wait_until([&] { return display.viewable(main); })) << "shown by a left click";

  int quit = -1;
  ASSERT_TRUE(wait_until([&] { return (quit = menu_item(tray, "Quit Drawlyne")) >= 0; }));
  call(tray, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(wait_until([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
}

/// Every file and folder below `root`, by path: a file's bytes, "/" for a folder.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : read_file(e.path());
  return out;
}

// The session bus lets one copy run per session; the data folder's lock lets
// one run per folder. A copy on another bus, in a pid namespace of its own
// (as in a container sharing the home) or with no bus at all finds the folder
// taken, says by whom, and leaves without touching it.
TEST_F(Program, ACopyOnAnotherBusOrInAContainerLeavesTheRunningCopysDataFolderAlone) {
  write_config();
  write_file(home / "Downloads" / "first.pdf", "%PDF-1.4\n");
  WebDriver driver(env, dir / "logs");
  ASSERT_NO_FATAL_FAILURE(start(driver));
  ASSERT_TRUE(wait_until([&] { return fs::exists(home / "Documents" / "first.pdf"); }));
  const pid_t running = testing::program_with_data(DRAWLYNE_BINARY, dir / "data");
  ASSERT_NE(running, 0);
  const auto before = snapshot(dir / "data");
  ASSERT_TRUE(before.contains("config.json"));
  ASSERT_TRUE(before.contains("undo-log.jsonl"));

  const std::string tail = " is already running on the data folder " + (dir / "data").string() +
                           "; this copy leaves without touching it\n";
  const std::string by_process = "drawlyne: another copy (process " + std::to_string(running) + ")" + tail;
  // The namespace gets its own /proc, as a container has (the leak check of
  // a sanitized build cannot stop the program's threads without it).
  // Unprivileged, a pid namespace needs a user namespace of its own too.
  std::vector<std::string> own_pids{"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--"};
  if (::geteuid() != 0) own_pids.insert(own_pids.begin() + 1, {"--user", "--map-root-user"});
  std::vector<std::string> probe = own_pids;
  probe.push_back("/bin/true");
  const bool pid_namespaces = Child(probe, env, dir / "logs" / "unshare.out", dir / "logs" / "unshare.err")
                                  .wait_for(60s) == 0;
  std::vector<std::string> in_container = own_pids;
  in_container.insert(in_container.end(), {"/usr/bin/dbus-run-session", "--"});

  struct Case {
    std::string name;
    std::vector<std::string> through;
    Env extra;
    std::string refusal;
    bool no_bus = false;
  };
  std::vector<Case> cases{
      {"on a session bus of its own", {"/usr/bin/dbus-run-session", "--"}, {}, by_process},
      {"with no session bus", {}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}}, by_process, true},
  };
  // Its process ids count in another namespace: the running copy's means nothing there.
  if (pid_namespaces) {
    cases.push_back({"in a pid namespace and on a bus of its own", in_container, {},
                     "drawlyne: another copy (in another container or pid namespace)" + tail, false});
  }
  for (const Case& c : cases) {
    auto [status, err] = run(c.extra, c.through);
    EXPECT_EQ(status, 1) << c.name << "\n" << err;
    const size_t said = err.find(c.refusal);
    EXPECT_NE(said, std::string::npos) << c.name << "\n" << err;
    EXPECT_EQ(err.find("another copy", said + c.refusal.size()), std::string::npos) << c.name << ": said once\n" << err;
    // A copy that leaves never ran, on its own or otherwise: without a bus,
    // the refusal is all it says.
    EXPECT_EQ(err.find("runs on its own"), std::string::npos) << c.name << "\n" << err;
    if (c.no_bus) {
      EXPECT_EQ(err, c.refusal) << c.name;
    }
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << c.name << "\n" << err;
    EXPECT_EQ(snapshot(dir / "data"), before) << c.name;
  }

  // The running copy is undisturbed: its page still answers, and it quits as ever.
  EXPECT_EQ(driver.script("return document.getElementById('app-version')?.textContent ?? null"), "v1.0.8");
  quit_from_tray();
  if (!pid_namespaces) {
    GTEST_SKIP() << "this machine refuses a pid namespace (" << read_file(dir / "logs" / "unshare.err")
                 << "), so no copy was started in one";
  }
}

// The running copy holds the data folder itself: with its lock file deleted,
// a copy on another bus still finds the folder taken, and makes no new one.
TEST_F(Program, DeletingTheLockFileLetsNoSecondCopyIn) {
  write_config();
  WebDriver driver(env, dir / "logs");
  ASSERT_NO_FATAL_FAILURE(start(driver));
  ASSERT_TRUE(fs::remove(dir / "data" / "running.lock"));
  const auto before = snapshot(dir / "data");

  auto [status, err] = run({}, {"/usr/bin/dbus-run-session", "--"});
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("drawlyne: another copy (which process is not known) is already running on the data folder " +
                     (dir / "data").string() + "; this copy leaves without touching it\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(snapshot(dir / "data"), before);

  EXPECT_EQ(driver.script("return document.getElementById('app-version')?.textContent ?? null"), "v1.0.8");
  quit_from_tray();
}

// What a refused copy prints comes from the environment (the data folder's
// path) and from the lock file (the words): nothing of either gets to act on
// the terminal, and words out of form name nobody.
TEST_F(Program, ARefusedCopyPrintsNoControlCharacter) {
  const fs::path data = dir / "da\x1b]0;owned\x07ta";
  fs::create_directories(data);
  write_file(data / "running.lock",
             "4242\n\x1b[2J\x1b]0;owned\x07\n0f1e2d3c-4b5a-4697-8877-665544332211\npid:[1]\n77\n");
  // Held as a running copy holds it.
  const int held = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto [status, err] = run({{"DRAWLYNE_DATA_DIR", data.string()}});
  ::close(held);
  EXPECT_EQ(status, 1) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << ::testing::PrintToString(err);
  EXPECT_EQ(err.find('\x07'), std::string::npos) << ::testing::PrintToString(err);
  EXPECT_NE(err.find("drawlyne: another copy (which process is not known) is already running on the data folder " +
                     dir.str() + "/da\\x1b]0;owned\\x07ta; this copy leaves without touching it\n"),
            std::string::npos)
      << ::testing::PrintToString(err);
}

std::vector<std::string> menu_labels(const std::string& tray) {
  std::vector<std::string> out;
  GVariant* r = call(tray, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (r == nullptr) return out;
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    const char* label = nullptr;
    const char* type = nullptr;
    GVariant* props = g_variant_get_child_value(child, 1);
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    out.push_back(type != nullptr ? "-" : label != nullptr ? label : "?");
  }
  return out;
}

std::string tooltip(const std::string& tray) {
  GVariant* r = call(tray, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
  if (r == nullptr) return "";
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  const char* title = nullptr;
  g_variant_get_child(v, 2, "&s", &title);
  return title;
}

TEST_F(Program, TheTrayFollowsTheLanguageAndBringsTheWindowBack) {
  write_config();
  WebDriver driver(env, dir / "logs");
  std::string session = driver.start(launcher(), {"--automation"});
  ASSERT_FALSE(session.starts_with("!")) << session;
  std::string tray;
  ASSERT_TRUE(wait_until([&] { return !(tray = tray_name()).empty() && menu_labels(tray).size() == 5; }));
  EXPECT_EQ(menu_labels(tray), (std::vector<std::string>{"Open Drawlyne", "Find a moved file", "Run all recipes now",
                                                         "-", "Quit Drawlyne"}));
  EXPECT_EQ(tooltip(tray), "Drawlyne is watching your folders");

  auto invoke = [&](const std::string& cmd, const std::string& args) {
    return driver.script("const done = arguments[0]; window.__drawlyne_bridge.invoke('" + cmd + "', " + args +
                             ").then((v) => done(['ok', v]), (e) => done(['error', e]));",
                         true);
  };
  EXPECT_EQ(invoke("set_language", "{language: 'fr'}")[0], "ok");
  std::vector<std::string> french;
  EXPECT_TRUE(wait_until([&] { return (french = menu_labels(tray)).size() == 5 && french[0] != "Open Drawlyne"; }));
  EXPECT_EQ(french[3], "-");
  EXPECT_NE(french[4], "Quit Drawlyne");
  EXPECT_NE(tooltip(tray), "Drawlyne is watching your folders");

  Display display;
  Window main = display.find("Drawlyne");
  ASSERT_NE(main, 0u);
  EXPECT_EQ(invoke("hide_window", "{}"), jsonio::Value::array({"ok", nullptr}));
  EXPECT_TRUE(wait_until([&] { return !display.viewable(main); }));
  GVariant* done = call(tray, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  EXPECT_TRUE(wait_until([&] { return display.viewable(main); }));
  ASSERT_TRUE(driver.follow_page()) << "the page is built again";

  invoke("quit_app", "{}");
  EXPECT_TRUE(wait_until([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
}

TEST_F(Program, InTheTrayItsPageAndWebProcessAreGoneAndComeBackAsTheyWere) {
  write_config();
  env["XDG_CACHE_HOME"] = (dir / "cache").string();
  WebDriver driver(env, dir / "logs");
  ASSERT_NO_FATAL_FAILURE(start(driver));
  pid_t program = testing::program_with_data(DRAWLYNE_BINARY, dir / "data");
  ASSERT_NE(program, 0);
  auto web_processes = [&] { return static_cast<int>(testing::web_processes_of(program).size()); };
  EXPECT_EQ(web_processes(), 1);
  const std::string shown = "return document.querySelector('[role=tab][aria-selected=true]')?.dataset.tab ?? null";
  ASSERT_TRUE(wait_until([&] {
    driver.script("document.querySelector('[role=tab][data-tab=settings]').click(); return 1;");
    return driver.script(shown) == "settings";
  }));

  Display display;
  ASSERT_TRUE(display.ok());
  Window main = display.find("Drawlyne");
  ASSERT_NE(main, 0u);
  std::string tray;
  ASSERT_TRUE(wait_until([&] { return !(tray = tray_name()).empty() && menu_item(tray, "Find a moved file") >= 0; }));

  struct Case {
    const char* name;
    std::function<void()> bring_back;
    const char* tab;
  };
  const Case cases[] = {
      {"a left click on the icon: the tab the user left",
       [&] {
         GVariant* done = call(tray, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                               g_variant_new("(ii)", 0, 0));
         ASSERT_NE(done, nullptr);
         g_variant_unref(done);
       },
       "settings"},
      {"the tray's find: the Logbook",
       [&] {
         call(tray, "/MenuBar", "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", menu_item(tray, "Find a moved file"), "clicked", g_variant_new_int32(0), 0u));
       },
       "activity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display.request_close(main);
    ASSERT_TRUE(wait_until([&] { return !display.viewable(main); })) << "hidden to the tray";
    EXPECT_TRUE(wait_until([&] { return web_processes() == 0; })) << web_processes() << " web processes in the tray";
    c.bring_back();
    ASSERT_TRUE(wait_until([&] { return display.viewable(main); }));
    ASSERT_TRUE(driver.follow_page());
    EXPECT_EQ(web_processes(), 1);
    EXPECT_TRUE(wait_until([&] { return driver.script(shown) == c.tab; })) << jsonio::compact(driver.script(shown));
    save_screenshot(driver, std::string("window-back-from-tray-") + c.tab);
  }

  // The pages keep no website data, so WebKit makes no folders of its own
  // beside the program's.
  for (const char* base : {"share", "cache"}) {
    EXPECT_FALSE(fs::exists(dir / base / "drawlyne")) << base;
    EXPECT_FALSE(fs::exists(dir / base / context::kBundleId)) << base;
  }
  EXPECT_TRUE(fs::exists(dir / "data" / "config.json"));

  call(tray, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", menu_item(tray, "Quit Drawlyne"), "clicked", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(wait_until([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
}

// What a user had in the window is there when it comes back from the tray:
// a page with nothing of its own is let go and its view shown again by the
// page built anew; a page with an edited recipe is kept as it is.
TEST_F(Program, TheWindowComesBackFromTheTrayAsTheUserLeftIt) {
  write_config();
  {
    Config config = store::load_or_create(dir / "data" / "config.json").config;
    Rule notes = config.rules[0];
    notes.id = "notes";
    notes.name = "Notes";
    notes.conditions.extensions = {"txt"};
    config.rules.push_back(notes);
    ASSERT_TRUE(store::save(dir / "data" / "config.json", config).ok());
  }
  write_file(home / "Downloads" / "first.pdf", "%PDF-1.4\n");
  WebDriver driver(env, dir / "logs");
  ASSERT_NO_FATAL_FAILURE(start(driver));
  ASSERT_TRUE(wait_until([&] { return fs::exists(home / "Documents" / "first.pdf"); })) << "a logbook entry to search";
  pid_t program = testing::program_with_data(DRAWLYNE_BINARY, dir / "data");
  ASSERT_NE(program, 0);
  auto web_processes = [&] { return static_cast<int>(testing::web_processes_of(program).size()); };
  Display display;
  ASSERT_TRUE(display.ok());
  Window main = display.find("Drawlyne");
  ASSERT_NE(main, 0u);
  std::string tray;
  ASSERT_TRUE(wait_until([&] { return !(tray = tray_name()).empty(); }));

  auto run = [&](const std::string& body) { return driver.script(body); };
  auto quote = [](const std::string& text) { return jsonio::compact(jsonio::Value(text)); };
  auto open_card = [&](const std::string& id) {
    ASSERT_TRUE(wait_until([&] {
      run("const b = document.querySelector('[data-keep=\"head:" + id +
          "\"]'); if (b && b.getAttribute('aria-expanded') === 'false') b.click(); return 1;");
      return run("return document.querySelector('.card[data-id=\"" + id + "\"] .editor') !== null") == true;
    }, 20s)) << id;
  };
  auto show_tab = [&](const std::string& tab) {
    ASSERT_TRUE(wait_until([&] {
      run("document.querySelector('.tab[data-tab=" + tab + "]').click(); return 1;");
      return run("return document.querySelector('.tab.active')?.dataset.tab") == tab;
    }, 20s)) << tab;
  };
  auto search_logbook = [&](const std::string& text) {
    show_tab("activity");
    ASSERT_TRUE(wait_until([&] {
      return run("const s = document.querySelector('#tab-activity .search'); if (!s) return false; s.value = " +
                 quote(text) + "; s.dispatchEvent(new Event('input', {bubbles: true})); return true;") == true;
    }, 20s));
  };
  const std::string open_cards =
      "return Array.from(document.querySelectorAll('.card.open'), (c) => c.dataset.id)";
  // Scrolls the Recipes tab down and answers where it stopped, once the page is tall enough.
  auto scroll_down = [&] {
    jsonio::Value at;
    EXPECT_TRUE(wait_until([&] {
      at = run("window.scrollTo(0, 240); return window.scrollY;");
      return at == 240;
    }, 20s)) << jsonio::compact(at);
    return at;
  };
  auto hide_and_bring_back = [&](bool dropped) {
    display.request_close(main);
    ASSERT_TRUE(wait_until([&] { return !display.viewable(main); })) << "hidden to the tray";
    if (dropped) {
      EXPECT_TRUE(wait_until([&] { return web_processes() == 0; })) << "let go";
    } else {
      // The page answered the shell's question (and asked to be kept).
      EXPECT_TRUE(wait_until([&] { return run("return window.__drawlyne_view.asked") == 1; }));
      EXPECT_EQ(web_processes(), 1) << "kept with what only it holds";
    }
    GVariant* done = call(tray, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 0, 0));
    ASSERT_NE(done, nullptr);
    g_variant_unref(done);
    ASSERT_TRUE(wait_until([&] { return display.viewable(main); }));
    ASSERT_TRUE(driver.follow_page());
    EXPECT_EQ(run("return window.__drawlyne_view.asked"), dropped ? 0 : 1) << "a page built anew";
  };

  {
    SCOPED_TRACE("nothing unsaved: the page goes, its view comes back");
    search_logbook("first");
    show_tab("recipes");
    open_card("pdfs");
    open_card("notes");
    jsonio::Value at = scroll_down();
    hide_and_bring_back(true);
    EXPECT_EQ(run("return document.querySelector('.tab.active')?.dataset.tab"), "recipes");
    EXPECT_TRUE(wait_until([&] { return run(open_cards) == jsonio::Value::array({"pdfs", "notes"}); }, 20s))
        << jsonio::compact(run(open_cards));
    EXPECT_TRUE(wait_until([&] { return run("return window.scrollY") == at; }, 20s))
        << jsonio::compact(run("return window.scrollY"));
    save_screenshot(driver, "window-back-from-tray-view");
    show_tab("activity");
    EXPECT_TRUE(wait_until([&] {
      return run("return document.querySelector('#tab-activity .search')?.value") == "first";
    }, 20s));
  }

  {
    SCOPED_TRACE("an edited recipe: the page stays, every field as typed");
    search_logbook("trip");
    show_tab("recipes");
    open_card("pdfs");
    const std::string field = "document.querySelector('.card[data-id=\"pdfs\"] input.ed-field')";
    ASSERT_EQ(run("const f = " + field + "; f.focus(); f.value = 'holiday, trip photos';"
                  "f.dispatchEvent(new Event('input', {bubbles: true})); return f.value;"),
              "holiday, trip photos");
    ASSERT_EQ(run("const s = document.querySelector('[data-keep=\"editor:folder-add:pdfs\"]'); s.value = '{desktop}';"
                  "s.dispatchEvent(new Event('change', {bubbles: true})); return 1;"),
              1);
    const std::string chips =
        "return Array.from(document.querySelectorAll('.card[data-id=\"pdfs\"] .chip-label'), (c) => c.textContent)";
    ASSERT_TRUE(wait_until([&] { return run(chips).size() == 2; }, 20s)) << jsonio::compact(run(chips));
    jsonio::Value folders = run(chips);
    jsonio::Value cards = run(open_cards);
    jsonio::Value at = scroll_down();
    hide_and_bring_back(false);
    EXPECT_EQ(run("return " + field + ".value"), "holiday, trip photos");
    EXPECT_EQ(run(chips), folders);
    EXPECT_EQ(run(open_cards), cards);
    EXPECT_EQ(run("return window.scrollY"), at);
    save_screenshot(driver, "window-back-from-tray-unsaved");
    show_tab("activity");
    EXPECT_EQ(run("return document.querySelector('#tab-activity .search')?.value"), "trip");
  }
  EXPECT_EQ(run("return window.__drawlyneError ?? null"), nullptr);

  call(tray, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", menu_item(tray, "Quit Drawlyne"), "clicked", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(wait_until([&] { return exit_status().has_value(); }));
}

TEST_F(Program, ProbeModeReportsTheLoginItemAndEnds) {
  const std::string unsandboxed = "error: start at login through the login item is the sandboxed road";
  struct Case {
    std::string name;
    Env extra;
    std::string report;
  };
  for (const Case& c : std::vector<Case>{
           {"unsandboxed",
            {{"DRAWLYNE_SANDBOX_PROBE", ""}},
            R"({"loginAfter":")" + unsandboxed + R"(","loginBefore":")" + unsandboxed +
                R"(","loginOff":"skipped","loginOn":"skipped","sandboxed":false})"},
           {"sandboxed, through the autostart entry",
            {{"DRAWLYNE_SANDBOX_PROBE", "1"}, {"APP_SANDBOX_CONTAINER_ID", ""}},
            R"({"loginAfter":"Off","loginBefore":"Off","loginOff":"Off","loginOn":"On","sandboxed":true})"},
       }) {
    auto [status, err] = run(c.extra);
    EXPECT_EQ(status, 0) << c.name << "\n" << err;
    EXPECT_NE(err.find("[sandbox-probe] " + c.report + "\n"), std::string::npos) << c.name << "\n" << err;
  }
  EXPECT_FALSE(fs::exists(dir / "data")) << "probe mode makes no data folder";
  EXPECT_FALSE(fs::exists(dir / "config" / "autostart" / (std::string(context::kBundleId) + ".desktop")))
      << "switched on and off again";

  // Without a session bus it still runs, alone, and says so once.
  auto [status, err] = run({{"DRAWLYNE_SANDBOX_PROBE", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
  EXPECT_EQ(status, 0) << err;
  size_t said = err.find("drawlyne: no session bus");
  ASSERT_NE(said, std::string::npos) << err;
  EXPECT_EQ(err.find("drawlyne: no session bus", said + 1), std::string::npos) << err;
  EXPECT_NE(err.find("[sandbox-probe] "), std::string::npos) << err;
}

// The notice as WebKit draws it, in English and in Arabic: after a pass that
// filed a PDF into a folder below Downloads, while the window is in the tray,
// its body shows the whole destination, within its three lines, and no line
// starts with the full stop after it. A picture of each is saved for a
// person to look at.
// -- an end in the middle of a pass ------------------------------------------------

// Downloads full of files that "Keep Downloads clean" moves, and the program
// started as a user starts it; the answer is the files' names.
std::vector<std::string> Program::fill_downloads(size_t count) {
  Config config = store::fresh();
  for (Rule& r : config.rules) r.enabled = r.id == "clean-downloads";
  config.settings.close_prompted = true;
  config.settings.settle_seconds = 0;
  EXPECT_TRUE(store::save(dir / "data" / "config.json", config).ok());
  std::vector<std::string> names;
  const struct timespec old[2] = {{::time(nullptr) - 10 * 86400, 0}, {::time(nullptr) - 10 * 86400, 0}};
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "old-%05zu.dat", i);
    names.emplace_back(name);
    const fs::path p = home / "Downloads" / name;
    write_file(p, name);
    ::utimensat(AT_FDCWD, p.c_str(), old, 0);
  }
  return names;
}

/// Watches a folder for files renamed out of it; `wait` returns once `count`
/// have gone since the watch began (false when they have not by `limit`). Read
/// as the events come, so a fast pass is caught where it is.
class MovesOut {
 public:
  explicit MovesOut(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM);
  }
  ~MovesOut() { ::close(fd_); }
  bool wait(size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    alignas(struct inotify_event) char buf[64 << 10];
    while (seen_ < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      struct pollfd p {fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        seen_ += (e->mask & IN_MOVED_FROM) != 0;
        at += static_cast<ssize_t>(sizeof *e + e->len);
      }
    }
    return true;
  }

 private:
  int fd_;
  size_t seen_ = 0;
};

/// How many of the files are no longer at the top of Downloads.
size_t gone_from(const fs::path& downloads, const std::vector<std::string>& names) {
  size_t gone = 0;
  for (const std::string& n : names) gone += !fs::exists(downloads / n);
  return gone;
}

// The logbook holds one line for each file that left Downloads, none twice,
// each naming where the file is now (its bytes are its name).
void expect_one_line_each(const fs::path& log, const fs::path& downloads, const std::vector<std::string>& names) {
  const std::vector<UndoEntry> lines = undo::read_log(log);
  std::map<std::string, const UndoEntry*> by_from;
  for (const UndoEntry& e : lines) EXPECT_TRUE(by_from.emplace(e.from, &e).second) << "twice: " << e.from;
  size_t gone = 0, wrong = 0;
  for (const std::string& n : names) {
    auto it = by_from.find((downloads / n).string());
    if (fs::exists(downloads / n)) {
      EXPECT_EQ(it, by_from.end()) << n << " is still in Downloads";
      continue;
    }
    ++gone;
    if (it == by_from.end() || read_file(it->second->to) != n) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << "files that left Downloads with no line, or a line naming another place";
  EXPECT_EQ(lines.size(), gone);
}

// The first pass over 20,000 files in Downloads, killed (as the out-of-memory
// killer does) at about a tenth of the way: the next start logs every move
// the killed pass made before its own pass, which moves the rest, and a
// move of the killed pass is undone from the Logbook like any other.
TEST_F(Program, APassKilledHalfWayHasEveryMoveLoggedAfterTheNextStart) {
  const std::vector<std::string> names = fill_downloads(20'000);
  const fs::path downloads = home / "Downloads", log = dir / "data" / undo::kLogFileName;
  std::set<std::string> moved_before_the_kill;
  {
    MovesOut moves(downloads);
    Child first({DRAWLYNE_BINARY}, env, dir / "logs" / "first.out", dir / "logs" / "first.err");
    ASSERT_TRUE(moves.wait(names.size() / 10, 300s));
    ::kill(first.pid(), SIGKILL);
    ASSERT_EQ(first.wait_for(60s), 128 + SIGKILL);
    for (const std::string& n : names) {
      if (!fs::exists(downloads / n)) moved_before_the_kill.insert(n);
    }
  }
  ASSERT_LT(moved_before_the_kill.size(), names.size()) << "the pass was over before the kill";
  std::printf("killed with %zu of %zu files moved and %zu logbook lines\n", moved_before_the_kill.size(),
              names.size(), undo::read_log(log).size());

  WebDriver driver(env, dir / "logs");
  ASSERT_NO_FATAL_FAILURE(start(driver));
  ASSERT_TRUE(wait_until([&] { return gone_from(downloads, names) == names.size(); }, 300s));
  ASSERT_TRUE(wait_until([&] { return undo::read_log(log).size() == names.size(); }, 60s));
  expect_one_line_each(log, downloads, names);

  // One of the killed pass's moves, found by its name in the Logbook and undone there.
  const std::string back = *std::next(moved_before_the_kill.begin(), moved_before_the_kill.size() / 2);
  ASSERT_TRUE(driver.click(".tab[data-tab=activity]"));
  ASSERT_TRUE(wait_until([&] {
    return driver.script("const s = document.querySelector('#tab-activity .search'); if (!s) return false;"
                         "s.focus(); s.value = " + jsonio::compact(jsonio::Value(back)) + ";"
                         "s.dispatchEvent(new Event('input', {bubbles: true}));"
                         "return document.querySelectorAll('#tab-activity button.undo').length === 1;") == true;
  }));
  ASSERT_TRUE(driver.click("#tab-activity button.undo"));
  EXPECT_TRUE(wait_until([&] { return fs::exists(downloads / back); }));
  EXPECT_EQ(read_file(downloads / back), back);
  // The logbook is written once the file is back.
  EXPECT_TRUE(wait_until([&] {
    const std::vector<UndoEntry> lines = undo::read_log(log);
    return lines.size() == names.size() &&
           std::count_if(lines.begin(), lines.end(), [&](const UndoEntry& e) {
             return e.undone == (e.from == (downloads / back).string());
           }) == static_cast<std::ptrdiff_t>(names.size());
  }));
  quit_from_tray();
}

// A logout (SIGTERM) in the middle of the same pass: the program stops the
// pass at its next file, logs every move it made and ends with status 0,
// long before the pass would have ended.
TEST_F(Program, APassCutByALogoutEndsWithStatusZeroAndEveryMoveLogged) {
  const std::vector<std::string> names = fill_downloads(20'000);
  const fs::path downloads = home / "Downloads", log = dir / "data" / undo::kLogFileName;
  MovesOut moves(downloads);
  Child first({DRAWLYNE_BINARY}, env, dir / "logs" / "first.out", dir / "logs" / "first.err");
  ASSERT_TRUE(moves.wait(names.size() / 10, 300s));
  const auto sent = std::chrono::steady_clock::now();
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait_for(60s), 0) << read_file(dir / "logs" / "first.err");
  std::printf("ended %.0f ms after SIGTERM\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
  const size_t gone = gone_from(downloads, names);
  EXPECT_LT(gone, names.size()) << "the pass went on to its end";
  expect_one_line_each(log, downloads, names);
  struct stat journal;
  EXPECT_EQ(::stat((dir / "data" / journal::kFileName).c_str(), &journal), 0);
  EXPECT_EQ(journal.st_size, 0);
}

TEST_F(Program, TheNoticeShowsItsWholeDestination) {
  // The body as drawn, measured as the page tests measure it (tests/web/notice_body.js).
  const std::string drawn_body = read_file(fs::path(DRAWLYNE_SOURCE_DIR) / "tests/web/notice_body.js");
  ASSERT_FALSE(drawn_body.empty());
  const std::string read_body = "const drawn = (" + drawn_body + R"js()();
    if (drawn === null || drawn.text === '') return null;
    const lines = [];
    const slashes = []; // [line, left] of each separator, in the text's order
    for (const ch of drawn.chars) {
      if (!ch.shown) continue;
      lines[ch.line] = (lines[ch.line] ?? '') + ch.c;
      if (ch.c === '/') slashes.push([ch.line, ch.x]);
    }
    // The path's names follow each other left to right on every line.
    const ltr = slashes.every(([line, left], i) => i === 0 || line !== slashes[i - 1][0] || left > slashes[i - 1][1]);
    return JSON.stringify({ text: drawn.text, lines: lines.filter((l) => l !== undefined), ltr });
  )js";
  const fs::path sorted = home / "Downloads" / "Sorted" / "Documents";
  for (const char* lang : {"en", "ar"}) {
    SCOPED_TRACE(lang);
    env["LANGUAGE"] = lang;
    Config config = testing::pdfs_watch_config("{downloads}/Sorted/Documents");
    config.settings.close_prompted = true;
    config.settings.close_to_tray = true;
    ASSERT_TRUE(store::save(dir / "data" / "config.json", config).ok());
    WebDriver driver(env, dir / "logs");
    ASSERT_NO_FATAL_FAILURE(start(driver));
    Display display;
    ASSERT_TRUE(display.ok());
    Window main = display.find("Drawlyne");
    ASSERT_NE(main, 0u);
    display.request_close(main);
    ASSERT_TRUE(wait_until([&] { return !display.viewable(main); })) << "hidden to the tray";

    // The notice hides itself after a few seconds: a busy machine may read
    // it too late, so another file brings another notice.
    jsonio::Value drawn;
    bool pictured = false;
    for (int n = 0; n < 5 && !pictured; ++n) {
      const std::string name = "report-" + std::to_string(n) + ".pdf";
      write_file(home / "Downloads" / name, "%PDF-1.4\n");
      ASSERT_TRUE(wait_until([&] { return fs::exists(sorted / name); }));
      // The notice's page, once it is there.
      // Read while it shows: a notice read as it hides (or as its page is
      // loaded again) has no line on screen, and the next file brings another.
      const auto on_screen = [&] {
        if (!drawn.is_string()) return false;
        auto read = jsonio::parse(drawn.get<std::string>());
        return read && read->contains("lines") && !(*read)["lines"].empty();
      };
      if (driver.follow("drawlyne://app/pill.html")) {
        wait_until([&] {
          drawn = driver.script(read_body);
          return on_screen();
        }, 10s);
        pictured = on_screen() && try_screenshot(driver, std::string("notice-") + lang).empty();
      }
    }
    ASSERT_TRUE(pictured) << jsonio::compact(drawn);
    auto body = jsonio::parse(drawn.get<std::string>());
    ASSERT_TRUE(body);
    const std::string text = (*body)["text"].get<std::string>();
    const std::string destination = i18n::t_in(lang, "place.downloads") + "/Sorted/Documents";
    EXPECT_NE(text.find(destination), std::string::npos) << text;
    // Drawn whole: every word of the body on one of its three lines.
    auto unspaced = [](std::string s) {
      std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
      return s;
    };
    std::string shown;
    const jsonio::Value& lines = (*body)["lines"];
    for (const jsonio::Value& line : lines) {
      const std::string words = line.get<std::string>();
      shown += words;
      const size_t first = words.find_first_not_of(' ');
      EXPECT_FALSE(first != std::string::npos && words[first] == '.') << "a line starts with the full stop: " << drawn;
    }
    EXPECT_LE(lines.size(), 3u) << drawn;
    EXPECT_EQ((*body)["ltr"], true) << "the destination does not read left to right: " << drawn;
    EXPECT_EQ(unspaced(shown), unspaced(text)) << "not all of the body is drawn: " << drawn;
    EXPECT_NE(unspaced(shown).find(destination), std::string::npos) << drawn;

    std::string tray;
    int quit = -1;
    ASSERT_TRUE(wait_until([&] {
      return !(tray = tray_name()).empty() && (quit = menu_item(tray, i18n::t_in(lang, "tray.quit"))) >= 0;
    }));
    call(tray, "/MenuBar", "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(wait_until([&] { return exit_status().has_value(); }));
    EXPECT_EQ(exit_status(), 0);
    fs::remove(dir / "status");
  }
}

TEST_F(Program, EveryTabDrawsInEveryLanguageAndTheLogbookUndoesInTheWindow) {
  write_config();
  write_file(home / "Downloads" / "first.pdf", "%PDF-1.4\n");
  WebDriver driver(env, dir / "logs");
  ASSERT_NO_FATAL_FAILURE(start(driver));
  ASSERT_TRUE(wait_until([&] { return fs::exists(home / "Documents" / "first.pdf"); }));

  auto click = [&](const std::string& selector) { return driver.click(selector); };
  auto text = [&](const std::string& selector) {
    jsonio::Value v = driver.script("return document.querySelector(" + jsonio::compact(jsonio::Value(selector)) +
                                    ")?.textContent ?? null");
    return v.is_string() ? v.get<std::string>() : std::string("(none)");
  };
  // Each tab's first words as it draws them, by key.
  const std::pair<const char*, const char*> firsts[] = {
      {"facts", "facts.folders.title"}, {"help", "help.promises.title"}, {"settings", "settings.looks.title"}};

  for (const char* lang : {"ar", "es", "fr", "en"}) {
    SCOPED_TRACE(lang);
    ASSERT_TRUE(choose_language(driver, lang));
    // What the engine draws itself (date fields) follows the interface too.
    EXPECT_TRUE(wait_until([&] { return driver.script("return navigator.language.split('-')[0]") == lang; }))
        << jsonio::compact(driver.script("return navigator.language"));
    // The Recipes tab as the engine draws it, light and dark, for a person to look at.
    for (const char* theme : {"light", "dark"}) {
      ASSERT_TRUE(wait_until([&] {
        return click(".tab[data-tab=settings]") &&
               click(std::string("#tab-settings input[name=theme][value=") + theme + "]") &&
               wait_until([&] { return driver.script("return document.documentElement.dataset.theme ?? null") == theme; }, 5s);
      }, 120s));
      ASSERT_TRUE(click(".tab[data-tab=recipes]"));
      EXPECT_TRUE(wait_until([&] { return text("#tab-recipes .card h3") != "(none)"; }));
      save_screenshot(driver, std::string("window-recipes-") + lang + "-" + theme);
    }
    for (const auto& [tab, key] : firsts) {
      ASSERT_TRUE(click(std::string(".tab[data-tab=") + tab + "]"));
      std::string want = i18n::t_in(lang, key);
      EXPECT_TRUE(wait_until([&] { return text(std::string("#tab-") + tab + " h3") == want; }))
          << tab << ": " << text(std::string("#tab-") + tab + " h3");
    }
    ASSERT_TRUE(click(".tab[data-tab=staging]"));
    EXPECT_TRUE(wait_until([&] { return text("#tab-staging .empty") != "(none)"; }));
    ASSERT_TRUE(click(".tab[data-tab=activity]"));
    std::string search = i18n::t_in(lang, "logbook.search");
    EXPECT_TRUE(wait_until([&] {
      return driver.script("return document.querySelector('#tab-activity .search')?.placeholder ?? null") == search;
    }));
    EXPECT_EQ(text("#tab-activity .entry .file b"), "first.pdf");
    if (std::string_view(lang) == "ar") {
      // As this engine draws them in a right-to-left row: each folder path reads
      // left to right, piece after piece; a line holds pieces of both paths
      // only when it holds both whole, the source (first in the sentence) right
      // of the destination.
      EXPECT_EQ(driver.script(R"js(
        const paths = Array.from(document.querySelectorAll('#tab-activity .entry .from-to .folders'),
                                 (path) => Array.from(path.children, (piece) => piece.getBoundingClientRect()));
        if (paths.length !== 2) return 'paths: ' + paths.length;
        const sameLine = (a, b) => Math.abs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2) < (a.bottom - a.top) / 2;
        for (const pieces of paths)
          for (let i = 1; i < pieces.length; i += 1) {
            const [a, b] = [pieces[i - 1], pieces[i]];
            if (sameLine(a, b) ? a.right > b.left + 0.5 : a.bottom > b.top + 0.5) return 'piece ' + i + ' is out of order';
          }
        const whole = (path) => path.every((box) => sameLine(box, path[0]));
        for (const a of paths[0])
          for (const b of paths[1])
            if (sameLine(a, b) && (!whole(paths[0]) || !whole(paths[1]) || a.left < b.right - 0.5)) return 'the paths interleave';
        return '';
      )js"),
                "");
    }
    save_screenshot(driver, std::string("window-logbook-") + lang);
  }

  // Undo from the row puts the file back; the row then offers redo, which files it again.
  ASSERT_TRUE(click("#tab-activity button.undo"));
  EXPECT_TRUE(wait_until([&] { return fs::exists(home / "Downloads" / "first.pdf"); }));
  EXPECT_TRUE(wait_until([&] { return click("#tab-activity button.redo"); }));
  EXPECT_TRUE(wait_until([&] { return fs::exists(home / "Documents" / "first.pdf"); }));
  EXPECT_TRUE(wait_until([&] { return text("#tab-activity .what .dim") == i18n::t_in("en", "activity.note.refiled"); }));
  EXPECT_EQ(driver.script("return window.__drawlyneError ?? null"), nullptr);
}

TEST_F(Program, NoLineOfTheRecipesTabStartsWithPunctuationInTheWindow) {
  // The shipped recipes as a new installation has them, with something for
  // each to count, so the cards show every line they can.
  Config config = store::fresh();
  config.settings.close_prompted = true;
  config.settings.settle_seconds = 0;
  ASSERT_TRUE(store::save(dir / "data" / "config.json", config).ok());
  for (const char* file : {"Downloads/report.pdf", "Downloads/photo.png", "Downloads/setup.deb", "Desktop/shot.png"}) {
    fs::create_directories((home / file).parent_path());
    write_file(home / file, "x");
  }
  WebDriver driver(env, dir / "logs");
  ASSERT_NO_FATAL_FAILURE(start(driver));
  // The measurement the page tests make in chromium (tests/web/line_starts.js).
  const std::string measure = read_file(fs::path(DRAWLYNE_SOURCE_DIR) / "tests/web/line_starts.js");
  ASSERT_FALSE(measure.empty());
  auto click = [&](const std::string& selector) { return driver.click(selector); };
  auto count = [&](const std::string& selector) {
    jsonio::Value n = driver.script("return document.querySelectorAll(" + jsonio::compact(jsonio::Value(selector)) +
                                    ").length");
    return n.is_number() ? n.get<int>() : -1;
  };
  EXPECT_EQ(driver.script("return window.innerWidth"), context::kMainWidth);

  for (const char* lang : {"en", "es", "fr", "ar"}) {
    SCOPED_TRACE(lang);
    ASSERT_TRUE(choose_language(driver, lang));
    ASSERT_TRUE(click(".tab[data-tab=recipes]"));
    ASSERT_TRUE(wait_until([&] { return count("#tab-recipes .card") >= 10 && count("#tab-recipes .card .would:not([hidden])") >= 3; }));
    for (const bool open : {false, true}) {
      SCOPED_TRACE(open ? "open cards" : "closed cards");
      if (open) {
        ASSERT_TRUE(click("#expand-all"));
        ASSERT_TRUE(wait_until([&] { return count("#tab-recipes .card.open .edit-slot > *") == count("#tab-recipes .card"); }));
      }
      jsonio::Value seen = driver.script("return (" + measure + ")('#tab-recipes')");
      ASSERT_TRUE(seen.contains("faults")) << jsonio::compact(seen);
      EXPECT_GT(seen["wraps"].get<int>(), 10) << jsonio::compact(seen);
      EXPECT_EQ(jsonio::compact(seen["faults"]), "[]");
    }
    ASSERT_TRUE(click("#collapse-all"));
    ASSERT_TRUE(wait_until([&] { return count("#tab-recipes .card.open") == 0; }));
    save_screenshot(driver, std::string("window-line-starts-") + lang);
  }
}

}  // namespace
}  // namespace drawlyne
