// What a screen reader gets from the real program: started as a user starts
// it, with the accessibility bus up (with-display.sh --a11y), its accessible
// tree read over AT-SPI and its keyboard driven as a person drives it, in
// English and in Arabic. Every read of the tree and every wait is guarded by
// a watchdog, so a hung call ends the test with the step it hung in.

#include <atspi/atspi.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "app/src/i18n.h"
#include "app/src/store.h"
#include "app/src/undo.h"
#include "shell/program.h"
#include "support/children.h"
#include "support/temp_dir.h"
#include "support/watch_config.h"

// Last: X11's macros (None, Status...) clash with names in the headers above.
#include <gdk/gdkx.h>

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr unsigned kTab = 0xff09, kShiftTab = 0xfe20, kReturn = 0xff0d, kDown = 0xff54;

/// Ends the process, naming the step, when the step has not finished in time:
/// a call into a hung accessible object never returns by itself.
class Watchdog {
 public:
  Watchdog(std::string step, std::chrono::seconds limit) : step_(std::move(step)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock hold(mu_);
      if (!cv_.wait_for(hold, limit, [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: \"%s\" did not finish in %llds\n", step_.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard hold(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::string step_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// -- reading accessible objects --------------------------------------------------

struct Unref {
  void operator()(AtspiAccessible* a) const { g_object_unref(a); }
};
using Ref = std::unique_ptr<AtspiAccessible, Unref>;

/// The text without Unicode's directional isolates, which the program puts
/// around names inside sentences.
std::string plain(std::string s) {
  for (const char* mark : {"\u2066", "\u2067", "\u2068", "\u2069"}) {
    for (size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, 3);
  }
  return s;
}

std::string taken(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string name_of(AtspiAccessible* a) { return taken(atspi_accessible_get_name(a, nullptr)); }
AtspiRole role_of(AtspiAccessible* a) { return atspi_accessible_get_role(a, nullptr); }
std::string role_name(AtspiAccessible* a) { return taken(atspi_accessible_get_role_name(a, nullptr)); }

std::string text_of(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (text == nullptr) return "";
  gint n = atspi_text_get_character_count(text, nullptr);
  std::string out = taken(atspi_text_get_text(text, 0, n, nullptr));
  g_object_unref(text);
  return out;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  bool on = set != nullptr && atspi_state_set_contains(set, state);
  if (set) g_object_unref(set);
  return on;
}

/// An object attribute (WebKit's "container-live" marks everything inside a live region).
std::string attribute(AtspiAccessible* a, const char* key) {
  GHashTable* attrs = atspi_accessible_get_attributes(a, nullptr);
  if (attrs == nullptr) return "";
  auto* value = static_cast<const char*>(g_hash_table_lookup(attrs, key));
  std::string out = value ? value : "";
  g_hash_table_unref(attrs);
  return out;
}

/// The first object under `root` (itself included), depth first, that the test accepts.
Ref find(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& accept, int depth = 0) {
  if (root == nullptr || depth > 64) return nullptr;
  if (accept(root)) return Ref(static_cast<AtspiAccessible*>(g_object_ref(root)));
  gint n = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < n && i < 2000; ++i) {
    Ref child(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (Ref hit = find(child.get(), accept, depth + 1)) return hit;
  }
  return nullptr;
}

/// How a screen reader would say the object: role and name.
std::string said(AtspiAccessible* a) { return a ? role_name(a) + " \"" + name_of(a) + "\"" : "(nothing)"; }

/// The tree under the object, one object a line, for a failure's message.
std::string outline(AtspiAccessible* a, int depth = 0) {
  if (a == nullptr || depth > 24) return "";
  std::string out = "\n" + std::string(2 * depth + 2, ' ') + said(a);
  gint n = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < n && i < 50; ++i) {
    Ref child(atspi_accessible_get_child_at_index(a, i, nullptr));
    out += outline(child.get(), depth + 1);
  }
  return out;
}

/// The object of the role that is or holds `a`, or null.
Ref enclosing(AtspiAccessible* a, AtspiRole role) {
  Ref at(a ? static_cast<AtspiAccessible*>(g_object_ref(a)) : nullptr);
  for (int depth = 0; at && depth < 64; ++depth) {
    if (role_of(at.get()) == role) return at;
    at.reset(atspi_accessible_get_parent(at.get(), nullptr));
  }
  return nullptr;
}

/// The page has two live regions: the status line at its foot (id "status")
/// and the banner's, around the banner.
bool is_banner_region(AtspiAccessible* a) {
  return a != nullptr && role_of(a) == ATSPI_ROLE_STATUS_BAR && attribute(a, "id") != "status";
}

/// Whether `a` is or holds an object the test keeps; every other object met
/// beside the way to one goes to `others`, as a screen reader would say it.
bool holds(AtspiAccessible* a, const std::function<bool(AtspiAccessible*)>& keep, std::vector<std::string>& others,
           int depth = 0) {
  if (keep(a)) return true;
  if (depth > 64) return false;
  std::vector<std::string> beside;
  bool any = false;
  gint n = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < n && i < 2000; ++i) {
    Ref child(atspi_accessible_get_child_at_index(a, i, nullptr));
    if (!child) continue;
    if (holds(child.get(), keep, others, depth + 1)) any = true;
    else beside.push_back(said(child.get()));
  }
  if (any) others.insert(others.end(), beside.begin(), beside.end());
  return any;
}

// -- events ------------------------------------------------------------------------

/// An event as it arrived, read at once: its source may be gone later.
struct Seen {
  std::string type;
  int detail1 = 0;
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::string name;
  bool filler = false;
  std::string live;        // the source's "container-live", empty outside a live region
  std::string words;       // the source's text and, for children-changed, the added child's
  std::string region;      // the live region the source is in: "banner", "status" or empty
};

class Events {
 public:
  Events() {
    listener_ = atspi_event_listener_new(
        [](AtspiEvent* e, void* self) {
          static_cast<Events*>(self)->take(e);
          g_boxed_free(ATSPI_TYPE_EVENT, e);
        },
        this, nullptr);
    for (const char* type : {"object:state-changed:focused", "object:children-changed", "object:text-changed"}) {
      atspi_event_listener_register(listener_, type, nullptr);
    }
  }
  ~Events() {
    for (const char* type : {"object:state-changed:focused", "object:children-changed", "object:text-changed"}) {
      atspi_event_listener_deregister(listener_, type, nullptr);
    }
    g_object_unref(listener_);
  }

  std::vector<Seen> seen;

  /// The events since `from`, one a line, for a failure's message.
  std::string since(size_t from) const {
    std::string out;
    for (size_t i = from; i < seen.size(); ++i) {
      const Seen& s = seen[i];
      out += "\n  " + s.type + " " + std::to_string(s.detail1) + " role " + std::to_string(s.role) + " \"" + s.name +
             "\" live \"" + s.live + "\" region \"" + s.region + "\" words \"" + s.words.substr(0, 120) + "\"";
    }
    return out;
  }

  /// Turns the main loop until the test accepts an event that came after `from`; its index.
  std::optional<size_t> wait_for(size_t from, const std::function<bool(const Seen&)>& accept,
                                 std::chrono::seconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (size_t at = from;;) {
      for (; at < seen.size(); ++at) {
        if (accept(seen[at])) return at;
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
  }

 private:
  void take(AtspiEvent* e) {
    Seen s;
    s.type = e->type ? e->type : "";
    s.detail1 = e->detail1;
    if (e->source != nullptr) {
      s.role = role_of(e->source);
      s.filler = s.role == ATSPI_ROLE_FILLER;
      s.name = name_of(e->source);
      s.live = attribute(e->source, "container-live");
      s.words = text_of(e->source);
      if (!s.live.empty()) {
        Ref region = enclosing(e->source, ATSPI_ROLE_STATUS_BAR);
        if (region) s.region = is_banner_region(region.get()) ? "banner" : "status";
      }
    }
    if (G_VALUE_HOLDS(&e->any_data, ATSPI_TYPE_ACCESSIBLE)) {
      if (auto* child = static_cast<AtspiAccessible*>(g_value_get_object(&e->any_data))) {
        s.words += "\n" + name_of(child) + "\n" + text_of(child);
      }
    }
    seen.push_back(std::move(s));
  }

  AtspiEventListener* listener_;
};

// -- the program -------------------------------------------------------------------

class ScreenReader : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    lang = GetParam();
    fs::create_directories(dir / "logs");
    home = dir / "home";
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / "Documents");
    // One watching rule that files PDFs at once; the first-start question is still to come.
    Config config = testing::pdfs_watch_config();
    config.settings.close_prompted = false;
    ASSERT_TRUE(store::save(dir / "data" / "config.json", config).ok());

    std::map<std::string, std::optional<std::string>> env = {
        {"DRAWLYNE_HOME", home.string()},
        {"DRAWLYNE_DATA_DIR", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_DATA_HOME", (dir / "share").string()},
        {"LANGUAGE", lang},
        {"NO_AT_BRIDGE", std::nullopt},
        {"DRAWLYNE_SANDBOX_PROBE", std::nullopt},
        {"APP_SANDBOX_CONTAINER_ID", std::nullopt}};
    program = std::make_unique<Child>(std::vector<std::string>{DRAWLYNE_BINARY}, env, dir / "logs" / "program.out",
                                      dir / "logs" / "program.err");
  }

  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", read_file(dir / "logs" / "program.err").c_str());
  }

  std::string t(const char* key) { return plain(i18n::t_in(lang, key)); }

  /// The program's application object on the accessible desktop, once it is there.
  Ref application() {
    Ref desktop(atspi_get_desktop(0));
    gint n = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < n; ++i) {
      Ref app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (app && atspi_accessible_get_process_id(app.get(), nullptr) == static_cast<guint>(program->pid())) return app;
    }
    return nullptr;
  }

  /// Looks again every 100 ms until the object is there, for at most `limit`.
  Ref wait_for_object(const std::string& what, const std::function<Ref()>& look, std::chrono::seconds limit = 120s) {
    Watchdog dog(what, limit + 60s);
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Ref hit = look()) return hit;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(100ms);
    }
    return nullptr;
  }

  /// The program's top-level window of this role and name.
  Ref frame(AtspiRole role, const std::string& name) {
    Ref app = application();
    if (!app) return nullptr;
    gint n = atspi_accessible_get_child_count(app.get(), nullptr);
    for (gint i = 0; i < n; ++i) {
      Ref w(atspi_accessible_get_child_at_index(app.get(), i, nullptr));
      if (w && role_of(w.get()) == role && name_of(w.get()) == name) return w;
    }
    return nullptr;
  }

  /// Presses the key and waits for the focus to land somewhere; what has it.
  /// Shift+Tab goes as the two keys a person presses, the shift held.
  std::optional<Seen> press(unsigned keysym) {
    Watchdog dog("a key press", 120s);
    size_t from = events->seen.size();
    if (keysym == kShiftTab) {
      xdotool({"key", "shift+Tab"});
    } else {
      atspi_generate_keyboard_event(keysym, nullptr, ATSPI_KEY_SYM, nullptr);
    }
    auto at = events->wait_for(from, [](const Seen& s) { return s.type == "object:state-changed:focused" && s.detail1 == 1; });
    // What a screen reader would say, for the log of a failure.
    std::printf("key %#x: %s\n", keysym, at ? (std::to_string(events->seen[*at].role) + " \"" + events->seen[*at].name + "\"").c_str() : "no focus");
    if (!at) return std::nullopt;
    return events->seen[*at];
  }

  /// Saves a picture of the main window as build/screenshots/<name>.png, for
  /// a person to look at; empty when it saved one, else what went wrong.
  std::string save_picture(const std::string& name) {
    Child search({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Drawlyne$"}, {}, dir / "logs" / "search.out",
                 dir / "logs" / "search.err");
    if (search.wait_for(60s) != 0) return "no main window: " + read_file(dir / "logs" / "search.err");
    Window id = std::strtoul(read_file(dir / "logs" / "search.out").c_str(), nullptr, 10);
    static const bool gdk = gdk_init_check(nullptr, nullptr);
    if (!gdk) return "no display for GDK";
    GdkWindow* window = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), id);
    if (window == nullptr) return "no window " + std::to_string(id);
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    g_object_unref(window);
    if (picture == nullptr) return "the window could not be read";
    fs::path folder = fs::path(DRAWLYNE_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(picture, (folder / (name + ".png")).c_str(), "png", &error, nullptr);
    g_object_unref(picture);
    if (saved) return "";
    std::string why = error->message;
    g_error_free(error);
    return why;
  }

  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child run(argv, {}, dir / "logs" / "xdotool.out", dir / "logs" / "xdotool.err");
    ASSERT_EQ(run.wait_for(60s), 0) << read_file(dir / "logs" / "xdotool.err");
  }

