/*
 * Serves the compiled-in pages and oversized answers under the drawlyne scheme, decides where each
 * navigation goes, and builds the web views with the bridge script and a message handler. A page's
 * message reaches on_message, which checks that the view shows one of our pages, reads cmd and
 * args, and passes them to the handler with a Reply. The Reply returns an envelope to the page. An
 * envelope above kTextReplyMax is parked in held_answers, and the page fetches it through serve,
 * which hands it out once. The held answers, the scheme's requests and the replies are all used on
 * the main thread only.
 */
#include "app/shell/pages.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <map>
#include <memory>

#include "app/src/assets.h"
#include "rules/jsonio.h"

namespace drawlyne::gtkshell {
namespace {

constexpr const char* kScheme = "drawlyne";
constexpr const char* kHandler = "drawlyne";
constexpr guint kPageMemoryLimitMb = 100;

std::string lowered_scheme(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(uri.substr(0, colon));
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// An answer longer than this is not handed to the page as one script string:
// making that string and passing it on would hold the main loop for a tenth
// of a second per ten megabytes. It waits here instead, under a name of its
// own, until the page fetches it from our scheme, which streams it in pieces.
constexpr size_t kTextReplyMax = 64 * 1024;
// A held answer's fetch address is kPageOrigin, then this, then its token, so serve later sees the
// path "/answer/<token>".
constexpr std::string_view kAnswerPath = "/answer/";
// A page that goes before fetching its answer leaves it here only this long.
constexpr guint kHeldAnswerSeconds = 60;

// Main thread only, as are the scheme's requests and the replies.
std::map<std::string, std::string>& held_answers() {
  // Allocated on the heap and never deleted, so the map is never destroyed at exit.
  static auto* held = new std::map<std::string, std::string>;
  return *held;
}

// Files the envelope under a random UUID token and sets a timeout that erases it after
// kHeldAnswerSeconds. It returns a small envelope carrying the fetch address. If the page has
// already taken the answer, the timeout's erase finds no key and does nothing.
std::string hold_answer(std::string envelope) {
  char* name = g_uuid_string_random();
  std::string token(name);
  g_free(name);
  held_answers()[token] = std::move(envelope);
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kHeldAnswerSeconds,
      [](gpointer p) -> gboolean {
        held_answers().erase(*static_cast<std::string*>(p));
        return G_SOURCE_REMOVE;
      },
      new std::string(token), [](gpointer p) { delete static_cast<std::string*>(p); });
  return "{\"ok\":true,\"fetch\":\"" + std::string(kPageOrigin) + std::string(kAnswerPath) + token + "\"}";
}

// A held answer, given up once taken.
std::optional<std::string> take_answer(std::string_view path) {
  // Only paths under /answer/ name a held answer, and the rest of the path is the token. The text
  // is moved out and erased, so a second fetch of the same address finds nothing and falls through
  // to the asset lookup.
  if (!path.starts_with(kAnswerPath)) return std::nullopt;
  auto found = held_answers().find(std::string(path.substr(kAnswerPath.size())));
  if (found == held_answers().end()) return std::nullopt;
  std::string text = std::move(found->second);
  held_answers().erase(found);
  return text;
}

// Answers only addresses of our own pages that have a path. A held answer is looked for first,
// then a compiled-in asset. When neither exists, the request ends with a not-found error.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<assets::Asset> asset;
  std::optional<std::string> answer;
  if (is_own_page(uri) && path != nullptr) {
    answer = take_answer(path);
    if (!answer) asset = assets::find(path);
  }
  if (!asset && !answer) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a page of Drawlyne", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = nullptr;
  std::string type;
  if (answer) {
    // The answer text goes onto the heap and the GBytes owns it: the free function deletes it when
    // the bytes are released, so the text is never copied. An asset's bytes, by contrast, are
    // copied by g_bytes_new.
    auto* text = new std::string(std::move(*answer));
    bytes = g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                                       text);
    type = "application/json";
  } else {
    bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    type = std::string(asset->content_type);
  }
  // The response is given its full length up front. The content type is set both on the response
  // and in its HTTP headers.
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only navigation and new-window decisions are handled here; returning FALSE for anything else
// leaves it to WebKit's default. Every handled case ends in either use or ignore, so the view
// itself never leaves our pages.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (navigation_for(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                         webkit_navigation_action_is_user_gesture(action))) {
    case Navigation::load:
      webkit_policy_decision_use(decision);
      return TRUE;
    case Navigation::outside: {
      GError* error = nullptr;
      // The outside address opens in the default handler while the view ignores it. A launch
      // failure is only logged to standard error.
      if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        std::fprintf(stderr, "drawlyne: cannot open %s: %s\n", uri, error->message);
        g_error_free(error);
      }
      break;
    }
    case Navigation::refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// What a view keeps for its messages.
