/*
 * Tests the GTK shell from inside one process. Each test registers a non-unique GtkApplication,
 * builds a TestShell whose exit is only recorded, opens the main window and waits until its page
 * has loaded. The tests then drive the shell both from C++ and from inside its pages through
 * run_js, turning the main loop with spin_until until windows, pages, web processes, moved files
 * or D-Bus replies reach the state they expect. TrayTest adds a second session-bus connection that
 * acts as another program: it reads the tray item's properties and menu layout and clicks its
 * items, and in one test it owns the watcher name so that the item can register with it. Tests
 * whose path quits the application end the process themselves once their checks are done.
 */
#include "app/shell/gtk_shell.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/src/announce.h"
#include "app/src/appcore.h"
#include "app/src/context.h"
#include "app/src/i18n.h"
#include "app/src/store.h"
#include "app/src/undo.h"
#include "shell/desktop.h"
#include "support/children.h"
#include "support/temp_dir.h"
#include "support/watch_config.h"

namespace drawlyne::gtkshell {
namespace {

namespace fs = std::filesystem;
using testing::bus_call;
using testing::EnvVar;
using testing::menu_items;
using testing::menu_labels;
using testing::run_js;
using testing::Script;
using testing::spin_for;
using testing::spin_until;
using testing::TempDir;
using testing::write_file;

// The shell as the product builds it, except that ending the process is
// recorded: the test goes on to look at what happened.
class TestShell : public GtkShell {
 public:
  using GtkShell::GtkShell;
  // Empty until exit is called, then the status it was given; tests check it for 0 or for having
  // no value at all.
  std::optional<int> exited;
  // Records the status instead of ending the process, so a test can still look at the windows and
  // the core after a quit path has run.
  void exit(int status) override { exited = status; }
};

// Every page listens to these events and keeps what arrives in window.__got.
const char* kListen = R"js(
  window.__got = [];
  for (const name of ['theme', 'pill', 'close-requested', 'logbook-find']) {
    const handler = window.__drawlyne_bridge.transformCallback((e) => window.__got.push([e.event, e.payload]));
    await window.__drawlyne_bridge.invoke('plugin:event|listen', {event: name, handler});
  }
  return true;)js";

// The main page's selected tab.
const char* kShown = "return document.querySelector('[role=tab][aria-selected=true]')?.dataset.tab ?? null";

// The web processes are children of this test process, so their ids are found among its children;
// each page that holds a view has one.
std::vector<pid_t> web_process_ids() { return testing::web_processes_of(::getpid()); }
int web_processes() { return static_cast<int>(web_process_ids().size()); }
// Counted the same way, by the child's process name; the hidden-window test expects none once no
// page is left.
int network_processes() { return static_cast<int>(testing::children_named(::getpid(), "WebKitNetworkPr").size()); }

// Each test gets a fresh temporary folder. The members are built before SetUp runs, so HOME-like,
// data and XDG config variables already point into it when SetUp builds the shell.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // English is fixed so the titles and labels the tests compare are English; tests that switch
    // language set it back before going on.
    i18n::set_choice("en");
    // NON_UNIQUE keeps Gio from treating this as a single-instance application, so the test's
    // registration never forwards to another running copy with the same id.
    app = gtk_application_new("app.drawlyne.ShellTest", G_APPLICATION_NON_UNIQUE);
    // The shell is handed an application that is already registered.
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    shell = std::make_shared<TestShell>(app, false);
    // Like the product's, the shell lives as long as the process (the
    // application object it hands its commands holds it too).
    static std::vector<std::shared_ptr<TestShell>> kept;
    // The static vector is never cleared, so every test's shell stays alive until the process
    // ends, even after its test has finished.
    kept.push_back(shell);
    // Creating the window starts its page load; the checks below wait for it, so every test begins
    // with the main page complete at its own address.
    shell->create_main_window();
    main = shell->window(kMainWindow);
    main_view = shell->page_view(kMainWindow);
    // A null window or view here would make every later step meaningless, so the test stops at
    // once.
    ASSERT_TRUE(main != nullptr && main_view != nullptr);
    ASSERT_TRUE(loaded(main_view));
  }

  // The script's answer is JSON text, so only the exact text "true" counts; a failed script
  // returns "!" and its message, which counts as not loaded.
  bool at_own_page(WebKitWebView* view) {
    return run_js(view, "return location.href.startsWith('drawlyne://app/') && document.readyState === 'complete'") ==
           "true";
  }
  // Waits up to spin_until's default limit of sixty seconds.
  bool loaded(WebKitWebView* view) {
    return spin_until([&] { return at_own_page(view); });
  }
  /// Whether the window's page is loaded again in `view` after its web
  /// process ended; false at once if the window lets the view go instead.
  bool loaded_again(std::string_view label, WebKitWebView* view) {
    // The wait ends as soon as the window's view differs from `view` (the shell let it go or
    // replaced it) or the page is back; the second comparison then tells the two apart. Example:
    // if the shell drops the view, page_view gives null, the wait ends at once and the result is
    // false.
    return spin_until([&] { return shell->page_view(label) != view || at_own_page(view); }) &&
           shell->page_view(label) == view;
  }
  // Reports whether the widget is marked visible, not whether it is mapped on screen.
  bool visible(GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)); }
  // The JSON array of [event, payload] pairs that kListen collected, for example
  // [["theme","dark"]].
  std::string got(WebKitWebView* view) { return run_js(view, "return window.__got"); }

  /// Sets up the application over a data folder whose configuration has one
  /// rule that moves PDFs out of Downloads; one PDF waits there.
  void set_up_application() {
    // Folders are found from the variables the fixture set, so the Downloads and Documents folders
    // lie under the temporary folder.
    Folders folders = Folders::detect();
    fs::create_directories(folders.downloads);
    write_file(folders.downloads / "first.pdf", "%PDF-1.4\n");
    const Config config = testing::pdfs_watch_config();
    // The configuration must be on disk in the data folder before setup, which reads it from
    // there.
    ASSERT_TRUE(store::save(dir / "data" / "config.json", config).ok());
    ASSERT_TRUE(shell->setup().ok());
    ASSERT_NE(shell->core(), nullptr);
    // The move is made on another thread, so the test waits until the file shows up in Documents
    // rather than checking once.
    EXPECT_TRUE(spin_until([&] { return fs::exists(folders.documents / "first.pdf"); }))
        << "the first pass runs after setup, on the watcher's thread";
  }

  // Declared before the variables built from its path; members are built in declaration order, so
  // `dir` exists when they take its path.
  TempDir dir;
  EnvVar home{"DRAWLYNE_HOME", (dir / "home").string()};
  EnvVar data{"DRAWLYNE_DATA_DIR", (dir / "data").string()};
  // Held at no value here; the probe-mode test sets it to an empty string to turn probe mode on.
  EnvVar probe{"DRAWLYNE_SANDBOX_PROBE", std::nullopt};
  EnvVar config_home{"XDG_CONFIG_HOME", (dir / "config").string()};
  GtkApplication* app = nullptr;
  std::shared_ptr<TestShell> shell;
  GtkWindow* main = nullptr;
  WebKitWebView* main_view = nullptr;
};

