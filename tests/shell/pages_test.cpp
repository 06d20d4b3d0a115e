/*
 * Tests the shell's page rules: which addresses count as the program's own pages, where each
 * navigation request goes, and the JSON envelopes that replies travel in, then the same rules in a
 * real WebKit view. The pure functions are checked against tables of cases. The PageView fixture
 * registers the scheme, builds a view whose command handler records every call, and shows it in a
 * window. Each fixture test then loads a page and drives it with run_js and spin_until, and reads
 * the recorded calls to see which commands reached the back end.
 */
#include "app/shell/pages.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/src/assets.h"
#include "shell/desktop.h"

namespace drawlyne::gtkshell {
namespace {

using testing::run_js;
using testing::spin_for;
using testing::spin_until;

TEST(Pages, WhichAddressesAreOurs) {
  // Accepted addresses have the scheme, the host app and a slash, and may carry a query string.
  for (std::string_view ours : {"drawlyne://app/index.html", "drawlyne://app/assets/x.js?v=1", "drawlyne://app/"}) {
    EXPECT_TRUE(is_own_page(ours)) << ours;
  }
  // The rejected cases include a missing slash, a host that only begins with app, an upper-case
  // scheme, and the address embedded in other text, so the expected match is exact and
  // case-sensitive.
  for (std::string_view other : {"drawlyne://app", "drawlyne://apps/index.html", "drawlyne://app.evil/index.html",
                                 "drawlyne://other/index.html", "DRAWLYNE://APP/index.html", "http://app/index.html",
                                 "https://drawlyne.app/", "file:///work/web/index.html", "about:blank",
                                 "data:text/html,<p>drawlyne://app/</p>", ""}) {
    EXPECT_FALSE(is_own_page(other)) << other;
  }
  // A path that already starts with a slash is joined straight onto the page root.
  EXPECT_EQ(page_uri("/pill.html"), "drawlyne://app/pill.html");
}

TEST(Pages, WhereANavigationGoes) {
  struct Case {
    std::string uri;
    bool new_window;
    bool gesture;
    Navigation want;
  };
  // The table expects our pages to load only in the same window, and outside addresses to go out
  // only with a user gesture. Outside schemes match case-insensitively (HTTP), and every other
  // scheme or host is refused.
  for (const Case& c : std::vector<Case>{
           {"drawlyne://app/pill.html", false, false, Navigation::load},
           {"drawlyne://app/pill.html", true, true, Navigation::refuse},  // no second window of our own
           {"https://example.org/help", false, true, Navigation::outside},
           {"HTTP://example.org/", true, true, Navigation::outside},
           {"mailto:someone@example.org", false, true, Navigation::outside},
           {"https://example.org/help", false, false, Navigation::refuse},  // a script alone opens nothing
           {"file:///etc/passwd", false, true, Navigation::refuse},
           {"javascript:alert(1)", false, true, Navigation::refuse},
           {"data:text/html,hi", false, true, Navigation::refuse},
           {"about:blank", false, true, Navigation::refuse},
           {"drawlyne://elsewhere/index.html", false, true, Navigation::refuse},
           {"ftp://example.org/", false, true, Navigation::refuse},
       }) {
    EXPECT_EQ(navigation_for(c.uri, c.new_window, c.gesture), c.want) << c.uri;
  }
}

TEST(Pages, Envelopes) {
  // The value text is inserted unchanged, so it must already be valid JSON.
  EXPECT_EQ(reply_value("{\"a\":[1,null]}"), "{\"ok\":true,\"value\":{\"a\":[1,null]}}");
  EXPECT_EQ(reply_value("null"), "{\"ok\":true,\"value\":null}");
  EXPECT_EQ(reply_error("say \"hi\"\n\\"), "{\"ok\":false,\"error\":\"say \\\"hi\\\"\\n\\\\\"}");
}

using Call = std::pair<std::string, std::string>;

// A real web view on the virtual display, with a handler that records.
class PageView : public ::testing::Test {
 protected:
  void SetUp() override {
    gtk_init(nullptr, nullptr);
    context = webkit_web_context_get_default();
    register_scheme(context);
    register_scheme(context);  // a second registration changes nothing
    view = new_page_view(context, false, [this](std::string cmd, std::string args, Reply reply) {
      calls.emplace_back(cmd, args);
      if (cmd == "get_config") {
        reply(reply_value("{\"rules\":[{\"id\":\"r1\"}]}"));
      } else if (cmd == "later") {
        // Answered on a later turn of the main loop, as background commands are.
        auto* kept = new Reply(std::move(reply));
        // The reply moves to the heap because it must outlive this handler call. The timer fires
        // once after 50 ms, its unique_ptr frees the reply, and G_SOURCE_REMOVE stops it
        // repeating.
        g_timeout_add(50, [](gpointer p) {
          std::unique_ptr<Reply> r(static_cast<Reply*>(p));
          (*r)(reply_value("\"late\""));
          return G_SOURCE_REMOVE;
        }, kept);
      } else {
        // Every unknown command is answered with an error naming it, which the bridge test expects
        // as the rejection value.
        reply(reply_error("refused: " + cmd));
      }
    });
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
  }
  // Destroying the window also destroys the view it contains.
  void TearDown() override { gtk_widget_destroy(window); }

  void load(const std::string& uri) {
    webkit_web_view_load_uri(view, uri.c_str());
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view); }));
  }
  // The view has no address before its first load, so null becomes an empty string for
  // comparisons.
  std::string uri() { return webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : ""; }

  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  // The commands and their argument text, in the order the handler received them.
  std::vector<Call> calls;
};

