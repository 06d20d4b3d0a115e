#include "app/shell/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/shell/gtk_shell.h"
#include "app/src/assets.h"
#include "app/src/context.h"
#include "app/src/instance.h"
#include "app/src/startup.h"
#include "app/src/tray.h"

namespace drawlyne::gtkshell {
namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "drawlyne: %s\n", text.c_str());
  std::fflush(stderr);
  ::_exit(101);
}

// Everything the shell takes from the compiled-in context must be there.
Status check_context() {
  if (context::default_icon().size() != static_cast<size_t>(context::kIconSize * context::kIconSize * 4)) {
    return fail("the default window icon is missing");
  }
  for (std::string_view page : {context::kMainPage, context::kPillPage}) {
    if (!assets::find(page)) return fail("the page " + std::string(page) + " is missing");
  }
  if (assets::bridge_script().empty()) return fail("the page bridge script is missing");
  return ok_status();
}

// The context is built on a thread of its own with a stack of 8 MiB.
void build_context() {
  struct Job {
    Status result = ok_status();
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = check_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal("cannot start the thread that builds the application context: " + os_error(err));
  pthread_join(thread, nullptr);
  if (!job.result) fatal("the application context failed during creation: " + job.result.error());
}

void set_default_icon() {
  auto rgba = context::default_icon();
  GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, context::kIconSize,
                                              context::kIconSize, context::kIconSize * 4);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  g_bytes_unref(bytes);
}