  std::string lang;
  TempDir dir;
  fs::path home;
  std::unique_ptr<Child> program;
  std::unique_ptr<Events> events;
};

bool is_control_named(const std::optional<Seen>& s) { return s && !s->filler && !s->name.empty(); }

TEST_P(ScreenReader, FocusBannerStatusLineAndNoticeReachTheScreenReader) {
  // Every look asks the program afresh: a tree cached before the page's part
  // hung under the window would keep it out of sight.
  ::setenv("ATSPI_NO_CACHE", "1", 1);
  ASSERT_EQ(atspi_init(), 0);
  atspi_set_timeout(30000, 60000);  // a sanitized program under load answers slowly
  events = std::make_unique<Events>();

  // The first-start question: a modal dialog named with the question.
  Ref main = wait_for_object("the main window", [&] { return frame(ATSPI_ROLE_FRAME, "Drawlyne"); });
  ASSERT_TRUE(main) << "no main window on the accessible desktop";
  const std::string question = t("close_ask.first_title");
  Ref dialog = wait_for_object("the first-start question", [&] {
    return find(main.get(), [&](AtspiAccessible* a) { return role_of(a) == ATSPI_ROLE_DIALOG && name_of(a) == question; });
  });
  ASSERT_TRUE(dialog) << "no dialog named " << question << "; the window holds:" << outline(main.get());
  Ref page = enclosing(dialog.get(), ATSPI_ROLE_DOCUMENT_WEB);
  ASSERT_TRUE(page) << "the question is in no web document";

  // A screen reader's review reads the whole window once; WebKit tells it
  // about changes in what it has read.
  {
    Watchdog dog("reading the whole window", 300s);
    find(main.get(), [](AtspiAccessible*) { return false; });
  }

  // The question is modal: of the page behind it, the accessible tree holds
  // only the banner's live region, empty. The reader has met the region
  // before the answer's words come into it: WebKit tells a reader about
  // changes only in objects it has met, and one that comes into the tree
  // with the words in it may be met too late.
  {
    Watchdog dog("the page behind the question", 300s);
    EXPECT_TRUE(find(page.get(), is_banner_region)) << "the banner's live region is not in the tree with the question open";
    std::vector<std::string> behind;
    EXPECT_TRUE(holds(page.get(), [&](AtspiAccessible* a) { return a == dialog.get() || is_banner_region(a); }, behind));
    std::string listed;
    for (const std::string& b : behind) listed += "\n  " + b;
    EXPECT_TRUE(behind.empty()) << "beside the question the tree holds:" << listed;
  }

  // The notice window, while the main window does not have the focus (the
  // pointer away from it, which would give it the focus without a window
  // manager): announced by its role, named in the interface language, its
  // message inside an alert.
  xdotool({"mousemove", "--sync", "1279", "799"});
  write_file(home / "Downloads" / "report.pdf", "%PDF-1.4\n");
  Ref pill = wait_for_object("the notice window", [&] { return frame(ATSPI_ROLE_NOTIFICATION, t("pill.window_title")); });
  ASSERT_TRUE(pill) << "no window of the notification role named " << t("pill.window_title");
  std::string moved = plain(i18n::fill(i18n::t_in(lang, "pill.moved_one.title"), {{"name", "report.pdf"}}));
  Ref alert = wait_for_object("the notice's words", [&] {
    return find(pill.get(), [&](AtspiAccessible* a) {
      AtspiRole r = role_of(a);
      return (r == ATSPI_ROLE_NOTIFICATION || r == ATSPI_ROLE_ALERT) && a != pill.get() &&
             find(a, [&](AtspiAccessible* b) { return plain(name_of(b)).starts_with(moved); }) != nullptr;
    });
  }, 60s);
  EXPECT_TRUE(alert) << "the notice's title \"" << moved << "\" is not in an alert inside the notice window";
  if (alert) {
    Ref button = find(alert.get(), [](AtspiAccessible* a) { return role_of(a) == ATSPI_ROLE_PUSH_BUTTON; });
    ASSERT_TRUE(button);
    // Named by the words it shows: the title, then the body.
    const std::string body = plain(i18n::fill(i18n::t_in(lang, "pill.moved_one.body"),
                                              {{"rule", "PDFs"}, {"folder", i18n::t_in(lang, "place.documents")}}));
    EXPECT_EQ(plain(name_of(button.get())), moved + " " + body);
  }

  // The keyboard goes to the main window.
  xdotool({"search", "--sync", "--onlyvisible", "--name", "^Drawlyne$", "windowfocus", "--sync"});
  Ref later = wait_for_object("the focus in the question", [&] {
    return find(dialog.get(), [](AtspiAccessible* a) { return has_state(a, ATSPI_STATE_FOCUSED); });
  }, 60s);
  ASSERT_TRUE(later) << "nothing in the question has the focus";

  // Tab to "Not now" and press it: the focus comes back to a named control of the page.
  const std::string not_now = t("close_ask.not_now");
  std::optional<Seen> focus;
  for (int i = 0; i < 8 && name_of(later.get()) != not_now; ++i) {
    focus = press(kTab);
    ASSERT_TRUE(is_control_named(focus)) << "Tab in the question landed on " << (focus ? focus->name : "nothing");
    if (focus->name == not_now) break;
  }
  const std::string banner = t("close_ask.later");
  size_t before_later = events->seen.size();
  focus = press(kReturn);
  ASSERT_TRUE(is_control_named(focus)) << "after \"" << not_now << "\" the focus went to " << (focus ? focus->name : "nothing");
  EXPECT_NE(focus->name, not_now);
  const std::string first_control = focus->name;

  // The banner that answers "Not now" is read out: its words come as an
  // event from the banner's live region (the question's own hint says the
  // same words, outside any live region).
  {
    Watchdog dog("the banner's event", 240s);
    EXPECT_TRUE(events->wait_for(before_later, [&](const Seen& s) {
      return (s.type.starts_with("object:children-changed:add") || s.type.starts_with("object:text-changed:insert")) &&
             !s.live.empty() && s.region == "banner" && plain(s.words).find(banner) != std::string::npos;
    }, 180s)) << "no event from the banner's live region with \"" << banner << "\" after \"" << not_now << "\""
              << events->since(before_later);
  }

  // The banner's words are in the tree, inside its live region (the first
  // in the window; the status line's is at its foot). The banner hides
  // itself after a few seconds, so only the region is read again meanwhile.
  Ref region = wait_for_object("the banner's live region", [&] {
    return find(main.get(), [](AtspiAccessible* a) { return role_of(a) == ATSPI_ROLE_STATUS_BAR; });
  }, 60s);
  ASSERT_TRUE(region) << "no live region in the window";
  EXPECT_TRUE(wait_for_object("the banner's words", [&] {
    return find(region.get(), [&](AtspiAccessible* a) {
      return plain(text_of(a)).find(banner) != std::string::npos && !attribute(a, "container-live").empty();
    });
  }, 60s)) << "the banner's words \"" << banner << "\" are not in its live region";
  // The banner as it looks, for a person to see that it is unchanged.
  EXPECT_EQ(save_picture("screen-reader-not-now-" + lang), "");

  // Tab and Shift+Tab stay on the page's named controls, round its ends too.
  size_t before_back = events->seen.size();
  auto back = focus = press(kShiftTab);
  EXPECT_TRUE(is_control_named(back)) << "Shift+Tab from the first control went to " << (back ? back->name : "nothing")
                                      << events->since(before_back);
  auto again = focus = press(kTab);
  ASSERT_TRUE(is_control_named(again)) << "Tab from the last control went to " << (again ? again->name : "nothing");
  EXPECT_EQ(again->name, first_control);
  for (int i = 0; i < 3; ++i) {
    auto next = focus = press(kTab);
    EXPECT_TRUE(is_control_named(next)) << "Tab " << i << " went to " << (next ? next->name : "nothing");
  }

  // Once a screen reader has read the window, new words in the banner and
  // in the status line come as events from their live regions.
  {
    Watchdog dog("reading the whole window again", 300s);
    find(main.get(), [](AtspiAccessible*) { return false; });
  }

  // The language menu's first entry (following the system, which keeps the
  // language) answers in the banner.
  const std::string globe = t("language.globe.label");
  for (int i = 0; i < 40 && focus && focus->name != globe; ++i) focus = press(kTab);
  ASSERT_TRUE(focus && focus->name == globe) << "Tab never reached \"" << globe << "\"";
  focus = press(kDown);
  ASSERT_TRUE(focus && focus->role == ATSPI_ROLE_RADIO_MENU_ITEM) << "Down on the globe did not open its menu";
  std::string following = t("language.following_system");
  following = following.substr(0, following.find("{language}"));
  size_t before_banner = events->seen.size();
  focus = press(kReturn);
  EXPECT_TRUE(events->wait_for(before_banner, [&](const Seen& s) {
    return s.type.starts_with("object:children-changed:add") && !s.live.empty() && plain(s.words).find(following) != std::string::npos;
  })) << "no live region announced \"" << following << "…\"" << events->since(before_banner);

  // "Run all now" from the keyboard.
  const std::string run_all = t("header.run_all");
  for (int i = 0; i < 40 && focus && focus->name != run_all; ++i) focus = press(kTab);
  ASSERT_TRUE(focus && focus->name == run_all) << "Tab never reached \"" << run_all << "\"";
  const std::string ran = plain(i18n::fill(i18n::t_in(lang, "status.ran_all"), {{"summary", i18n::t_in(lang, "status.tidy")}}));
  size_t before_run = events->seen.size();
  atspi_generate_keyboard_event(kReturn, nullptr, ATSPI_KEY_SYM, nullptr);
  {
    Watchdog dog("the status line's event", 180s);
    EXPECT_TRUE(events->wait_for(before_run, [&](const Seen& s) {
      return (s.type.starts_with("object:children-changed:add") || s.type.starts_with("object:text-changed:insert")) &&
             s.live == "polite" && plain(s.words).find(ran) != std::string::npos;
    }, 120s)) << "no event from the status line with \"" << ran << "\"" << events->since(before_run) << "\nstatus bars now:"
              << [&] {
                   std::string out;
                   find(main.get(), [&](AtspiAccessible* a) {
                     if (role_of(a) == ATSPI_ROLE_STATUS_BAR) out += "\n  \"" + text_of(a) + "\" children " + std::to_string(atspi_accessible_get_child_count(a, nullptr));
                     return false;
                   });
                   return out;
                 }();
  }

  // The button is available again once the pass is done.
  Ref enabled = wait_for_object("Run all now enabled again", [&] {
    return find(main.get(), [&](AtspiAccessible* a) {
      return role_of(a) == ATSPI_ROLE_PUSH_BUTTON && name_of(a) == run_all && has_state(a, ATSPI_STATE_ENABLED);
    });
  });
  ASSERT_TRUE(enabled);
  // The focus stayed on the button acted on, all the while it worked (the
  // document and its scroll pane above it say they hold the focus too).
  std::string focused;
  Ref kept;
  {
    Watchdog dog("the focus after Run all now", 120s);
    kept = find(main.get(), [&](AtspiAccessible* a) {
      if (!has_state(a, ATSPI_STATE_FOCUSED)) return false;
      focused += "\n  " + said(a);
      return role_of(a) == ATSPI_ROLE_PUSH_BUTTON && name_of(a) == run_all;
    });
  }
  EXPECT_TRUE(kept) << "after Return on \"" << run_all << "\" the focus is on:" << focused;
}

