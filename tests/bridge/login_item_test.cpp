/*
 * Tests the autostart entry logic on files in a temporary folder. status_at classifies whatever
 * stands at an entry path, and enable_at and disable_at write or remove an entry, refusing ones
 * that lack the X-Drawlyne-Autostart marker. exec_program pulls the program out of an Exec value,
 * and entry_path picks the config folder from the environment. The last test drives the exported C
 * entry points through XDG_CONFIG_HOME and checks their integer results and stderr output.
 */
#include "bridge/login_item.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/src/context.h"
#include "bridge/autostart.h"
#include "support/temp_dir.h"

namespace drawlyne::autostart {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Mode 0755 makes the script executable, so status checks count it as a present program.
void make_program(const fs::path& p) {
  write_file(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), 0755);
}

// The extra lines go before the marker key; the marker is what lets enable and disable rewrite or
// remove the file.
std::string ours(const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nExec=" + exec + "\n" + extra + "X-Drawlyne-Autostart=true\n";
}

// PATH is set to the bin folder alone, so a bare "drawlyne" is found and enabled while
// "drawlyne-elsewhere" counts as gone. A switched-off entry stays switched off even when its
// program is gone, keys in other groups are ignored, and blanks around "=" are trimmed.
TEST(Autostart, StatusOfWhatStandsAtTheEntry) {
  TempDir dir;
  make_program(dir / "bin" / "drawlyne");
  std::string prog = (dir / "bin" / "drawlyne").string();
  std::string path = (dir / "bin").string();
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    Code code;
  };
  for (const Case& c : std::vector<Case>{
           {"no entry", std::nullopt, kNone},
           {"ours, on", ours("\"" + prog + "\""), kEnabled},
           {"unquoted program with arguments", ours(prog + " --hidden"), kEnabled},
           {"found through PATH", ours("drawlyne"), kEnabled},
           {"someone else's, on", "[Desktop Entry]\nExec=" + prog + "\n", kEnabled},
           {"hidden by the user", ours(prog, "Hidden=true\n"), kSwitchedOff},
           {"switched off in GNOME", ours(prog, "X-GNOME-Autostart-enabled=false\n"), kSwitchedOff},
           {"switched off and gone", ours("/nowhere/drawlyne", "Hidden=true\n"), kSwitchedOff},
           {"program gone", ours("\"/nowhere/drawlyne\""), kProgramGone},
           {"not in PATH", ours("drawlyne-elsewhere"), kProgramGone},
           {"TryExec gone", ours(prog, "TryExec=/nowhere/x\n"), kProgramGone},
           {"no Exec", "[Desktop Entry]\nX-Drawlyne-Autostart=true\n", kProgramGone},
           {"keys of another group", "[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=" + prog + "\n", kEnabled},
           {"blanks around =", "[Desktop Entry]\nExec = " + prog + "\nHidden = true\n", kSwitchedOff},
       }) {
    // Removing first keeps a file left by the previous case from leaking into a "no entry" case.
    fs::path entry = dir / "autostart" / "x.desktop";
    fs::remove(entry);
    if (c.text) write_file(entry, *c.text);
    EXPECT_EQ(status_at(entry, path), c.code) << c.name;
  }
  // A folder named like an entry cannot be read as a file and gives kUnreadable, while a missing
  // parent folder means no entry.
  fs::create_directories(dir / "autostart" / "dir.desktop");
  EXPECT_EQ(status_at(dir / "autostart" / "dir.desktop", path), kUnreadable);
  EXPECT_EQ(status_at(dir / "missing-folder" / "x.desktop", path), kNone);
}

// Program names with spaces, quotes, "$", backslash, "%" and backtick must survive Exec quoting.
// The written file must equal entry_text and read back as enabled; once the program is deleted,
// status with an empty PATH turns to gone, so the entry names that exact path.
TEST(Autostart, EnableWritesOurEntryForAnyProgramPath) {
  TempDir dir;
  for (std::string name : {"drawlyne", "with space", "quote\"d", "dollar$HOME", "back\\slash", "100%", "tick`s"}) {
    fs::path prog = dir / "bin" / name;
    make_program(prog);
    fs::path entry = dir / "autostart" / "x.desktop";
    ASSERT_TRUE(enable_at(entry, prog).ok()) << name;
    EXPECT_EQ(status_at(entry, ""), kEnabled) << name << "\n" << read_file(entry);
    EXPECT_EQ(read_file(entry), *entry_text(prog));
    fs::remove(prog);
    EXPECT_EQ(status_at(entry, ""), kProgramGone) << name << ": the entry names exactly this program";
  }
  // A quoted first word is unquoted with backslash escapes and "%%" undone, e.g. "\"/a/100%%\""
  // gives /a/100%; an unquoted word is trimmed and ends at the first blank; empty input gives
  // empty.
  EXPECT_EQ(exec_program("\"/a b/c\\\"d\" --x"), "/a b/c\"d");
  EXPECT_EQ(exec_program("  plain --x"), "plain");
  EXPECT_EQ(exec_program("\"/a/100%%\""), "/a/100%");
  EXPECT_EQ(exec_program(""), "");
  // A newline in the program path cannot fit in the one-line Exec value, so entry_text fails.
  EXPECT_FALSE(entry_text("/a\nb").ok());
  // The first file found in the folder must be the entry itself, not a temporary left by the
  // writes.
  EXPECT_EQ(fs::directory_iterator(dir / "autostart")->path().filename(), "x.desktop") << "no temporary left";
}