// DRAWLYNE_STALL_PROBE set: how long the main loop went without turning, for
// the benchmarks. A tick every 5 ms ahead of all other work measures the gap
// since the one before; once a second (or every DRAWLYNE_STALL_PROBE_MS, at
// least 10) the longest gap of that time goes to standard error, with the
// monotonic clock's reading in milliseconds. (No signal asks for it:
// JavaScriptCore takes SIGUSR1.)
void start_stall_probe() {
  if (std::getenv("DRAWLYNE_STALL_PROBE") == nullptr) return;
  struct Probe {
    gint64 last = g_get_monotonic_time();
    gint64 since = last;
    gint64 longest = 0;
    gint64 period = G_USEC_PER_SEC;
  };
  static Probe probe;
  if (const char* ms = std::getenv("DRAWLYNE_STALL_PROBE_MS")) probe.period = std::max(10L, std::atol(ms)) * 1000;
  g_timeout_add_full(
      G_PRIORITY_HIGH, 5,
      [](gpointer) -> gboolean {
        gint64 now = g_get_monotonic_time();
        probe.longest = std::max(probe.longest, now - probe.last);
        probe.last = now;
        if (now - probe.since >= probe.period) {
          std::fprintf(stderr, "[stall-probe] %.1f ms at %.1f\n", static_cast<double>(probe.longest) / 1000.0,
                       static_cast<double>(now) / 1000.0);
          std::fflush(stderr);
          probe.since = now;
          probe.longest = 0;
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
}

struct App {
  // First, so it is let go last: the data folder stays this copy's until
  // everything else has ended.
  std::optional<instance::Lock> data_folder;
  bool automation = false;
  bool refused = false;
  // Why there is no session bus; said only once this copy holds its data
  // folder, since a copy that leaves does not run on its own.
  std::optional<std::string> no_bus;
  std::shared_ptr<GtkShell> shell;
};

// A line about the data folder's lock, on standard error. It may hold a path
// from the environment and words from the lock file: neither gets to act on
// the terminal.
void say_of_data_folder(const std::string& line) {
  std::fprintf(stderr, "drawlyne: %s\n", instance::printable(line).c_str());
  std::fflush(stderr);
}

// The session bus keeps one copy per session; the data folder's lock keeps
// one per folder, whatever bus, pid namespace or computer another copy runs
// on. False when another copy holds the folder, or when something in the
// folder's way keeps any lock from guarding it: this one has said so and must
// leave without touching it. Probe mode touches no data folder and takes no
// lock; without a data folder, setup says why.
bool hold_data_folder(App& a) {
  if (startup::probe_requested()) return true;
  const auto dir = startup::data_dir();
  if (!dir) return true;
  auto taken = instance::take(*dir);
  if (!taken) {
    say_of_data_folder(taken.error() + ", so nothing keeps a second copy from using the data folder at the same time");
    return true;
  }
  if (const auto* owner = std::get_if<instance::Owner>(&*taken)) {
    say_of_data_folder(instance::refusal(*dir, *owner, instance::self()));
    return false;
  }
  if (const auto* unguarded = std::get_if<instance::Unguarded>(&*taken)) {
    say_of_data_folder(unguarded->why + "; this copy leaves without touching the data folder");
    return false;
  }
  a.data_folder.emplace(std::get<instance::Lock>(std::move(*taken)));
  if (!a.data_folder->note().empty()) say_of_data_folder(a.data_folder->note());
  return true;
}

void on_activate(GtkApplication* app, gpointer data) {
  auto* a = static_cast<App*>(data);
  if (a->shell) {
    // A second launch was handed over: its arguments mean nothing here.
    tray::show_main(*a->shell);
    return;
  }
  if (a->refused) return;
  // Before anything reads or writes the data folder: the shell, the
  // application object, the recovery of moves in flight, the logbook.
  if (!hold_data_folder(*a)) {
    a->refused = true;
    g_application_quit(G_APPLICATION(app));
    return;
  }
  if (a->no_bus) {
    std::fprintf(stderr,
                 "drawlyne: no session bus (%s), so this copy runs on its own: a second launch will not find it, "
                 "and there is no tray icon\n",
                 a->no_bus->c_str());
  }
  set_default_icon();
  start_stall_probe();
  a->shell = std::make_shared<GtkShell>(app, a->automation);
  a->shell->create_main_window();
  Status done = a->shell->setup();
  if (!done) fatal("Failed to setup app: " + done.error());
}

// A logout or a shutdown (SIGTERM), Ctrl+C (SIGINT) and a closed terminal
// (SIGHUP) end the program the way Quit does: the pass under way stops at its
// next file with every move it made logged, the windows and the tray go, and
// the program ends with status 0. Quitting waits for the pass off the main
// thread, so the loop keeps turning meanwhile; a second such signal ends the
// program at once, and the next start puts the logbook right (the journal of
// the pass holds every move it made).
struct EndSignal {
  App* app;
  int number;
};

gboolean on_end_signal(gpointer data) {
  const auto* signal = static_cast<const EndSignal*>(data);
  static bool ending = false;
  if (ending) {
    ::signal(signal->number, SIG_DFL);
    ::raise(signal->number);
    return G_SOURCE_REMOVE;
  }
  ending = true;
  std::shared_ptr<GtkShell> shell = signal->app->shell;
  if (!shell) {
    // Nothing has started that could be cut in half.
    std::fflush(stderr);
    ::_exit(0);
  }
  std::thread([shell] { shell->quit(); }).detach();
  return G_SOURCE_CONTINUE;
}

void end_on_signals(App& a) {
  static std::array<EndSignal, 3> signals{{{&a, SIGTERM}, {&a, SIGINT}, {&a, SIGHUP}}};
  for (EndSignal& s : signals) g_unix_signal_add(s.number, on_end_signal, &s);
}

}  // namespace

int run(int argc, char** argv) {
  App a;
  for (int i = 1; i < argc; ++i) a.automation = a.automation || std::strcmp(argv[i], "--automation") == 0;
  build_context();

  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  GError* error = nullptr;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    g_object_unref(bus);
  } else {
    a.no_bus = error->message;
    g_error_free(error);
    flags = G_APPLICATION_NON_UNIQUE;
  }
  g_set_application_name(std::string(context::kProductName).c_str());
  GtkApplication* app = gtk_application_new(std::string(context::kBundleId).c_str(), flags);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &a);
  end_on_signals(a);
  // Our own options are read above; GApplication sees none of them.
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  if (a.refused) {
    g_object_unref(app);
    return 1;
  }
  if (status != 0) fatal("an error occurred while running the application (status " + std::to_string(status) + ")");
  g_object_unref(app);
  return 0;
}

}  // namespace drawlyne::gtkshell
