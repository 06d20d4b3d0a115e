/*
 * Tests of the tray: its menu labels and tooltip follow the chosen interface language, each item
 * id leads to the shell or the application object, and the default icon keeps enough contrast on
 * dark and light panels. The fixture sets English before each test and "system" after it, so the
 * expected English labels hold whatever the machine's locale is. Translated labels are checked
 * through i18n::t_in under "tray." keys named by each item's id.
 */
#include "app/src/tray.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <future>

#include "app/src/appcore.h"
#include "app/src/context.h"
#include "app/src/i18n.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "support/watch_config.h"

namespace drawlyne::tray {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::FakeShell;
using testing::TempDir;
using testing::write_file;

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_choice("en"); }
  void TearDown() override { i18n::set_choice("system"); }
};

TEST_F(TrayTest, MenuAndTooltipInTheInterfaceLanguage) {
  auto labels = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : menu()) out.emplace_back(item.id, item.label);
    return out;
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The fourth item, with empty id and label, is the separator.
  EXPECT_EQ(labels(), (Pairs{{"open", "Open Drawlyne"},
                             {"find", "Find a moved file"},
                             {"run", "Run all recipes now"},
                             {"", ""},
                             {"quit", "Quit Drawlyne"}}));
  EXPECT_TRUE(menu()[3].separator());
  EXPECT_EQ(tooltip(), "Drawlyne is watching your folders");

  i18n::set_choice("fr");
  auto fr = labels();
  ASSERT_EQ(fr.size(), 5u);
  // Index 3 is skipped because the separator has no label to translate.
  for (size_t i : {0, 1, 2, 4}) {
    EXPECT_EQ(fr[i].first, labels()[i].first);
    EXPECT_EQ(fr[i].second, i18n::t_in("fr", "tray." + fr[i].first));
    // The French label must differ from the English one, so a silent fall back to English fails
    // here.
    EXPECT_NE(fr[i].second, i18n::t_in("en", "tray." + fr[i].first)) << fr[i].first;
  }
  EXPECT_EQ(tooltip(), i18n::t_in("fr", "tray.tooltip"));
}

TEST_F(TrayTest, ItemsAndTheWayBackToTheMainWindow) {
  FakeShell shell;
  on_item("open", shell, nullptr);
  // The fake shell has no "main" window yet, so "open" must record no call.
  EXPECT_TRUE(shell.calls.empty()) << "no main window: nothing to show";

  shell.windows["main"] = {false, false};
  on_item("open", shell, nullptr);
  EXPECT_TRUE(shell.window_visible_and_focused("main"));
  EXPECT_TRUE(shell.events.empty());

  shell.windows["main"] = {false, false};
  on_item("find", shell, nullptr);
  EXPECT_TRUE(shell.window_visible_and_focused("main"));
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "logbook-find");
  // "find" shows the main window and then emits logbook-find with a "null" payload.
  EXPECT_EQ(shell.events[0].second, "null");

  // Ids match exactly: "Open" and "" do nothing, and "run" with no application object emits
  // nothing and does not exit.
  for (std::string_view id : {"run", "unknown", "Open", ""}) on_item(id, shell, nullptr);
  EXPECT_EQ(shell.events.size(), 1u);
  EXPECT_FALSE(shell.exit_status.has_value());

  on_item("quit", shell, nullptr);
  EXPECT_EQ(shell.exit_status, 0);
}

TEST_F(TrayTest, RunAndQuitGoThroughTheApplicationObject) {
  TempDir dir;
  EnvVar home("DRAWLYNE_HOME", (dir / "home").string());
  Folders folders = Folders::detect();
  fs::create_directories(folders.downloads);
  auto core = AppCore::create(folders, dir / "data");
  core->with_config([](Config& c) {
    const Config watching = testing::pdfs_watch_config();
    c.rules = watching.rules;
    c.settings.settle_seconds = watching.settings.settle_seconds;
  });
  auto shell = std::make_shared<FakeShell>();
  core->set_handle(shell);

  write_file(folders.downloads / "a.pdf", "x");
  // With no worker given, the pass runs before on_item returns, so a.pdf is already in Documents.
  on_item("run", *shell, core);
  EXPECT_TRUE(fs::exists(folders.documents / "a.pdf"));

  // With the commands' worker the pass waits its turn there and the menu
  // returns at once.
  write_file(folders.downloads / "b.pdf", "x");
  {
    commands::ThreadPool worker(1);
    std::promise<void> go;
    std::shared_future<void> turn = go.get_future().share();
    // The single worker thread is held until go is set, so the pass that on_item queues must wait
    // behind this task.
    worker.spawn([turn] { turn.wait(); });
    on_item("run", *shell, core, &worker);
    // b.pdf is still in Downloads: on_item returned without waiting for the queued pass.
    EXPECT_TRUE(fs::exists(folders.downloads / "b.pdf"));
    go.set_value();
  }  // the worker finishes its queue before it is gone
  EXPECT_TRUE(fs::exists(folders.documents / "b.pdf"));

  on_item("quit", *shell, core);
  EXPECT_EQ(shell->exit_status, 0);
  core->stop_threads();
}

// The icon as a panel shows it: each drawn pixel laid over the panel's
// colour. A good share of them must stand 3:1 or more from the panel, on a
// dark panel as on a light one, or the icon is hard to find there.
TEST_F(TrayTest, TheIconStandsOutOnDarkAndLightPanels) {
  // WCAG relative luminance: each sRGB channel is linearised, then weighted by 0.2126, 0.7152 and
  // 0.0722.
  auto luminance = [](std::array<double, 3> rgb) {
    double sum = 0;
    const double weight[] = {0.2126, 0.7152, 0.0722};
    for (int c = 0; c < 3; ++c) {
      double v = rgb[c] / 255;
      sum += weight[c] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  auto px = context::default_icon();
  ASSERT_EQ(px.size(), static_cast<size_t>(context::kIconSize * context::kIconSize * 4));
  // Grey 0x20 stands for a dark panel and 0xf0 for a light one.
  for (double panel : {0x20, 0xf0}) {
    double ground = luminance({panel, panel, panel});
    int drawn = 0;
    int standing_out = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      double alpha = px[i + 3] / 255.0;
      if (alpha == 0) continue;
      ++drawn;
      std::array<double, 3> seen{};
      // Each pixel is blended over the panel by its alpha, e.g. red 200 at alpha 0.5 over grey 32
      // gives 116.
      for (int c = 0; c < 3; ++c) seen[c] = px[i + c] * alpha + panel * (1 - alpha);
      double l = luminance(seen);
      // WCAG contrast ratio: white on black gives (1 + 0.05) / (0 + 0.05) = 21.
      double ratio = (std::max(l, ground) + 0.05) / (std::min(l, ground) + 0.05);
      standing_out += ratio >= 3;
    }
    EXPECT_GT(drawn, 100);
    // standing_out * 3 >= drawn means at least a third of the drawn pixels reach 3:1.
    EXPECT_GE(standing_out * 3, drawn) << "on a panel of grey " << panel << ": " << standing_out << " of " << drawn
                                       << " drawn pixels stand 3:1 from it";
  }
}

}  // namespace
}  // namespace drawlyne::tray