struct ViewState {
  WebKitWebView* view;
  MessageHandler handler;
};

// Gives empty text for a missing property or one that is not a string, so a numeric cmd counts as
// no command.
std::string property_text(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v != nullptr && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  // The reply and its script context are kept until the answer comes, which
  // for background commands is a later turn of the main loop.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  // Copies of a std::function share this flag, so only the first call answers and releases the
  // reply and the context, and any later call does nothing. An envelope over 64 KiB is swapped for
  // the fetch envelope before it is returned.
  Reply answer = [js, reply, done = std::make_shared<bool>(false)](std::string envelope) {
    if (*done) return;
    *done = true;
    if (envelope.size() > kTextReplyMax) envelope = hold_answer(std::move(envelope));
    JSCValue* value = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  // The check uses the view's current address, not the sender's, and every refused message is
  // still answered, which releases its references.
  const char* uri = webkit_web_view_get_uri(state->view);
  if (uri == nullptr || !is_own_page(uri)) {
    answer(reply_error("messages are accepted only from the pages of Drawlyne"));
    return TRUE;
  }
  std::string cmd = jsc_value_is_object(message) ? property_text(message, "cmd") : "";
  if (cmd.empty()) {
    answer(reply_error("a message names a command in its text member cmd"));
    return TRUE;
  }
  std::string args = property_text(message, "args");
  // Missing, empty or non-string args become "{}", so the handler always receives JSON text.
  state->handler(std::move(cmd), args.empty() ? "{}" : std::move(args), std::move(answer));
  return TRUE;
}

}  // namespace

std::string page_uri(std::string_view asset_path) { return std::string(kPageOrigin) + std::string(asset_path); }

bool is_own_page(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) && uri[kPageOrigin.size()] == '/';
}

Navigation navigation_for(std::string_view uri, bool new_window, bool user_gesture) {
  // Our pages never open in a new window. Other addresses go outside only with a user gesture and
  // only for http, https and mailto; everything else is refused.
  if (is_own_page(uri)) return new_window ? Navigation::refuse : Navigation::load;
  std::string scheme = lowered_scheme(uri);
  if (user_gesture && (scheme == "http" || scheme == "https" || scheme == "mailto")) return Navigation::outside;
  return Navigation::refuse;
}

std::string reply_value(std::string_view json) { return "{\"ok\":true,\"value\":" + std::string(json) + "}"; }

std::string reply_error(std::string_view text) {
  // jsonio quotes and escapes the text, so quotes or newlines in it keep the envelope valid JSON.
  return "{\"ok\":false,\"error\":" + jsonio::compact(jsonio::Value(std::string(text))) + "}";
}

void register_scheme(WebKitWebContext* context) {
  // A marker stored on the context makes a second call a no-op, because WebKit accepts a scheme
  // only once per context.
  if (g_object_get_data(G_OBJECT(context), "drawlyne-scheme") != nullptr) return;
  g_object_set_data(G_OBJECT(context), "drawlyne-scheme", GINT_TO_POINTER(1));
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// The caller owns the returned reference. The settings and data manager references are dropped
// here once the context is constructed.
WebKitWebContext* new_page_context() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  // Our pages are small: pressure relief starts far below WebKit's default of
  // the machine's whole memory, and nothing is ever killed for it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // No page is ever visited twice from a history: no back-forward cache and
  // the smallest resource cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_scheme(context);
  return context;
}

void set_page_language(WebKitWebContext* context, std::string_view language) {
  // Arabic pages write Latin digits throughout; the engine's own fields follow.
  const std::string code = language == "ar" ? "ar-u-nu-latn" : std::string(language);
  const char* languages[] = {code.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
}

WebKitWebView* new_page_view(WebKitWebContext* context, bool automation, MessageHandler handler) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script(assets::bridge_script());
  const char* allow[] = {"drawlyne://app/*", nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                            nullptr));
  // The view keeps the content manager alive after this reference is dropped, which the next two
  // calls rely on.
  g_object_unref(content);
  auto* state = new ViewState{view, std::move(handler)};
  // The "::drawlyne" detail matches kHandler, so only that handler's messages reach on_message,
  // each with this view's state.
  g_signal_connect_data(content, "script-message-with-reply-received::drawlyne", G_CALLBACK(on_message), state,
                        [](gpointer p, GClosure*) { delete static_cast<ViewState*>(p); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

}  // namespace drawlyne::gtkshell