// Checks the main window's fixed attributes, its minimum size and lack of a maximum, and lookup by
// label.
TEST_F(ShellTest, TheMainWindowIsTheContextsWindow) {
  EXPECT_STREQ(gtk_window_get_title(main), "Drawlyne");
  EXPECT_STREQ(webkit_web_view_get_uri(main_view), "drawlyne://app/index.html");
  EXPECT_TRUE(visible(main));
  EXPECT_TRUE(gtk_window_get_resizable(main));
  EXPECT_TRUE(gtk_window_get_decorated(main));
  EXPECT_TRUE(gtk_window_get_deletable(main));
  int w = 0, h = 0;
  // The size is applied asynchronously, so the test waits for the first 800 by 600.
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(main, &w, &h);
    return w == 800 && h == 600;
  })) << w << "x" << h;
  // A request below the minimum: there is nothing to wait for, so the test waits 300 ms and then
  // expects at least 720 by 520.
  gtk_window_resize(main, 300, 200);
  spin_for(std::chrono::milliseconds(300));
  gtk_window_get_size(main, &w, &h);
  EXPECT_GE(w, 720);
  EXPECT_GE(h, 520);
  gtk_window_resize(main, 1000, 700);
  EXPECT_TRUE(spin_until([&] {
    gtk_window_get_size(main, &w, &h);
    return w == 1000 && h == 700;
  })) << "no maximum size";

  // Labels are matched exactly; "Main" with a capital letter is not the main window.
  EXPECT_TRUE(shell->window_exists("main"));
  EXPECT_FALSE(shell->window_exists("pill"));
  EXPECT_FALSE(shell->window_exists("Main"));
  shell->hide_window("main");
  EXPECT_FALSE(visible(main));
  EXPECT_FALSE(shell->window_visible_and_focused("main"));
  shell->show_window("main");
  EXPECT_TRUE(visible(main));
  // Unknown labels must be ignored; the test passes if these calls return without harm.
  shell->hide_window("nothing");
  shell->show_window("nothing");
}

// The pill is a notification window that keeps out of the taskbar and pager, sits in the work
// area's corner and ignores close requests.
TEST_F(ShellTest, ThePillSitsInsideTheWorkAreaAndCannotBeClosed) {
  ASSERT_TRUE(shell->show_pill());
  GtkWindow* pill = shell->window(kPillWindow);
  ASSERT_NE(pill, nullptr);
  // The pill becomes visible only once its page is ready, so visibility is waited for.
  EXPECT_TRUE(spin_until([&] { return visible(pill); })) << "shown once its page is ready";
  EXPECT_STREQ(gtk_window_get_title(pill), "Drawlyne notice");
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(pill))), ATK_ROLE_NOTIFICATION);
  // A screen reader names the window by its title: it follows the language.
  i18n::set_choice("ar");
  // Refreshing the tray is what retitles the pill after a language change.
  shell->refresh_tray();
  EXPECT_EQ(gtk_window_get_title(pill), i18n::t_in("ar", "pill.window_title"));
  i18n::set_choice("en");
  shell->refresh_tray();
  EXPECT_FALSE(gtk_window_get_decorated(pill));
  EXPECT_FALSE(gtk_window_get_resizable(pill));
  EXPECT_FALSE(gtk_window_get_deletable(pill));
  EXPECT_FALSE(gtk_window_get_focus_on_map(pill));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(pill));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(pill));
  EXPECT_EQ(gtk_window_get_type_hint(pill), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  ASSERT_TRUE(loaded(shell->page_view(kPillWindow)));
  EXPECT_STREQ(webkit_web_view_get_uri(shell->page_view(kPillWindow)), "drawlyne://app/pill.html");

  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  // The expected origin comes from the same function the shell uses, given the primary monitor's
  // work area.
  auto [x, y] = announce::pill_origin(Rect{area.x, area.y, area.width, area.height});
  int px = -1, py = -1, w = 0, h = 0;
  EXPECT_TRUE(spin_until([&] {
    gtk_window_get_position(pill, &px, &py);
    gtk_window_get_size(pill, &w, &h);
    return px == x && py == y && w == 340 && h == 104;
  })) << px << "," << py << " " << w << "x" << h << " wanted " << x << "," << y;
  // 364 is the pill's width of 340 plus a 24-pixel gap to the work area's right edge; with a work
  // area at x 0 and 1920 wide, x is 1556.
  EXPECT_EQ(x, area.x + area.width - 364);

  // A close request is ignored: the same window object stays and stays visible.
  gtk_window_close(pill);
  spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(shell->window(kPillWindow), pill);
  EXPECT_TRUE(visible(pill)) << "the user cannot close the pill";
  shell->hide_window("pill");
  EXPECT_FALSE(visible(pill));
  // Hiding releases the page, which happens asynchronously.
  EXPECT_TRUE(spin_until([&] { return shell->page_view(kPillWindow) == nullptr; })) << "the hidden pill's page is let go";
  ASSERT_TRUE(shell->show_pill());
  // The window is made once; a later show reuses it and builds a new page in it.
  EXPECT_EQ(shell->window(kPillWindow), pill) << "made once, then shown again";
  EXPECT_TRUE(spin_until([&] { return visible(pill); }));
  ASSERT_NE(shell->page_view(kPillWindow), nullptr);
  ASSERT_TRUE(loaded(shell->page_view(kPillWindow)));
}