// Disabling with no file succeeds. Our entry naming an old program location is rewritten. A
// user-switched-off entry is refused by enable and left byte for byte, but disable removes it. An
// entry without the marker is refused by both with the same message and left as it is.
TEST(Autostart, OurEntryIsRewrittenAndRemovedButNeverAnotherOne) {
  TempDir dir;
  fs::path prog = dir / "drawlyne";
  make_program(prog);
  fs::path entry = dir / "autostart" / "x.desktop";

  EXPECT_TRUE(disable_at(entry).ok()) << "nothing to remove";
  write_file(entry, ours("/old/place/drawlyne"));
  ASSERT_EQ(status_at(entry, ""), kProgramGone);
  ASSERT_TRUE(enable_at(entry, prog).ok());
  EXPECT_EQ(status_at(entry, ""), kEnabled) << "a moved program is written anew";
  ASSERT_TRUE(disable_at(entry).ok());
  EXPECT_FALSE(fs::exists(entry));

  const std::string switched_off = ours(prog.string(), "Hidden=true\n");
  write_file(entry, switched_off);
  auto refused = enable_at(entry, prog);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("switched off"), std::string::npos) << refused.error();
  EXPECT_EQ(read_file(entry), switched_off);
  ASSERT_TRUE(disable_at(entry).ok()) << "switching off our own entry removes it";

  const std::string foreign = "[Desktop Entry]\nExec=/usr/bin/someone-else\n";
  write_file(entry, foreign);
  // Unary plus turns both capture-less lambdas into function pointers of one type, so the two
  // operations share one loop.
  for (auto* op : {+[](const fs::path& e, const fs::path& p) { return enable_at(e, p); },
                   +[](const fs::path& e, const fs::path&) { return disable_at(e); }}) {
    auto r = op(entry, prog);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "an autostart entry of another program stands at " + entry.string() + "; it is left as it is");
    EXPECT_EQ(read_file(entry), foreign);
  }
}

// XDG_CONFIG_HOME is used only when absolute; a relative value falls back to HOME/.config, and
// with neither variable set entry_path fails.
TEST(Autostart, TheEntryLivesInTheConfigFolder) {
  std::string id(context::kBundleId);
  {
    EnvVar config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(*entry_path(), fs::path("/cfg/autostart/" + id + ".desktop"));
  }
  {
    EnvVar config("XDG_CONFIG_HOME", "relative/ignored");
    EnvVar home("HOME", "/home/u");
    EXPECT_EQ(*entry_path(), fs::path("/home/u/.config/autostart/" + id + ".desktop"));
  }
  EnvVar config("XDG_CONFIG_HOME", std::nullopt);
  EnvVar home("HOME", std::nullopt);
  EXPECT_FALSE(entry_path().ok());
}

// Set returns 1 after switching on and 0 after switching off, and repeating either gives the same
// result. It returns 2 for our entry switched off by the user, with nothing on stderr, and 3 for
// another program's entry, with one stderr line.
TEST(LoginItem, EntryPointsSwitchTheEntryOfThisProgram) {
  TempDir dir;
  EnvVar config("XDG_CONFIG_HOME", dir.str());
  fs::path entry = dir / "autostart" / (std::string(context::kBundleId) + ".desktop");

  EXPECT_EQ(drawlyne_login_item_status(), 0);
  EXPECT_EQ(drawlyne_login_item_set(1), 1);
  std::string text = read_file(entry);
  // The 5 skips "Exec=", and the value runs to the end of that line; it must name this process's
  // executable as read through /proc/self/exe.
  size_t exec = text.find("Exec=") + 5;
  EXPECT_EQ(exec_program(text.substr(exec, text.find('\n', exec) - exec)), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(drawlyne_login_item_status(), 1);
  EXPECT_EQ(drawlyne_login_item_set(1), 1) << "switching on twice";
  EXPECT_EQ(drawlyne_login_item_set(0), 0);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(drawlyne_login_item_set(0), 0) << "switching off twice";

  // Switched off by the user: their choice stands, without a failure line.
  write_file(entry, ours("/bin/sh", "X-GNOME-Autostart-enabled=false\n"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(drawlyne_login_item_set(1), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Another program's entry whose program is gone: reported, never replaced.
  write_file(entry, "[Desktop Entry]\nExec=/nowhere/else\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(drawlyne_login_item_set(1), 3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "login item: an autostart entry of another program stands at " + entry.string() +
                "; it is left as it is\n");
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\nExec=/nowhere/else\n");

  // Expected to return 0.
  EXPECT_EQ(drawlyne_mac_request_review(), 0);
}

}  // namespace
}  // namespace drawlyne::autostart
