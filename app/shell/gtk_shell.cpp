#include "app/shell/gtk_shell.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "app/src/announce.h"
#include "app/src/appcore.h"
#include "app/src/context.h"
#include "app/src/i18n.h"
#include "app/src/reveal.h"
#include "app/src/tray.h"
#include "app/src/watcher.h"
#include "rules/jsonio.h"

namespace drawlyne::gtkshell {

namespace {

// Asked of the main page before it is let go: whether it must be kept (it
// holds input that only it has) and its view, as text, for the page built
// again; null from a page that never came up.
constexpr const char* kLeaving = "window.__drawlyne_view?.leave() ?? null";
// A hidden window keeps its page this long: what the page was doing as it was
// hidden (answering the command that hid it) ends first.
constexpr guint kLetGoDelayMs = 1000;
// A page that does not finish loading still gets its window after this long.
constexpr guint kRevealLimitMs = 3000;
// Memory returns to the system a little after a page is built or let go, once
// the work around it has ended.
constexpr guint kTrimDelaySeconds = 2;
// A page whose web process keeps ending (a fault the engine meets in it
// every time, a driver that crashes it) is not loaded again in a loop: the
// third end within a minute leaves the window without a page until the user
// shows it again, and that show starts the count afresh.
constexpr size_t kStopsBeforeGivingUp = 3;
constexpr gint64 kStopsWindowUs = 60 * G_USEC_PER_SEC;

// Much of what the program maps of its libraries (the web engine's, the
// graphics driver's) is code and data that ran once, at start or while a page
// was built, and will not run again soon. Asks the kernel to take back those
// pages that are ours alone; a page touched later comes back from the page
// cache. Writable and anonymous memory is left alone.
void release_unused_library_pages() {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    int path_at = 0;
    if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &path_at) < 3) continue;
    if (line[path_at] != '/' || perms[1] == 'w') continue;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
  std::fclose(maps);
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__drawlyne_bridge && window.__drawlyne_bridge.__emit(" +
         jsonio::compact(jsonio::Value(std::string(event))) + ", " + std::string(payload_json) + ");";
}

// Names one build of one window's page for a callback that comes later.
struct PageRef {
  std::weak_ptr<GtkShell> shell;
  std::string label;
  uint64_t build;
};

}  // namespace

struct GtkShell::DialogRequest {
  GtkFileChooserAction action;
  std::string title;
  std::optional<std::filesystem::path> start;
  std::string default_name;
  std::optional<FileFilter> filter;
};


GtkShell::GtkShell(GtkApplication* app, bool automation)
    : app_(app), automation_(automation), web_context_(new_page_context()) {
  startup::connect_login_roads();
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(context::kProductName).c_str());
                       webkit_application_info_set_version(info, 1, 0, 8);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // WebDriver asks for a browsing context: ours is the main page.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) -> WebKitWebView* {
                                          auto* shell = static_cast<GtkShell*>(me);
                                          return shell->page_view(kMainWindow);
                                        }),
                                        self);
                     }),
                     this);
  }
}

GtkShell::~GtkShell() { alive_ = false; }

WebKitWebView* GtkShell::new_view(bool automation) {
  if (web_context_ == nullptr) web_context_ = new_page_context();
  set_page_language(web_context_, i18n::interface_language());
  return new_page_view(web_context_, automation, [this](std::string cmd, std::string args, Reply reply) {
    on_message(std::move(cmd), std::move(args), std::move(reply));
  });
}