// Both pages register listeners; the shell's events reach each of them, in the order emitted.
TEST_F(ShellTest, EventsReachEveryPage) {
  ASSERT_TRUE(shell->show_pill());
  WebKitWebView* pill = shell->page_view(kPillWindow);
  ASSERT_TRUE(loaded(pill));
  ASSERT_EQ(run_js(main_view, kListen), "true");
  ASSERT_EQ(run_js(pill, kListen), "true");
  // The payload argument is JSON text, so a string is quoted and null is bare.
  shell->emit("theme", "\"dark\"");
  shell->emit("language", "\"fr\"");  // nobody listens to it
  shell->emit("pill", "null");
  for (WebKitWebView* view : {main_view, pill}) {
    // "language" has no listener, so each page sees only the two events it registered for, in
    // order.
    EXPECT_TRUE(spin_until([&] { return got(view) == R"([["theme","dark"],["pill",null]])"; })) << got(view);
  }
}

// A hidden main window drops its page, web process and network process; showing it again rebuilds
// the page on the tab that applies.
TEST_F(ShellTest, AHiddenWindowLetsItsPageGoAndGetsItBackAsItWas) {
  set_up_application();
  // Answered: a page with the question open would be kept.
  shell->core()->with_config([](Config& c) { c.settings.close_prompted = true; });
  ASSERT_TRUE(spin_until([&] { return run_js(main_view, kShown) == R"("recipes")"; }));
  ASSERT_EQ(run_js(main_view, "document.querySelector('[role=tab][data-tab=settings]').click(); return 1"), "1");
  ASSERT_TRUE(spin_until([&] { return run_js(main_view, kShown) == R"("settings")"; }));
  // One web process, the main page's, before the cases start.
  EXPECT_EQ(web_processes(), 1);
  struct Case {
    const char* name;
    const char* click;                // a tab the user picks before closing, if any
    std::function<void()> meanwhile;  // while the window is hidden and its page gone
    std::function<void()> after;      // right after the window is asked back
    // The tab that must be selected once the page is rebuilt.
    std::string shown;
  };
  // The cases run in order on the same window, each starting from the tab the last one left: the
  // second case shows that a find sent while hidden opens the activity tab, the third that a later
  // click still wins, the fourth that an event sent right after the show, while the page is built,
  // is acted on.
  const Case cases[] = {
      {"the tab the user left", nullptr, [] {}, [] {}, "settings"},
      {"a find sent while hidden", nullptr, [&] { shell->emit("logbook-find", "null"); }, [] {}, "activity"},
      {"the tab again, after a find", "facts", [] {}, [] {}, "facts"},
      {"the pill's road, as the page is built", "help", [] {}, [&] { shell->emit("show-activity", "null"); },
       "activity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.click != nullptr) {
      std::string tab = c.click;
      run_js(main_view, "document.querySelector('[role=tab][data-tab=" + tab + "]').click(); return 1");
      ASSERT_TRUE(spin_until([&] { return run_js(main_view, kShown) == "\"" + tab + "\""; }));
    }
    shell->hide_window(kMainWindow);
    EXPECT_FALSE(visible(main));
    // All three releases happen asynchronously, so the test waits for them together.
    ASSERT_TRUE(spin_until([&] {
      return shell->page_view(kMainWindow) == nullptr && web_processes() == 0 && network_processes() == 0;
    })) << "the page, its web process and, with no page left, the network process are let go; "
        << web_processes() << " web and " << network_processes() << " network processes";
    // The old view is gone; it must not be used until it is fetched again after the show.
    main_view = nullptr;
    c.meanwhile();
    // Gives any handler of the event time to run, so that a window shown by it would be caught.
    spin_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(visible(main)) << "an event does not show the window";
    EXPECT_EQ(shell->page_view(kMainWindow), nullptr);

    // Showing builds a new view, so main_view is fetched again below.
    shell->show_window(kMainWindow);
    c.after();
    ASSERT_TRUE(spin_until([&] { return visible(main); }));
    main_view = shell->page_view(kMainWindow);
    ASSERT_NE(main_view, nullptr);
    EXPECT_TRUE(spin_until([&] { return run_js(main_view, kShown) == "\"" + c.shown + "\""; }))
        << run_js(main_view, kShown);
    EXPECT_STREQ(webkit_web_view_get_uri(main_view), "drawlyne://app/index.html");
    // Still one web process: the one from before the hide is not left behind.
    EXPECT_EQ(web_processes(), 1);
  }
}