TEST_F(PageView, OurPagesLoadTheirModulesAndTalkThroughTheBridge) {
  load(page_uri("/index.html"));
  // The page's module scripts ran and called the back end through the bridge.
  ASSERT_TRUE(spin_until([&] { return !calls.empty(); })) << run_js(view, "return document.body.innerHTML");
  // run_js returns the script's value as JSON text, so strings arrive quoted.
  EXPECT_EQ(run_js(view, "return document.title"), "\"Drawlyne\"");
  EXPECT_EQ(run_js(view, "return (await window.__drawlyne_bridge.invoke('get_config')).rules[0].id"), "\"r1\"");
  // An invoke without arguments reaches the handler as the text {}.
  EXPECT_EQ(calls.back(), Call("get_config", "{}"));

  // An error envelope makes the bridge promise reject with the error text.
  EXPECT_EQ(run_js(view, "try { await window.__drawlyne_bridge.invoke('fail', {a: 1}); return 'resolved'; }"
                         " catch (e) { return e; }"),
            "\"refused: fail\"");
  EXPECT_EQ(calls.back(), Call("fail", "{\"a\":1}"));
  EXPECT_EQ(run_js(view, "return await window.__drawlyne_bridge.invoke('later')"), "\"late\"");
  EXPECT_EQ(calls.back(), Call("later", "{}"));

  // The scheme serves the table with its content types, and nothing else.
  EXPECT_EQ(run_js(view, "return (await fetch('/index.html')).headers.get('content-type')"), "\"text/html\"");
  // Every asset in the table must be served with the content type the table gives it.
  for (auto path : assets::paths()) {
    std::string want = std::string("\"") + std::string(assets::find(path)->content_type) + "\"";
    EXPECT_EQ(run_js(view, "return (await fetch('" + std::string(path) + "')).headers.get('content-type')"), want)
        << path;
  }
  // Paths outside the table, and other hosts, make fetch fail outright instead of returning an
  // error status.
  for (std::string missing : {"/nope.html", "/bridge.js", "drawlyne://other/index.html"}) {
    EXPECT_EQ(run_js(view, "try { const r = await fetch('" + missing + "'); return r.status; } catch (e) { return 'failed'; }"),
              "\"failed\"")
        << missing;
  }
}

TEST_F(PageView, NavigationStaysOnOurPages) {
  load(page_uri("/index.html"));
  for (std::string target : {"http://127.0.0.1:9/", "file:///etc/passwd", "data:text/html,<p>x</p>", "about:blank",
                             "drawlyne://other/index.html"}) {
    run_js(view, "location.href = '" + target + "'; return 1");
    // A refused navigation raises no event to wait for, so the loop simply runs for a fixed time.
    spin_for(std::chrono::milliseconds(300));
    EXPECT_EQ(uri(), "drawlyne://app/index.html") << target;
  }
  // window.open gives null because new windows of our own pages are refused.
  EXPECT_EQ(run_js(view, "return window.open('drawlyne://app/pill.html') === null"), "true");
  // A relative address on the same host is an own page and loads.
  run_js(view, "location.href = '/pill.html'; return 1");
  EXPECT_TRUE(spin_until([&] { return uri() == "drawlyne://app/pill.html" && !webkit_web_view_is_loading(view); }));
  EXPECT_TRUE(spin_until([&] { return run_js(view, "return document.readyState") == "\"complete\""; }));
}

TEST_F(PageView, MessagesFromOtherPagesReachNoCommand) {
  // Take the navigation rules away (the view's only decide-policy handler,
  // connected without data), so that a page of another origin loads into a
  // view that carries our message handler.
  ASSERT_EQ(g_signal_handlers_block_matched(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                            g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr,
                                            nullptr, nullptr),
            1u);
  for (std::string base : {"http://other.invalid/", "https://drawlyne.app/", "file:///tmp/", "drawlyne://app.evil/"}) {
    // The base address becomes the page's address, and so its origin.
    webkit_web_view_load_html(view, "<p>another page</p>", base.c_str());
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view) && uri() == base; })) << base;
    // Foreign pages get no bridge, yet the message handler still answers them with an error.
    EXPECT_EQ(run_js(view, "return typeof window.__drawlyne_bridge"), "\"undefined\"") << base;
    EXPECT_EQ(run_js(view, "return await window.webkit.messageHandlers.drawlyne.postMessage("
                           "{cmd: 'get_config', args: '{}'})"),
              "\"{\\\"ok\\\":false,\\\"error\\\":\\\"messages are accepted only from the pages of Drawlyne\\\"}\"")
        << base;
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(PageView, MalformedMessagesAreAnswered) {
  load(page_uri("/index.html"));
  ASSERT_TRUE(spin_until([&] { return !calls.empty(); }));
  // The cases are a bare string, a missing command, a numeric command, an empty command and null,
  // and each must be answered with ok false.
  for (std::string message : {"'get_config'", "{}", "{cmd: 5}", "{cmd: ''}", "null"}) {
    EXPECT_EQ(run_js(view, "return JSON.parse(await window.webkit.messageHandlers.drawlyne.postMessage(" + message +
                               ")).ok"),
              "false")
        << message;
  }
  // The page's own startup calls are in the list, so only the malformed commands are ruled out.
  for (const auto& [cmd, args] : calls) {
    EXPECT_FALSE(cmd.empty() || cmd == "5") << "a malformed message reached the handler";
  }
}

}  // namespace
}  // namespace drawlyne::gtkshell