void GtkShell::create_main_window() {
  GtkWidget* w = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(w), std::string(context::kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w), context::kMainWidth, context::kMainHeight);
  Window main;
  main.window = GTK_WINDOW(w);
  main.page = std::string(context::kMainPage);
  main.automation = automation_;
  // The minimum is the page's: the window around it adds nothing.
  main.min_width = context::kMainMinWidth;
  main.min_height = context::kMainMinHeight;
  windows_[std::string(kMainWindow)] = std::move(main);
  build_page(std::string(kMainWindow));

  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* shell = static_cast<GtkShell*>(self);
                     const bool page = shell->page_view(kMainWindow) != nullptr;
                     return startup::handle_main_close(*shell, shell->core().get(), page) ? TRUE : FALSE;
                   }),
                   this);
  // The user chose to close rather than keep the program in the tray: with
  // the main window gone nothing could bring it back, so the program ends.
  g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     if (Window* main = shell->find(kMainWindow); main != nullptr && main->reveal_timer != 0) {
                       g_source_remove(main->reveal_timer);
                     }
                     shell->windows_.erase(std::string(kMainWindow));
                     shell->quit();
                   }),
                   this);
  gtk_widget_show_all(w);
}

GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void GtkShell::build_page(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr || w->view != nullptr) return;
  WebKitWebView* view = new_view(w->automation);
  gtk_widget_set_size_request(GTK_WIDGET(view), w->min_width, w->min_height);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  w->view = view;
  load_page(label);
}

void GtkShell::load_page(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr || w->view == nullptr) return;
  for (gulong* handler : {&w->load_handler, &w->stop_handler}) {
    if (*handler != 0) g_signal_handler_disconnect(w->view, std::exchange(*handler, 0));
  }
  w->ready = false;
  const uint64_t build = ++w->build;
  auto free_ref = [](gpointer p, GClosure*) { delete static_cast<PageRef*>(p); };
  w->load_handler = g_signal_connect_data(
      w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
        auto* ref = static_cast<PageRef*>(p);
        if (event != WEBKIT_LOAD_FINISHED) return;
        if (auto shell = ref->shell.lock()) shell->page_ready(ref->label, ref->build);
      }),
      new PageRef{weak_from_this(), label, build}, free_ref, G_CONNECT_DEFAULT);
  w->stop_handler = g_signal_connect_data(
      w->view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
        auto* ref = static_cast<PageRef*>(p);
        if (auto shell = ref->shell.lock()) shell->page_stopped(ref->label, ref->build, reason);
      }),
      new PageRef{weak_from_this(), label, build}, free_ref, G_CONNECT_DEFAULT);
  webkit_web_view_load_uri(w->view, page_uri(w->page).c_str());
}

void GtkShell::page_stopped(const std::string& label, uint64_t build, WebKitWebProcessTerminationReason reason) {
  Window* w = find(label);
  if (w == nullptr || w->view == nullptr || w->build != build) return;
  // Only the program itself ends a web process on purpose, and it never does
  // so without letting go of the page first.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  std::erase_if(w->stops, [&](gint64 at) { return now - at >= kStopsWindowUs; });
  w->stops.push_back(now);
  const bool shown = w->shown();
  const bool again = shown && w->stops.size() < kStopsBeforeGivingUp;
  // Events wait for the page loaded again; whatever the lost page had asked
  // for and still waits on is no longer its.
  w->ready = false;
  const uint64_t stopped = ++w->build;

  std::string line = "drawlyne: the page of the " + std::string(label == kMainWindow ? "main" : "notice") +
                     " window stopped (" +
                     (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "its web process went over its memory limit"
                                                                         : "its web process crashed or was killed") +
                     ")";
  if (again) {
    line += "; it is loaded again";
  } else if (shown) {
    line += ", " + std::to_string(w->stops.size()) +
            " times within a minute, so it is built again only when the window is shown again";
  } else {
    line += " while its window was hidden; it is built again when the window is shown";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // Not inside the view's own signal.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* ref = static_cast<std::pair<PageRef, bool>*>(p);
        if (auto shell = ref->first.shell.lock()) shell->after_stop(ref->first.label, ref->first.build, ref->second);
        return G_SOURCE_REMOVE;
      },
      new std::pair<PageRef, bool>{PageRef{weak_from_this(), label, stopped}, again},
      [](gpointer p) { delete static_cast<std::pair<PageRef, bool>*>(p); });
}