// A page whose web process ends (a crash in the engine, the kernel's
// out-of-memory killer) is loaded again as a fresh start would show it, and
// works as before; one that keeps ending is not loaded again in a loop, and
// the user showing its window starts its count of ends afresh.
TEST_F(ShellTest, APageWhoseWebProcessEndsComesBack) {
  // The exact lines the shell writes on standard error when it reloads a page, and when it gives
  // up after three ends in a minute.
  const std::string loaded_again_line =
      "drawlyne: the page of the main window stopped (its web process crashed or was killed); it is loaded again\n";
  const std::string left_blank_line =
      "drawlyne: the page of the main window stopped (its web process crashed or was killed), 3 times within a "
      "minute, so it is built again only when the window is shown again\n";
  set_up_application();
  ASSERT_TRUE(spin_until([&] { return run_js(main_view, kShown) == R"("recipes")"; }));
  // Returns the first rule's id as JSON text, or "!" and the error; "pdfs" proves a command
  // reached the core.
  const std::string config = "try { return (await window.__drawlyne_bridge.invoke('get_config', {})).rules[0].id; } "
                             "catch (e) { return '!' + e; }";
  // Ends the page's web process as the kernel would; `said` gets what the
  // program wrote on standard error by the time `settled` holds.
  auto kill_page = [&](WebKitWebView* view, pid_t pid, const std::function<bool()>& settled, std::string* said) {
    // Selecting settings first lets a later "recipes" show that the reloaded page started afresh
    // rather than keeping its tab.
    run_js(view, "document.querySelector('[role=tab][data-tab=settings]')?.click(); return 1");
    ::testing::internal::CaptureStderr();
    // SIGKILL cannot be caught, like the kernel's killer; each later step runs only if the one
    // before succeeded.
    const bool killed = ::kill(pid, SIGKILL) == 0;
    const bool gone = killed && spin_until([&] {
      const auto now = web_process_ids();
      return std::find(now.begin(), now.end(), pid) == now.end();
    });
    // Capture is ended before any ASSERT below can return early, so standard error is never left
    // captured.
    const bool done = gone && settled();
    *said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(killed);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(done) << *said;
  };
  // Ends the main page's web process while its window shows, and checks that
  // the page is loaded again in the same view and works.
  auto ends_and_comes_back = [&] {
    // With exactly one web process, index 0 is the main page's.
    ASSERT_EQ(web_processes(), 1);
    std::string said;
    ASSERT_NO_FATAL_FAILURE(
        kill_page(main_view, web_process_ids()[0], [&] { return loaded_again(kMainWindow, main_view); }, &said))
        << "loaded again in the same view";
    EXPECT_NE(said.find(loaded_again_line), std::string::npos) << said;
    EXPECT_TRUE(visible(main));
    // "recipes" is the tab a fresh start shows, unlike the settings tab selected before the kill.
    EXPECT_TRUE(spin_until([&] { return run_js(main_view, kShown) == R"("recipes")"; })) << "as a fresh start";
    EXPECT_EQ(run_js(main_view, config), R"("pdfs")") << "commands answer";
    ASSERT_EQ(run_js(main_view, kListen), "true");
    shell->emit("logbook-find", "null");
    // The new page must have its own listeners; kListen registered them again just above.
    EXPECT_TRUE(spin_until([&] { return got(main_view) == R"([["logbook-find",null]])"; })) << "events arrive";
    EXPECT_TRUE(spin_until([&] { return run_js(main_view, kShown) == R"("activity")"; }));
    EXPECT_EQ(web_processes(), 1);
  };
  // Two ends within a minute: each time the page is loaded again in the same view.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("end " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(ends_and_comes_back());
  }

  // The third end within a minute: the window stays, without a page.
  std::string said;
  // The third end within a minute: the window keeps no view, so the wait is for page_view to
  // become null.
  ASSERT_NO_FATAL_FAILURE(kill_page(main_view, web_process_ids()[0],
                                    [&] { return spin_until([&] { return shell->page_view(kMainWindow) == nullptr; }); },
                                    &said));
  EXPECT_NE(said.find(left_blank_line), std::string::npos) << said;
  main_view = nullptr;
  EXPECT_TRUE(visible(main));
  // With the page given up, its web process is not replaced.
  EXPECT_TRUE(spin_until([&] { return web_processes() == 0; }));
  // Its close cannot ask the unanswered question: the window goes to the tray.
  gtk_window_close(main);
  // With no page to ask, the close hides the window instead of ending the program.
  EXPECT_TRUE(spin_until([&] { return !visible(main); }));
  EXPECT_FALSE(shell->exited.has_value());
  EXPECT_FALSE(shell->core()->close_settings().prompted) << "asked at a later close";
  EXPECT_EQ(shell->page_view(kMainWindow), nullptr);

  // Shown again by the user, it is built again.
  shell->show_window(kMainWindow);
  // A show by the user builds the page again, even after the third end.
  ASSERT_TRUE(spin_until([&] { return visible(main) && shell->page_view(kMainWindow) != nullptr; }));
  main_view = shell->page_view(kMainWindow);
  ASSERT_TRUE(loaded(main_view));
  EXPECT_EQ(run_js(main_view, config), R"("pdfs")");
  ASSERT_EQ(run_js(main_view, kListen), "true");
  gtk_window_close(main);
  // With a page back, the close is handed to it as an event and the window stays shown.
  EXPECT_TRUE(spin_until([&] { return got(main_view) == R"([["close-requested",null]])"; }))
      << "with its page back, the close asks: " << got(main_view);
  EXPECT_TRUE(visible(main));

  // That show started the count afresh: an end seconds later is the first.
  {
    // One end after that show is counted as the first and is reloaded.
    SCOPED_TRACE("the first end after the show");
    ASSERT_NO_FATAL_FAILURE(ends_and_comes_back());
  }
  // So does a show of the window while its page works: two more ends are
  // its first and second, not its second and third.
  shell->show_window(kMainWindow);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("end " + std::to_string(round) + " after a show of the working page");
    ASSERT_NO_FATAL_FAILURE(ends_and_comes_back());
  }
  // The third end, with the window shown by the user in the same turn of the
  // main loop, before the stop was dealt with: the page comes back too.
  {
    // The handler shows the window from inside the terminated signal itself, before the shell
    // deals with the stop; the unary plus turns the captureless lambda into a plain function
    // pointer for G_CALLBACK, and the swapped connection passes the shell as its first argument.
    const gulong shows = g_signal_connect_swapped(
        main_view, "web-process-terminated",
        G_CALLBACK(+[](GtkShell* s) { s->show_window(kMainWindow); }), static_cast<GtkShell*>(shell.get()));
    std::string said_now;
    ASSERT_NO_FATAL_FAILURE(kill_page(main_view, web_process_ids()[0],
                                      [&] { return loaded_again(kMainWindow, main_view); }, &said_now));
    // Removed so later ends of this view do not show the window again.
    g_signal_handler_disconnect(main_view, shows);
    // The third end is still reported as given up, yet the show made in the same turn brings the
    // page back.
    EXPECT_NE(said_now.find(left_blank_line), std::string::npos) << said_now;
    EXPECT_EQ(shell->page_view(kMainWindow), main_view);
    EXPECT_TRUE(spin_until([&] { return run_js(main_view, kShown) == R"("recipes")"; }));
    EXPECT_EQ(run_js(main_view, config), R"("pdfs")") << "commands answer";
    EXPECT_EQ(web_processes(), 1);
    ASSERT_EQ(run_js(main_view, kListen), "true");
    shell->emit("logbook-find", "null");
    EXPECT_TRUE(spin_until([&] { return run_js(main_view, kShown) == R"("activity")"; })) << "events arrive";
  }

  // The notice, while it shows.
  const std::vector<pid_t> before = web_process_ids();
  ASSERT_TRUE(shell->show_pill());
  GtkWindow* pill = shell->window(kPillWindow);
  WebKitWebView* pill_view = shell->page_view(kPillWindow);
  ASSERT_TRUE(loaded(pill_view));
  // Each page has its own web process, so two run while both windows show.
  ASSERT_TRUE(spin_until([&] { return visible(pill) && web_processes() == 2; }));
  pid_t notice = 0;
  for (pid_t pid : web_process_ids()) {
    if (std::find(before.begin(), before.end(), pid) == before.end()) notice = pid;
  }
  ASSERT_NE(notice, 0);
  // Ending the notice's process reloads only the notice; the main page stays on its tab.
  ASSERT_NO_FATAL_FAILURE(kill_page(pill_view, notice, [&] { return loaded_again(kPillWindow, pill_view); }, &said));
  EXPECT_NE(said.find("drawlyne: the page of the notice window stopped (its web process crashed or was killed); it "
                      "is loaded again\n"),
            std::string::npos)
      << said;
  EXPECT_TRUE(visible(pill));
  ASSERT_EQ(run_js(pill_view, kListen), "true");
  shell->emit("pill", "null");
  EXPECT_TRUE(spin_until([&] { return got(pill_view) == R"([["pill",null]])"; })) << got(pill_view);
  EXPECT_EQ(run_js(main_view, kShown), R"("activity")") << "the main page is not touched";
}

