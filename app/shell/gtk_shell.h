#pragma once
// The desktop shell on GTK3 and WebKitGTK: the two windows and their pages,
// events to the pages, work handed to the main thread, the tray icon, the
// file dialogs, the file manager and the default handler for addresses.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/pages.h"
#include "app/shell/tray_icon.h"
#include "app/src/commands.h"
#include "app/src/shell.h"
#include "app/src/startup.h"

namespace drawlyne::gtkshell {

class GtkShell : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  /// Made on the main thread. `automation`: the main page and the notice may be driven by WebDriver.
  GtkShell(GtkApplication* app, bool automation);
  ~GtkShell() override;

  /// Creates the main window from the context, shown.
  void create_main_window();
  /// The setup step: probe mode, or the application object, the watcher's
  /// first pass and the tray icon. An error stops start-up.
  Status setup();
  /// Handles one message of a page (the bridge's transport).
  void on_message(std::string cmd, std::string args, Reply reply);
  /// The registered application object, or null before setup registered it.
  std::shared_ptr<AppCore> core();
  /// Ends the program as Quit does (`AppCore::quit`), or at once before the
  /// application object exists. Waits for work in flight: callable from any
  /// thread.
  void quit();
  /// A window and its page by label; null when it does not exist. A hidden
  /// window lets its page go (and with it the page's web process) and builds
  /// it again when it is shown: its page is null meanwhile. The main page
  /// hands over its view to the page built again, or, while it holds input
  /// only it has, is kept. A page whose web process ends unasked is loaded
  /// again while its window is shown, unless it ended twice already in the
  /// last minute: then its window stays without a page until it is shown
  /// again. `show_window` starts that count afresh; `show_pill` does not.
  GtkWindow* window(std::string_view label);
  WebKitWebView* page_view(std::string_view label);

  // -- Shell ----------------------------------------------------------------
  bool run_on_main(std::function<void()> work) override;
  bool window_exists(std::string_view label) override;
  bool window_visible_and_focused(std::string_view label) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  bool show_pill() override;
  void emit(std::string_view event, std::string_view payload_json) override;
  void refresh_tray() override;
  void exit(int status) override;
  Status reveal(const std::filesystem::path& file) override;
  Status open_uri(std::string_view uri) override;
  Result<Chosen> pick_folder(std::string_view title, const std::optional<std::filesystem::path>& start) override;
  Result<Chosen> save_file(std::string_view title, std::string_view default_name, const FileFilter& filter) override;
  Result<Chosen> open_file(std::string_view title, const FileFilter& filter) override;

 private:
  // What a window does once its page is ready.
  enum class Reveal { none, show, present };
  struct Window {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;  // null while the window is hidden without its page
    std::string page;               // the page's asset path
    int min_width = 0;              // the page's smallest size
    int min_height = 0;
    bool automation = false;
    uint64_t build = 0;             // counts the views made and let go, so late callbacks know theirs
    bool ready = false;             // the page has loaded: events go straight to it
    std::vector<std::pair<std::string, std::string>> held;  // events (name, script) until it is
    std::string view_state;         // the main page's view when its page was let go (JSON text)
    Reveal reveal = Reveal::none;
    guint reveal_timer = 0;
    std::vector<gint64> stops;      // when its web process ended unasked, in the last minute (monotonic µs)
    gulong load_handler = 0;        // the view's handlers for the page being loaded in it
    gulong stop_handler = 0;
    /// Shown, or about to be once its page is ready.
    bool shown() const { return gtk_widget_get_visible(GTK_WIDGET(window)) || reveal != Reveal::none; }
  };
  struct DialogRequest;

  WebKitWebView* new_view(bool automation);
  Window* find(std::string_view label);
  void build_page(const std::string& label);
  /// Loads the window's page into its view as a new build.
  void load_page(const std::string& label);
  void page_ready(const std::string& label, uint64_t build);
  /// The web process of that build of the window's page ended without being asked to.
  void page_stopped(const std::string& label, uint64_t build, WebKitWebProcessTerminationReason reason);
  void after_stop(const std::string& label, uint64_t build, bool load_again);
  void reveal_now(Window& w);
  /// Shows or presents the window: at once when its page is there, else once
  /// the page built again is ready.
  void reveal(std::string_view label, Reveal how);
  void let_go_of_page(const std::string& label);
  void drop_hidden_page(const std::string& label, uint64_t build, std::string view_state);
  void drop_page(Window& w);
  /// Gives freed memory and unused library pages back to the system soon.
  void trim_later();
  Result<Chosen> run_dialog(DialogRequest request);
  void pick_folder_for_page(const std::string& args, Reply reply);

  GtkApplication* app_;
  bool automation_;
  const std::thread::id main_thread_ = std::this_thread::get_id();  // made on the main thread
  WebKitWebContext* web_context_;  // null while no page exists, outside automation
  guint trim_timer_ = 0;
  std::map<std::string, Window, std::less<>> windows_;
  std::atomic<bool> alive_{true};

  std::mutex core_mu_;  // guards running_.core for the commands' getter
  startup::Running running_;
  std::unique_ptr<TrayIcon> tray_;
  commands::ThreadPool runner_;
  commands::ThreadPool worker_{1};  // the commands' worker: one at a time, in order
};

}  // namespace drawlyne::gtkshell