void GtkShell::after_stop(const std::string& label, uint64_t build, bool load_again) {
  Window* w = find(label);
  if (w == nullptr || w->view == nullptr || w->build != build) return;
  // A show since the stop (the user asking for the window) started the count
  // afresh, so the page is loaded again after all.
  if (load_again || (w->shown() && w->stops.empty())) {
    load_page(label);
  } else {
    drop_page(*w);
  }
}

void GtkShell::page_ready(const std::string& label, uint64_t build) {
  Window* w = find(label);
  if (w == nullptr || w->build != build || w->ready) return;
  w->ready = true;
  // The page comes back as the user left it, then hears what was sent
  // meanwhile, in order; the window shows once it has. A page's listeners
  // are in place once its modules have run, which the load finishing in the
  // view does not wait for, and its load event does.
  std::string script = "if (document.readyState !== 'complete') "
                       "await new Promise((done) => addEventListener('load', done, {once: true}));";
  if (!w->view_state.empty()) {
    script += "try { await window.__drawlyne_view?.restore(" + jsonio::compact(jsonio::Value(w->view_state)) +
              "); } catch {}";
  }
  for (auto& [event, text] : w->held) script += text;
  w->held.clear();
  webkit_web_view_call_async_javascript_function(
      w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        std::unique_ptr<PageRef> ref(static_cast<PageRef*>(p));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value != nullptr) g_object_unref(value);
        auto shell = ref->shell.lock();
        Window* w = shell ? shell->find(ref->label) : nullptr;
        if (w == nullptr || w->build != ref->build) return;
        w->view_state.clear();
        shell->reveal_now(*w);
        shell->trim_later();
      },
      new PageRef{weak_from_this(), label, build});
}

void GtkShell::reveal_now(Window& w) {
  if (w.reveal_timer != 0) {
    g_source_remove(w.reveal_timer);
    w.reveal_timer = 0;
  }
  switch (std::exchange(w.reveal, Reveal::none)) {
    case Reveal::none:
      break;
    case Reveal::show:
      gtk_widget_show(GTK_WIDGET(w.window));
      break;
    case Reveal::present:
      gtk_widget_show(GTK_WIDGET(w.window));
      gtk_window_deiconify(w.window);
      gtk_window_present(w.window);
      break;
  }
}

void GtkShell::reveal(std::string_view label, Reveal how) {
  Window* w = find(label);
  if (w == nullptr) return;
  if (how > w->reveal) w->reveal = how;
  if (w->view != nullptr && w->ready) {
    reveal_now(*w);
    return;
  }
  build_page(std::string(label));
  if (w->reveal_timer == 0) {
    w->reveal_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kRevealLimitMs,
        [](gpointer p) -> gboolean {
          auto* ref = static_cast<PageRef*>(p);
          auto shell = ref->shell.lock();
          if (Window* w = shell ? shell->find(ref->label) : nullptr) {
            w->reveal_timer = 0;
            shell->reveal_now(*w);
          }
          return G_SOURCE_REMOVE;
        },
        new PageRef{weak_from_this(), std::string(label), 0}, [](gpointer p) { delete static_cast<PageRef*>(p); });
  }
}

void GtkShell::let_go_of_page(const std::string& label) {
  Window* w = find(label);
  if (w == nullptr || w->view == nullptr) return;
  auto* ref = new PageRef{weak_from_this(), label, w->build};
  // A page is never destroyed inside its own message (a page may ask to be
  // hidden): the main page is asked for its view first, any other page is
  // let go on a later turn.
  if (label == kMainWindow && w->ready) {
    webkit_web_view_evaluate_javascript(
        w->view, kLeaving, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer p) {
          std::unique_ptr<PageRef> ref(static_cast<PageRef*>(p));
          bool keep = false;
          std::string view_state;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
            if (jsc_value_is_object(value)) {
              JSCValue* kept = jsc_value_object_get_property(value, "keep");
              keep = jsc_value_to_boolean(kept);
              g_object_unref(kept);
              JSCValue* text = jsc_value_object_get_property(value, "view");
              if (jsc_value_is_string(text)) {
                char* s = jsc_value_to_string(text);
                view_state = s;
                g_free(s);
              }
              g_object_unref(text);
            }
            g_object_unref(value);
          }
          // Input only that page holds stays with it until the window is
          // shown and hidden again.
          if (keep) return;
          if (auto shell = ref->shell.lock()) shell->drop_hidden_page(ref->label, ref->build, std::move(view_state));
        },
        ref);
  } else {
    g_idle_add(
        [](gpointer p) -> gboolean {
          std::unique_ptr<PageRef> ref(static_cast<PageRef*>(p));
          if (auto shell = ref->shell.lock()) shell->drop_hidden_page(ref->label, ref->build, {});
          return G_SOURCE_REMOVE;
        },
        ref);
  }
}