// Commands from a page go through the shell's dispatcher: unknown before setup, exact names
// afterwards, and a few plugin commands limited or absent.
TEST_F(ShellTest, PagesReachTheCommandsThroughTheDispatcher) {
  // Wraps the bridge call so both outcomes come back as a two-element JSON array of "ok" or
  // "error" and the value.
  auto invoke = [&](const std::string& cmd, const std::string& args) {
    return run_js(main_view, "try { return ['ok', await window.__drawlyne_bridge.invoke('" + cmd + "', " + args +
                                 ")]; } catch (e) { return ['error', e]; }");
  };
  // Before setup no commands are registered, and the page gets the dispatcher's fixed message.
  EXPECT_EQ(invoke("get_config", "{}"), "[\"error\",\"" + std::string(commands::kNotRegistered) + "\"]");
  set_up_application();
  std::string config = invoke("get_config", "{}");
  EXPECT_NE(config.find("\"id\":\"pdfs\""), std::string::npos) << config;
  // Names are matched exactly: a capital letter or a trailing space is an unknown command.
  EXPECT_EQ(invoke("Get_config", "{}"), "[\"error\",\"command Get_config not found\"]");
  EXPECT_EQ(invoke("get_config ", "{}"), "[\"error\",\"command get_config  not found\"]");
  // The open dialog is refused unless it asks for a folder.
  EXPECT_EQ(invoke("plugin:dialog|open", "{directory: false}"), "[\"error\",\"the pages may only pick folders\"]");
  EXPECT_EQ(invoke("plugin:window|set_size", "{}"), "[\"error\",\"command plugin:window|set_size not found\"]");

  // A long answer is fetched by the page from where the shell holds it, whole, and only once.
  std::vector<UndoEntry> many;
  // 3000 entries plus the one the first pass logged make the 3001 the page expects; the quotes and
  // non-ASCII text test the escaping.
  for (int i = 0; i < 3000; ++i) {
    UndoEntry e;
    e.id = "1700000000-" + std::to_string(i);
    e.ts = 1700000000;
    e.rule = "PDFs «ü»";
    e.kind = "moved";
    e.from = "/home/u/Downloads/n\"" + std::to_string(i) + ".pdf";
    e.to = "/home/u/Documents/n\"" + std::to_string(i) + ".pdf";
    many.push_back(e);
  }
  ASSERT_TRUE(undo::append(dir / "data" / "undo-log.jsonl", many).ok());
  // The script records every URL the bridge fetches, then fetches the first one again directly;
  // the fetch wrapper is restored in finally whatever happens.
  std::string log = run_js(main_view,
                           "const held = []; const real = window.fetch; window.fetch = (u) => { held.push(u); "
                           "return real(u); }; try { const log = await window.__drawlyne_bridge.invoke('get_undo_log', "
                           "{}); const again = await real(held[0]).then((r) => r.status, () => 'gone'); "
                           "return [log.length, log[0].from, log[0].rule, held.length, again]; } finally { "
                           "window.fetch = real; }");
  // log[0] is the last entry appended, 2999; one fetch was made, and a second fetch of the same
  // URL is rejected.
  EXPECT_EQ(log, "[3001,\"/home/u/Downloads/n\\\"2999.pdf\",\"PDFs «ü»\",1,\"gone\"]");
}

