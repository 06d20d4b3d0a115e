#pragma once
// The web views that show our pages: the "drawlyne" scheme that serves the
// compiled-in pages, the navigation rules (our pages load here; web and mail
// links go to the user's default handler; everything else is refused), the
// bridge script placed into every page, and the message handler through
// which the pages call the back end.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace drawlyne::gtkshell {

/// Our pages' addresses: "drawlyne://app" and the asset path.
inline constexpr std::string_view kPageOrigin = "drawlyne://app";
std::string page_uri(std::string_view asset_path);

/// True for an address of our own pages (and only for those): the messages of
/// any other page reach no command.
bool is_own_page(std::string_view uri);

/// What a navigation to the address does.
enum class Navigation {
  load,     // our own page: it loads in the view
  outside,  // http, https and mailto, when the user asked: the default handler opens it
  refuse,   // everything else: nothing happens
};
Navigation navigation_for(std::string_view uri, bool new_window, bool user_gesture);

/// The bridge's envelopes: {"ok":true,"value":<json>} and {"ok":false,"error":"<text>"}.
std::string reply_value(std::string_view json);
std::string reply_error(std::string_view text);

/// Answers one message; may be kept and called later, on the main thread.
using Reply = std::function<void(std::string envelope)>;
/// Handles one message of a page: its command name and its argument text.
using MessageHandler = std::function<void(std::string cmd, std::string args, Reply reply)>;

/// Registers the scheme with the context, as secure and CORS-enabled, so
/// module scripts load from it; a context already registered is left as it is.
void register_scheme(WebKitWebContext* context);

/// The context our pages run in, with the scheme registered. The pages keep
/// nothing between runs: its website data lives in memory only, so WebKit
/// makes no folder of its own beside the program's. Its web processes give
/// memory back early, as a program that mostly waits in the tray should.
WebKitWebContext* new_page_context();

/// Gives the context's pages `language` (a code of the string tables) as
/// their preferred language, so what the engine draws itself (the date
/// fields, `navigator.language`) follows the interface, not the system.
void set_page_language(WebKitWebContext* context, std::string_view language);

/// A web view for one of our pages: the bridge script at document start, the
/// message handler "drawlyne" with replies (messages from any page not of our
/// scheme are answered with an error and never reach `handler`), and the
/// navigation rules. `automation`: the view may be driven by WebDriver. The
/// pages draw without accelerated compositing, which they do not need and
/// which would double the web process's memory.
WebKitWebView* new_page_view(WebKitWebContext* context, bool automation, MessageHandler handler);

}  // namespace drawlyne::gtkshell