void GtkShell::drop_hidden_page(const std::string& label, uint64_t build, std::string view_state) {
  Window* w = find(label);
  if (w == nullptr || w->view == nullptr || w->build != build) return;
  // Shown again meanwhile, or on its way to be.
  if (w->shown()) return;
  if (!view_state.empty()) w->view_state = std::move(view_state);
  drop_page(*w);
}

void GtkShell::drop_page(Window& w) {
  gtk_widget_destroy(GTK_WIDGET(w.view));
  w.view = nullptr;
  w.load_handler = 0;
  w.stop_handler = 0;
  w.ready = false;
  ++w.build;
  // With no page left, the context goes too, and with it WebKit's network
  // process; the next page makes a new one. A WebDriver session lives in the
  // context, so under automation it stays.
  if (!automation_ && std::none_of(windows_.begin(), windows_.end(), [](const auto& e) { return e.second.view; })) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
  trim_later();
}

void GtkShell::trim_later() {
  if (trim_timer_ != 0) g_source_remove(trim_timer_);
  trim_timer_ = g_timeout_add_seconds(
      kTrimDelaySeconds,
      [](gpointer p) -> gboolean {
        static_cast<GtkShell*>(p)->trim_timer_ = 0;
        malloc_trim(0);
        release_unused_library_pages();
        return G_SOURCE_REMOVE;
      },
      this);
}

Status GtkShell::setup() {
  if (startup::probe_requested()) {
    std::string line = startup::sandbox_probe();
    std::fwrite(line.data(), 1, line.size(), stderr);
    exit(0);
    return ok_status();
  }
  auto running = startup::setup_app(shared_from_this(), [this](std::shared_ptr<AppCore> core) {
    std::lock_guard hold(core_mu_);
    running_.core = std::move(core);
  });
  if (!running) return fail(running.error());
  running_.watcher = std::move(running->watcher);

  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  if (bus == nullptr) return ok_status();  // no session bus: said once at start, and no tray host either
  auto tray = TrayIcon::build(bus, {[this] { tray::show_main(*this); },
                                    [this](const std::string& id) { tray::on_item(id, *this, core(), &worker_); }});
  if (!tray) return fail(tray.error());
  tray_ = std::move(*tray);
  return ok_status();
}

std::shared_ptr<AppCore> GtkShell::core() {
  std::lock_guard hold(core_mu_);
  return running_.core;
}

void GtkShell::on_message(std::string cmd, std::string args, Reply reply) {
  if (cmd == "plugin:dialog|open") {
    pick_folder_for_page(args, std::move(reply));
    return;
  }
  commands::Env env{shared_from_this(), [this] { return core(); }, &runner_, &worker_};
  bool handled = commands::dispatch_command(cmd, args, env, [reply](commands::Answer a) {
    reply(a.ok ? reply_value(a.text) : reply_error(a.text));
  });
  if (!handled) reply(reply_error("command " + cmd + " not found"));
}