INSTANTIATE_TEST_SUITE_P(Languages, ScreenReader, ::testing::Values("en", "ar"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// -- a window that outlives its web process -------------------------------------

/// Presses a control as assistive technology does, through its first action.
bool activate(AtspiAccessible* a) {
  AtspiAction* action = atspi_accessible_get_action_iface(a);
  if (action == nullptr) return false;
  const bool done = atspi_action_do_action(action, 0, nullptr);
  g_object_unref(action);
  return done;
}

/// The first object under `root` of the role and name.
Ref control(AtspiAccessible* root, AtspiRole role, const std::string& name) {
  return find(root, [&](AtspiAccessible* a) { return role_of(a) == role && name_of(a) == name; });
}

size_t files_in(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The page of a window whose web process ends, however it ends (a crash in
// the engine, the kernel's out-of-memory killer), comes back as a fresh start
// shows it, for a screen reader and for the keyboard, and works as before.
class AfterItsWebProcessEnds : public ScreenReader {
 protected:
  void SetUp() override {
    ScreenReader::SetUp();
    ::setenv("ATSPI_NO_CACHE", "1", 1);
    ASSERT_EQ(atspi_init(), 0);
    atspi_set_timeout(30000, 60000);
    events = std::make_unique<Events>();
    main = wait_for_object("the main window", [&] { return frame(ATSPI_ROLE_FRAME, "Drawlyne"); });
    ASSERT_TRUE(main) << "no main window on the accessible desktop";
  }

  /// Ends the one web process the program has and waits for another in its place.
  void end_web_process() {
    const std::vector<pid_t> before = testing::web_processes_of(program->pid());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(before[0], SIGKILL), 0);
    ASSERT_TRUE(testing::wait_until([&] {
      const std::vector<pid_t> now = testing::web_processes_of(program->pid());
      return now.size() == 1 && now[0] != before[0];
    }, 120s)) << "no web process came in its place";
  }

  Ref the_question() { return control(main.get(), ATSPI_ROLE_DIALOG, t("close_ask.first_title")); }

  /// Answers the first-start question: the program keeps running in the tray.
  void keep_running() {
    Ref dialog = wait_for_object("the first-start question", [&] { return the_question(); });
    ASSERT_TRUE(dialog) << outline(main.get());
    Ref keep = control(dialog.get(), ATSPI_ROLE_PUSH_BUTTON, t("close_ask.keep"));
    ASSERT_TRUE(keep && activate(keep.get()));
    ASSERT_TRUE(testing::wait_until([&] { return !the_question(); }, 60s)) << "the question stays open";
  }

  Ref selected_tab(const std::string& name) {
    return wait_for_object("the tab " + name + " selected", [&]() -> Ref {
      Ref tab = control(main.get(), ATSPI_ROLE_PAGE_TAB, name);
      return tab && has_state(tab.get(), ATSPI_STATE_SELECTED) ? std::move(tab) : nullptr;
    });
  }

  void pick_tab(const std::string& name) {
    Ref tab = wait_for_object("the tab " + name, [&] { return control(main.get(), ATSPI_ROLE_PAGE_TAB, name); });
    ASSERT_TRUE(tab) << "no tab " << name << "; the window holds:" << outline(main.get());
    ASSERT_TRUE(activate(tab.get()));
    ASSERT_TRUE(selected_tab(name)) << name << " is not shown after a click";
  }

  /// Whether the program said, on standard error, that the window's page stopped.
  bool said_stopped(const std::string& window) {
    return read_file(dir / "logs" / "program.err").find("drawlyne: the page of the " + window + " window stopped (") !=
           std::string::npos;
  }

  Ref main;
};

TEST_P(AfterItsWebProcessEnds, TheMainWindowAndTheNoticeComeBackAndWork) {
  // The first-start question, then the page's end: the question is back,
  // and the keyboard reaches it.
  ASSERT_TRUE(wait_for_object("the first-start question", [&] { return the_question(); })) << outline(main.get());
  ASSERT_NO_FATAL_FAILURE(end_web_process());
  Ref dialog = wait_for_object("the question in the page loaded again", [&] { return the_question(); });
  ASSERT_TRUE(dialog) << "the question is not back; the window holds:" << outline(main.get());
  xdotool({"search", "--sync", "--onlyvisible", "--name", "^Drawlyne$", "windowfocus", "--sync"});
  ASSERT_TRUE(wait_for_object("the focus in the question", [&] {
    return find(dialog.get(), [](AtspiAccessible* a) { return has_state(a, ATSPI_STATE_FOCUSED); });
  }, 60s)) << "nothing in the question has the focus";
  std::optional<Seen> focus = press(kTab);
  EXPECT_TRUE(is_control_named(focus)) << "Tab in the question landed on " << (focus ? focus->name : "nothing");

  // Answered, then a tab picked, then the page's end again: a fresh start's
  // tab, and a tab picked afterwards is shown.
  ASSERT_NO_FATAL_FAILURE(keep_running());
  ASSERT_NO_FATAL_FAILURE(pick_tab(t("tabs.settings")));
  ASSERT_NO_FATAL_FAILURE(end_web_process());
  EXPECT_TRUE(selected_tab(t("tabs.recipes"))) << "not as a fresh start: " << outline(main.get());
  EXPECT_FALSE(the_question()) << "the answered question is asked again";
  ASSERT_NO_FATAL_FAILURE(pick_tab(t("tabs.activity")));
  EXPECT_TRUE(said_stopped("main"));
  EXPECT_EQ(save_picture("window-after-its-web-process-ended-" + lang), "");

  // The notice, while it shows: the main window in the tray (its page let
  // go), a file filed. It hides itself after a few seconds: should it hide
  // before its page is back, another file brings another.
  testing::Display display;
  ASSERT_TRUE(display.ok());
  const ::Window window = display.find("Drawlyne");
  ASSERT_NE(window, 0u);
  display.request_close(window);
  ASSERT_TRUE(testing::wait_until([&] {
    return !display.viewable(window) && testing::web_processes_of(program->pid()).empty();
  }, 120s)) << "not in the tray";
  bool back = false;
  for (int n = 0; n < 5 && !back; ++n) {
    const std::string name = "report-" + std::to_string(n) + ".pdf";
    const std::string moved = plain(i18n::fill(i18n::t_in(lang, "pill.moved_one.title"), {{"name", name}}));
    auto words = [&]() -> Ref {
      Ref pill = frame(ATSPI_ROLE_NOTIFICATION, t("pill.window_title"));
      if (!pill || !has_state(pill.get(), ATSPI_STATE_SHOWING)) return nullptr;
      return find(pill.get(), [&](AtspiAccessible* a) { return plain(name_of(a)).starts_with(moved); });
    };
    write_file(home / "Downloads" / name, "%PDF-1.4\n");
    ASSERT_TRUE(wait_for_object("the notice of " + name, words)) << "no notice of " << name;
    ASSERT_NO_FATAL_FAILURE(end_web_process());
    back = wait_for_object("the notice of " + name + " loaded again", words, 20s) != nullptr;
  }
  EXPECT_TRUE(back) << "the notice's page did not come back with its words";
  EXPECT_TRUE(said_stopped("notice"));
  EXPECT_TRUE(program->running());
}

// A pass under way when the page that asked for it ends goes on to its end:
// every file and every logbook line is there, and the answer, with nobody
// left to take it, harms nothing.
TEST_P(AfterItsWebProcessEnds, APassUnderWayLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(keep_running());
  // Documents on another file system: each file is copied, its record of the
  // move kept meanwhile, so the pass takes a while.
  testing::ShmDir elsewhere;
  if (!elsewhere.apart_from(home)) GTEST_SKIP() << "no other file system to move to";
  fs::remove(home / "Documents");
  fs::create_directory_symlink(elsewhere.path(), home / "Documents");
  constexpr size_t kFiles = 2000;
  const std::string body = "%PDF-1.4\n" + std::string(16 * 1024, 'x');
  for (size_t i = 0; i < kFiles; ++i) write_file(home / "Downloads" / ("doc-" + std::to_string(i) + ".pdf"), body);
  const std::string run_all = t("header.run_all");
  Ref button = wait_for_object("Run all now", [&] { return control(main.get(), ATSPI_ROLE_PUSH_BUTTON, run_all); });
  ASSERT_TRUE(button && activate(button.get()));
  ASSERT_TRUE(testing::wait_until([&] { return files_in(home / "Documents") > 0; }, 120s)) << "no pass began";
  ASSERT_NO_FATAL_FAILURE(end_web_process());
  ASSERT_GT(files_in(home / "Downloads"), 0u) << "the pass ended before the page did";
  const fs::path log = dir / "data" / "undo-log.jsonl";
  EXPECT_TRUE(testing::wait_until([&] {
    return files_in(home / "Downloads") == 0 && undo::read_log(log).size() == kFiles;
  }, 300s)) << files_in(home / "Downloads") << " files left, " << undo::read_log(log).size() << " logged";
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string name = "doc-" + std::to_string(i) + ".pdf";
    ASSERT_EQ(read_file(home / "Documents" / name), body) << name;
  }
  EXPECT_TRUE(wait_for_object("Run all now on the page loaded again", [&]() -> Ref {
    Ref b = control(main.get(), ATSPI_ROLE_PUSH_BUTTON, run_all);
    return b && has_state(b.get(), ATSPI_STATE_ENABLED) ? std::move(b) : nullptr;
  }));
  ASSERT_NO_FATAL_FAILURE(pick_tab(t("tabs.activity")));
  EXPECT_TRUE(said_stopped("main"));
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(Languages, AfterItsWebProcessEnds, ::testing::Values("en", "ar"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });


}  // namespace
}  // namespace drawlyne