// Selects the path in the chooser and waits until the chooser has it (it
// reads the folder first).
bool choose(GtkFileChooser* chooser, const fs::path& path) {
  // Selection is tried again on every turn: until the chooser has read the folder, selecting may
  // not take, so the filename read back is compared with the path.
  return spin_until([&] {
    gtk_file_chooser_select_filename(chooser, path.c_str());
    char* now = gtk_file_chooser_get_filename(chooser);
    bool there = now != nullptr && path == now;
    g_free(now);
    return there;
  });
}

// The file chooser that a dialog request put on screen.
GtkFileChooser* open_chooser() {
  // Returns the last visible file chooser dialog among the toplevels, or null if none appears
  // within the wait's limit.
  GtkFileChooser* found = nullptr;
  spin_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        found = GTK_FILE_CHOOSER(l->data);
      }
    }
    // Frees only the list; the toplevel list does not hold references to the windows.
    g_list_free(all);
    return found != nullptr;
  });
  return found;
}

// A dialog asked for on a background thread is shown on the main thread, and the blocked caller
// gets its answer.
TEST_F(ShellTest, DialogsAnswerTheBackgroundThreadThatAsked) {
  fs::create_directories(dir / "pick" / "inner");
  std::optional<Result<Chosen>> answer;
  // pick_folder blocks this thread until the dialog is answered, while the test's thread turns the
  // main loop that shows it.
  std::thread asking([&] { answer = shell->pick_folder("Choose a folder", dir / "pick"); });
  GtkFileChooser* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choose a folder");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  ASSERT_TRUE(choose(chooser, dir / "pick" / "inner"));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  // Joined only after the answer was seen, since the thread ends right after writing it.
  asking.join();
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(answer->value(), Chosen{dir / "pick" / "inner"});

  answer.reset();
  std::thread saving([&] { answer = shell->save_file("Export", "drawlyne-recipes.json", {"Drawlyne", {"json"}}); });
  chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  char* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "drawlyne-recipes.json");
  g_free(name);
  ASSERT_NE(gtk_file_chooser_get_filter(chooser), nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser)), "Drawlyne");
  // Cancelling is not an error: the result is ok and holds no path.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  saving.join();
  ASSERT_TRUE(answer->ok());
  EXPECT_FALSE(answer->value().has_value()) << "cancelled";

  // Asked on the main thread, the call returns an error at once rather than waiting for a dialog
  // the blocked loop could never show.
  auto on_main = shell->open_file("Import", {"Drawlyne", {"json"}});
  ASSERT_FALSE(on_main.ok());
  EXPECT_EQ(on_main.error(), "a dialog was asked for on the main thread, which would wait for itself");
}

// The page's folder picker answers its script with the chosen path as a JSON string, or null when
// cancelled.
TEST_F(ShellTest, ThePagesFolderPickerAnswersAPathOrNull) {
  fs::create_directories(dir / "pick");
  std::string open = "return await window.__drawlyne_bridge.invoke('plugin:dialog|open', {directory: true, title: "
                     "'Pick', defaultPath: '" + (dir / "pick").string() + "'})";
  // The script is started but not waited on, so the loop can run the chooser while the page
  // awaits.
  Script picking(main_view, open);
  GtkFileChooser* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Pick");
  ASSERT_TRUE(choose(chooser, dir / "pick"));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(picking.result(), "\"" + (dir / "pick").string() + "\"");

  Script cancelled(main_view, open);
  chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(cancelled.result(), "null");
}

// Before setup there is no core, so a close neither asks nor hides: the window goes and the
// program exits with 0.
TEST_F(ShellTest, ClosingTheMainWindowAsksThenHidesThenEnds) {
  gtk_window_close(main);
  spin_for(std::chrono::milliseconds(200));
  ASSERT_EQ(shell->window(kMainWindow), nullptr) << "before start-up the window simply closes";
  EXPECT_EQ(shell->exited, 0) << "and with it the program";
}

