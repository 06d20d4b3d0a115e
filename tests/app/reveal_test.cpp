// Showing a file in the file manager: ShowItems on a private session bus that
// the test starts, with a small file manager of its own answering there.

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/reveal.h"
#include "support/temp_dir.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::TempDir;
using testing::write_file;

/// A session bus of the test's own (no services to start, every call
/// allowed), its address in DBUS_SESSION_BUS_ADDRESS while it lives.
class PrivateBus {
 public:
  // G_TEST_DBUS_NONE starts the bus without service files. g_test_dbus_up also puts the bus's
  // address in DBUS_SESSION_BUS_ADDRESS.
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  // The bus is taken down before its object is released. restore_ is declared before bus_, so it
  // is built first and destroyed last, after this body has run.
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  const std::string& address() const { return address_; }

 private:
  EnvVar restore_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  GTestDBus* bus_;
  std::string address_;
};

/// org.freedesktop.FileManager1 on the bus, on a thread with its own main
/// loop: it records each ShowItems call and answers it, or answers an error.
class FakeFileManager {
 public:
  struct Shown {
    std::vector<std::string> uris;
    std::string startup_id;
  };

  // Starts serve on its own thread and blocks until serve sets ready_. That happens whether or not
  // serve got the name; serving() tells which.
  FakeFileManager(const std::string& address, bool fails) : fails_(fails) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock hold(mu_);
    cv_.wait(hold, [&] { return ready_; });
  }
  // The loop is quit under mu_, so serve cannot clear loop_ in the meantime. join then waits for
  // serve's cleanup to finish.
  ~FakeFileManager() {
    {
      std::lock_guard hold(mu_);
      if (loop_) g_main_loop_quit(loop_);
    }
    thread_.join();
  }
  // True only while the loop exists. serve creates it only once it has a connection and an answer
  // to RequestName, and clears it when the loop ends.
  bool serving() {
    std::lock_guard hold(mu_);
    return loop_ != nullptr;
  }
  // Returns a copy, so the caller can read it while the serve thread goes on appending.
  std::vector<Shown> calls() {
    std::lock_guard hold(mu_);
    return calls_;
  }

 private:
  // One method, ShowItems, taking an array of URI strings and a startup id.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
      "<arg type='s' name='startup_id' direction='in'/></method>"
      "</interface></node>";

  // Runs on the serve thread's loop. The arguments are recorded before the answer is sent, so a
  // call that gets an error still shows in calls().
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    Shown shown;
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // &s borrows the string from params, and the iterator must be freed. Both values are copied
    // into shown first.
    g_variant_get(params, "(as&s)", &uris, &startup);
    for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) shown.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    shown.startup_id = startup;
    {
      std::lock_guard hold(self->mu_);
      self->calls_.push_back(std::move(shown));
    }
    // With fails_ set, every call gets the error answer that the fallback tests rely on.
    if (self->fails_ || std::string(method) != "ShowItems") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no window here");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // A fresh context pushed as the thread default makes this thread's loop, not the test's thread,
  // dispatch the connection's callbacks.
  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* err = nullptr;
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus, which RequestName needs.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GMainLoop* loop = nullptr;
    GDBusNodeInfo* node = nullptr;
    if (bus) {
      node = g_dbus_node_info_new_for_xml(kXml, nullptr);
      // Static, so the vtable outlives the registration. Only method calls are handled.
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // The name is requested synchronously, so once the constructor returns, the test's call can
      // reach it. The loop is made only if the request got an answer.
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, &err);
      if (owned) {
        g_variant_unref(owned);
        loop = g_main_loop_new(context, FALSE);
      }
    }
    // A failed connection or request fails the test, but ready_ is still set below so the
    // constructor does not hang.
    if (err) {
      ADD_FAILURE() << "fake file manager: " << err->message;
      g_error_free(err);
    }
    {
      // loop_ and ready_ are set together under the lock before the constructor is woken.
      std::lock_guard hold(mu_);
      loop_ = loop;
      ready_ = true;
    }
    cv_.notify_all();
    // Blocks here until the destructor quits the loop.
    if (loop) g_main_loop_run(loop);
    {
      // Cleared under the lock before the loop is released, so serving() and the destructor never
      // see a freed loop.
      std::lock_guard hold(mu_);
      loop_ = nullptr;
    }
    if (loop) g_main_loop_unref(loop);
    // Close the connection, then release the node info and the context in reverse order of setup.
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  const bool fails_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<Shown> calls_;
};