void GtkShell::pick_folder_for_page(const std::string& args, Reply reply) {
  auto parsed = jsonio::parse(args);
  if (!parsed || !parsed->is_object()) {
    reply(reply_error("the folder picker takes an object of options"));
    return;
  }
  const jsonio::Value& o = *parsed;
  if (!o.contains("directory") || o["directory"] != true) {
    reply(reply_error("the pages may only pick folders"));
    return;
  }
  std::string title = o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : "";
  std::optional<std::filesystem::path> start;
  if (o.contains("defaultPath") && o["defaultPath"].is_string()) start = o["defaultPath"].get<std::string>();
  auto self = shared_from_this();
  runner_.spawn([self, title, start, reply] {
    auto chosen = self->pick_folder(title, start);
    self->run_on_main([chosen, reply] {
      if (!chosen) {
        reply(reply_error(chosen.error()));
      } else if (!chosen->has_value()) {
        reply(reply_value("null"));
      } else {
        reply(reply_value(jsonio::compact(jsonio::Value(chosen->value().string()))));
      }
    });
  });
}

bool GtkShell::run_on_main(std::function<void()> work) {
  if (!alive_) return false;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  return true;
}

GtkWindow* GtkShell::window(std::string_view label) {
  Window* w = find(label);
  return w == nullptr ? nullptr : w->window;
}

WebKitWebView* GtkShell::page_view(std::string_view label) {
  Window* w = find(label);
  return w == nullptr ? nullptr : w->view;
}

bool GtkShell::window_exists(std::string_view label) { return window(label) != nullptr; }

bool GtkShell::window_visible_and_focused(std::string_view label) {
  GtkWindow* w = window(label);
  return w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_is_active(w);
}

void GtkShell::show_window(std::string_view label) {
  // Every road by which the user asks for a window (the tray, a second
  // launch, the notice's "open") comes here: the page built again, or the
  // one still working, starts its count of ends afresh. The notice, which
  // the program shows by itself at every notice, does not come here: a page
  // that ends on what notices carry would be loaded again at their pace.
  if (Window* w = find(label)) w->stops.clear();
  reveal(label, Reveal::present);
}

void GtkShell::hide_window(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return;
  w->reveal = Reveal::none;
  if (w->reveal_timer != 0) {
    g_source_remove(w->reveal_timer);
    w->reveal_timer = 0;
  }
  gtk_widget_hide(GTK_WIDGET(w->window));
  if (w->view == nullptr) return;
  // A hidden page costs a web process of its own; the page is built again
  // when the window is shown.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kLetGoDelayMs,
      [](gpointer p) -> gboolean {
        auto* ref = static_cast<PageRef*>(p);
        auto shell = ref->shell.lock();
        Window* w = shell ? shell->find(ref->label) : nullptr;
        if (w != nullptr && w->build == ref->build && !gtk_widget_get_visible(GTK_WIDGET(w->window))) {
          shell->let_go_of_page(ref->label);
        }
        return G_SOURCE_REMOVE;
      },
      new PageRef{weak_from_this(), std::string(label), w->build}, [](gpointer p) { delete static_cast<PageRef*>(p); });
}

bool GtkShell::show_pill() {
  GtkWindow* w = window(kPillWindow);
  if (w == nullptr) {
    w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_application_add_window(app_, w);
    gtk_window_set_title(w, i18n::t(context::kPillTitleKey).c_str());
    // A notice that comes by itself: assistive technology announces a
    // window of this role as it appears, where a plain frame says nothing.
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(w)), ATK_ROLE_NOTIFICATION);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_deletable(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    // The user cannot close it: it is only shown and hidden.
    g_signal_connect(w, "delete-event", G_CALLBACK(gtk_true), nullptr);
    Window pill;
    pill.window = w;
    pill.page = std::string(context::kPillPage);
    pill.min_width = announce::kPillWidth;
    pill.min_height = announce::kPillHeight;
    // Under WebDriver the notice's page may be driven too.
    pill.automation = automation_;
    windows_[std::string(kPillWindow)] = std::move(pill);
  }
  gtk_window_resize(w, announce::kPillWidth, announce::kPillHeight);
  GdkDisplay* display = gdk_display_get_default();
  if (GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr) {
    // The work area, so that a panel at the bottom never covers the pill.
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    auto [x, y] = announce::pill_origin(Rect{area.x, area.y, area.width, area.height});
    gtk_window_move(w, x, y);
  }
  reveal(kPillWindow, Reveal::show);
  return true;
}