// Once setup has run, the first close asks the page, the next hides to the tray, and with
// close_to_tray off the close ends the program.
TEST_F(ShellTest, ClosingTheMainWindowOnceTheApplicationRuns) {
  set_up_application();
  ASSERT_EQ(run_js(main_view, kListen), "true");
  gtk_window_close(main);
  // The unanswered close question reaches the page as a close-requested event with a null payload.
  ASSERT_TRUE(spin_until([&] { return got(main_view) == R"([["close-requested",null]])"; })) << got(main_view);
  EXPECT_TRUE(visible(main)) << "the first close asks";

  // Marks the question as answered, so the next close goes to the tray.
  shell->core()->with_config([](Config& c) { c.settings.close_prompted = true; });
  gtk_window_close(main);
  EXPECT_TRUE(spin_until([&] { return !visible(main); })) << "hidden to the tray";
  EXPECT_EQ(shell->window(kMainWindow), main);
  EXPECT_FALSE(shell->exited.has_value());

  shell->show_window(kMainWindow);
  shell->core()->with_config([](Config& c) { c.settings.close_to_tray = false; });
  gtk_window_close(main);
  EXPECT_TRUE(spin_until([&] { return shell->window(kMainWindow) == nullptr; })) << "closed";
  // _exit skips stdio's flush and static destructors, hence the fflush before it; the status says
  // whether any check failed.
  EXPECT_EQ(shell->exited, 0) << "through the application's safe quit";
  // The application has quit; like the product, the process ends here.
  std::fflush(stdout);
  ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

// In probe mode, setup writes a report line on standard error and exits with 0 before a core or
// data folder exists.
TEST_F(ShellTest, ProbeModeReportsAndEndsBeforeAnythingStarts) {
  // Set, even to an empty value, the variable turns probe mode on; the container variable is
  // unset.
  EnvVar probe_on("DRAWLYNE_SANDBOX_PROBE", "");
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(shell->setup().ok());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[sandbox-probe] {\"loginAfter\":\"error: start at login through the login item is the sandboxed "
                     "road\",\"loginBefore\":"),
            std::string::npos)
      << err;
  EXPECT_EQ(shell->exited, 0);
  EXPECT_EQ(shell->core(), nullptr);
  EXPECT_FALSE(fs::exists(dir / "data")) << "no data folder in probe mode";
}