/// The folder opener of the fallback: records what it is given.
struct FolderOpener {
  // opened lists each URI the fallback asked to open, and answer is what every call returns. It is
  // ok unless a test changes it.
  std::vector<std::string> opened;
  Status answer = ok_status();
  // The lambda captures this, so the FolderOpener must outlive every use of the returned Opener.
  reveal::Opener fn() {
    return [this](const std::string& uri) {
      opened.push_back(uri);
      return answer;
    };
  }
};

class RevealTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // The file name has a space and a non-ASCII letter, so file_uri checks that the path is
  // percent-encoded. folder_uri is the file's parent folder.
  fs::path file = tmp / "Reports/My report é.pdf";
  std::string file_uri = "file://" + tmp.str() + "/Reports/My%20report%20%C3%A9.pdf";
  std::string folder_uri = "file://" + tmp.str() + "/Reports";
  FolderOpener folder;

  void SetUp() override { write_file(file, "x"); }
};

// With an owner of the name, show_item calls ShowItems once with the file's URI and an empty
// startup id, and never uses the opener.
TEST_F(RevealTest, AFileManagerOnTheBusShowsTheFile) {
  PrivateBus bus;
  FakeFileManager manager(bus.address(), false);
  // Checked first, so that a failed setup is not mistaken for a failure of show_item.
  ASSERT_TRUE(manager.serving());
  Status shown = reveal::show_item(file, folder.fn());
  ASSERT_TRUE(shown.ok()) << shown.error();
  auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{file_uri});
  EXPECT_EQ(calls[0].startup_id, "");
  EXPECT_TRUE(folder.opened.empty());
}

// Three ways for the bus call to fail, each ending with the parent folder opened. folder is shared
// by the blocks, so its count grows by one in each.
TEST_F(RevealTest, WithoutAnAnswerOnTheBusTheFolderIsOpened) {
  {
    // Nobody owns the name.
    PrivateBus bus;
    ASSERT_TRUE(reveal::show_item(file, folder.fn()).ok());
    EXPECT_EQ(folder.opened, std::vector<std::string>{folder_uri});
  }
  {
    // A file manager that answers with an error.
    PrivateBus bus;
    FakeFileManager manager(bus.address(), true);
    ASSERT_TRUE(manager.serving());
    ASSERT_TRUE(reveal::show_item(file, folder.fn()).ok());
    // The error answer still counts as one recorded call before the fallback runs.
    EXPECT_EQ(manager.calls().size(), 1u);
    EXPECT_EQ(folder.opened.size(), 2u);
  }
  {
    // No bus at all.
    EnvVar nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string());
    ASSERT_TRUE(reveal::show_item(file, folder.fn()).ok());
    EXPECT_EQ(folder.opened.size(), 3u);
    EXPECT_EQ(folder.opened.back(), folder_uri);
  }
}

// When the fallback fails as well, show_item returns the opener's own error text unchanged.
TEST_F(RevealTest, AFailureAnswersItsOwnDescription) {
  EnvVar nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string());
  folder.answer = fail("no handler for folders");
  Status shown = reveal::show_item(file, folder.fn());
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), "no handler for folders");

  // A path that makes no address is refused before anything is asked.
  Status relative = reveal::show_item("Reports/a.pdf", folder.fn());
  ASSERT_FALSE(relative.ok());
  EXPECT_NE(relative.error().find("Reports/a.pdf"), std::string::npos) << relative.error();
  // The relative path never reached the opener: opened still holds only the entry from the first
  // call.
  EXPECT_EQ(folder.opened.size(), 1u);
}

}  // namespace
}  // namespace drawlyne