void GtkShell::emit(std::string_view event, std::string_view payload_json) {
  std::string script = event_script(event, payload_json);
  for (auto& [label, w] : windows_) {
    if (w.view == nullptr || !w.ready) {
      // Held for the page being built, or for the one built when the window
      // shows again. Each event is held once, its latest: a page that loads
      // asks for the state anyway, so only the order of different events
      // and the last of each matter.
      std::erase_if(w.held, [&](const auto& e) { return e.first == event; });
      w.held.emplace_back(std::string(event), script);
      continue;
    }
    const char* uri = webkit_web_view_get_uri(w.view);
    if (uri == nullptr || !is_own_page(uri)) continue;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkShell::refresh_tray() {
  if (tray_) tray_->refresh();
  if (GtkWindow* pill = window(kPillWindow)) gtk_window_set_title(pill, i18n::t(context::kPillTitleKey).c_str());
  if (web_context_ != nullptr) set_page_language(web_context_, i18n::interface_language());
}

void GtkShell::exit(int status) {
  alive_ = false;
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void GtkShell::quit() {
  if (auto c = core()) {
    c->quit();
  } else {
    exit(0);
  }
}

Status GtkShell::reveal(const std::filesystem::path& file) { return reveal::show_item(file); }

Status GtkShell::open_uri(std::string_view uri) { return reveal::open_default(std::string(uri)); }

Result<Chosen> GtkShell::run_dialog(DialogRequest request) {
  if (std::this_thread::get_id() == main_thread_) {
    return fail("a dialog was asked for on the main thread, which would wait for itself");
  }
  struct Pending {
    std::promise<Result<Chosen>> answer;
  };
  auto pending = std::make_shared<Pending>();
  auto future = pending->answer.get_future();
  bool handed = run_on_main([this, request, pending] {
    GtkWindow* parent = window(kMainWindow);
    if (parent != nullptr && !gtk_widget_get_visible(GTK_WIDGET(parent))) parent = nullptr;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(request.title.c_str(), parent, request.action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (request.start) gtk_file_chooser_set_current_folder(chooser, request.start->c_str());
    if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
    if (request.filter) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter->name.c_str());
      for (const auto& ext : request.filter->extensions) {
        std::string upper = ext;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        if (upper != ext) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
          auto* waiting = static_cast<std::shared_ptr<Pending>*>(p);
          Result<Chosen> answer = Chosen{};
          if (response == GTK_RESPONSE_ACCEPT) {
            GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
            char* path = file ? g_file_get_path(file) : nullptr;
            if (path != nullptr) {
              answer = Chosen{std::filesystem::path(path)};
            } else {
              answer = fail("the chosen item is not on this computer's file system");
            }
            g_free(path);
            if (file) g_object_unref(file);
          }
          (*waiting)->answer.set_value(std::move(answer));
          g_object_unref(dialog);
        }),
        new std::shared_ptr<Pending>(pending),
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(p); }, G_CONNECT_DEFAULT);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  });
  if (!handed) return fail("the window shell has ended");
  return future.get();
}

Result<Chosen> GtkShell::pick_folder(std::string_view title, const std::optional<std::filesystem::path>& start) {
  return run_dialog({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::string(title), start, {}, std::nullopt});
}

Result<Chosen> GtkShell::save_file(std::string_view title, std::string_view default_name, const FileFilter& filter) {
  return run_dialog({GTK_FILE_CHOOSER_ACTION_SAVE, std::string(title), std::nullopt, std::string(default_name), filter});
}

Result<Chosen> GtkShell::open_file(std::string_view title, const FileFilter& filter) {
  return run_dialog({GTK_FILE_CHOOSER_ACTION_OPEN, std::string(title), std::nullopt, {}, filter});
}

}  // namespace drawlyne::gtkshell