// Adds a separate session-bus connection, so the tray item is reached over the bus as another
// program would reach it.
class TrayTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    client = testing::new_bus_connection();
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override { g_object_unref(client); }

  // The bus name the tray item is expected to own, built from this process's id.
  std::string item() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }
  // Asks for the whole tree from the root, depth -1, with an empty list of property names, which
  // asks for every property; the reply is null while the menu is not exported and the error is
  // ignored.
  GVariant* layout() {
    std::string error;
    // Empty until the menu is on the bus: the menu server exports it once it has its connection.
    return bus_call(client, item(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
  }
  // An empty vector while there is no reply, so callers can retry inside spin_until.
  std::vector<std::string> labels() {
    GVariant* r = layout();
    if (r == nullptr) return {};
    auto out = menu_labels(r);
    g_variant_unref(r);
    return out;
  }
  // Properties.Get wraps the value in a variant; this unwraps it and hands the caller the inner
  // value to unref. On failure a check fails and null comes back.
  GVariant* property(const char* name) {
    std::string error;
    GVariant* r = bus_call(client, item(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), &error);
    EXPECT_NE(r, nullptr) << name << ": " << error;
    if (r == nullptr) return nullptr;
    GVariant* boxed = g_variant_get_child_value(r, 0);
    GVariant* value = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    g_variant_unref(r);
    return value;
  }
  // The tooltip is a structure whose third child is its title string; an empty string when the
  // property could not be read.
  std::string tooltip() {
    GVariant* t = property("ToolTip");
    if (t == nullptr) return "";
    const char* title = nullptr;
    g_variant_get_child(t, 2, "&s", &title);
    std::string out = title;
    g_variant_unref(t);
    return out;
  }
  // Finds the item's id by label, taking the last match, then sends a "clicked" event with a zero
  // payload and zero timestamp; a missing label fails the test.
  void click(const std::string& label) {
    GVariant* r = layout();
    ASSERT_NE(r, nullptr);
    int id = -1;
    for (auto& [i, l] : menu_items(r)) {
      if (l == label) id = i;
    }
    g_variant_unref(r);
    ASSERT_GE(id, 0) << label;
    GVariant* done = bus_call(client, item(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(done, nullptr);
    g_variant_unref(done);
  }

  GDBusConnection* client = nullptr;
};

// Standard error is captured from before setup so the message about a missing tray host can be
// checked.
TEST_F(TrayTest, TheItemItsMenuAndALeftClick) {
  ::testing::internal::CaptureStderr();
  set_up_application();
  spin_until([&] { return labels().size() == 5; });
  EXPECT_EQ(labels(), (std::vector<std::string>{"Open Drawlyne", "Find a moved file", "Run all recipes now", "-",
                                                 "Quit Drawlyne"}));
  EXPECT_EQ(tooltip(), "Drawlyne is watching your folders");
  // ItemIsMenu false means a left click activates the item instead of opening its menu.
  GVariant* is_menu = property("ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  GVariant* id = property("Id");
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "drawlyne-tray");
  g_variant_unref(id);
  GVariant* menu_path = property("Menu");
  EXPECT_STREQ(g_variant_get_string(menu_path, nullptr), "/MenuBar");
  g_variant_unref(menu_path);
  GVariant* pixmaps = property("IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  gsize n = 0;
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  // 4096 bytes is 32 × 32 pixels at 4 bytes each.
  ASSERT_EQ(n, 4096u);
  auto rgba = context::default_icon();
  // Each pixel goes from RGBA to ARGB: alpha moves to the first byte and red to the second, as in
  // [r,g,b,a] becoming [a,r,…]; only those two bytes are compared.
  for (size_t i = 0; i < n; i += 4) {
    ASSERT_EQ(argb[i], rgba[i + 3]);
    ASSERT_EQ(argb[i + 1], rgba[i]);
  }
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
  // Gives the shell time to look for a tray host and report that none answered.
  spin_for(std::chrono::milliseconds(300));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("drawlyne: no tray host runs on this desktop"), std::string::npos) << err;

  shell->hide_window(kMainWindow);
  // Activate at any coordinates stands for a left click and must show the hidden window.
  GVariant* done = bus_call(client, item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                            g_variant_new("(ii)", 10, 10));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  EXPECT_TRUE(spin_until([&] { return visible(main); })) << "a left click shows the main window";
}

// Menu items act on the shell, and a language change relabels the menu and tooltip and tells hosts
// about it.
TEST_F(TrayTest, MenuItemsAndTheLanguage) {
  set_up_application();
  ASSERT_TRUE(spin_until([&] { return labels().size() == 5; }));

  // The find item brings the window back, its page built again, on the Logbook.
  shell->hide_window(kMainWindow);
  // The page is let go first, so the find item must rebuild it and open the activity tab.
  ASSERT_TRUE(spin_until([&] { return shell->page_view(kMainWindow) == nullptr; }));
  click("Find a moved file");
  ASSERT_TRUE(spin_until([&] { return visible(main); }));
  ASSERT_NE(shell->page_view(kMainWindow), nullptr);
  EXPECT_TRUE(spin_until([&] { return run_js(shell->page_view(kMainWindow), kShown) == R"("activity")"; }))
      << run_js(shell->page_view(kMainWindow), kShown);

  Folders folders = Folders::detect();
  write_file(folders.downloads / "second.pdf", "%PDF-1.4\n");
  // Running all recipes moves the new PDF as the first pass moved the first one.
  click("Run all recipes now");
  EXPECT_TRUE(spin_until([&] { return fs::exists(folders.documents / "second.pdf"); }));

  bool changed = false;
  guint sub = g_dbus_connection_signal_subscribe(
      client, nullptr, "org.kde.StatusNotifierItem", "NewToolTip", "/StatusNotifierItem", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer p) {
        *static_cast<bool*>(p) = true;
      },
      &changed, nullptr);
  // Lets the subscription's match rule reach the bus before the signal could be sent.
  spin_for(std::chrono::milliseconds(100));
  i18n::set_choice("fr");
  shell->refresh_tray();
  EXPECT_TRUE(spin_until([&] { return changed; })) << "hosts hear of the new tooltip";
  g_dbus_connection_signal_unsubscribe(client, sub);
  std::vector<std::string> fr;
  // The expected labels are built from the French translations, with an empty key standing for the
  // separator.
  for (std::string key : {"tray.open", "tray.find", "tray.run", "", "tray.quit"}) {
    fr.push_back(key.empty() ? "-" : i18n::t_in("fr", key));
  }
  EXPECT_TRUE(spin_until([&] { return labels() == fr; }));
  EXPECT_EQ(tooltip(), i18n::t_in("fr", "tray.tooltip"));
  EXPECT_NE(tooltip(), "Drawlyne is watching your folders");

  // Quitting through the menu exits with 0; the process then ends itself like the product.
  click(i18n::t_in("fr", "tray.quit"));
  EXPECT_TRUE(spin_until([&] { return shell->exited.has_value(); }));
  EXPECT_EQ(shell->exited, 0);
  std::fflush(stdout);
  ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

// When a watcher owns its name before setup, the item registers with it once and no missing-host
// message is written.
TEST_F(TrayTest, TheItemRegistersWithTheTrayHost) {
  // A tray host of our own: the watcher's name and its one method.
  static const char* kXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    </interface></node>)xml";
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  std::vector<std::string> registered;
  // The one method records the service name it was given and returns an empty reply.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer p) {
        const char* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        static_cast<std::vector<std::string>*>(p)->push_back(service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr, nullptr, {}};
  // The watcher object is served on the test's own connection, so the shell reaches it over the
  // bus.
  ASSERT_GT(g_dbus_connection_register_object(client, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                              &registered, nullptr, nullptr),
            0u);
  bool owned = false;
  g_bus_own_name_on_connection(client, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection*, const char*, gpointer p) { *static_cast<bool*>(p) = true; },
                               nullptr, &owned, nullptr);
  // The name must be owned before setup, or the shell would find no host.
  ASSERT_TRUE(spin_until([&] { return owned; }));

  ::testing::internal::CaptureStderr();
  set_up_application();
  EXPECT_TRUE(spin_until([&] { return !registered.empty(); }));
  // Waits a little more so a second registration would show up in the vector.
  spin_for(std::chrono::milliseconds(200));
  // Exactly one registration, made with the item's bus name.
  EXPECT_EQ(registered, std::vector<std::string>{item()});
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("no tray host"), std::string::npos);
  g_dbus_node_info_unref(info);
}

}  // namespace
}  // namespace drawlyne::gtkshell
