// The .desktop file of the menus and the autostart entry of the startup list
// name the program with the string tables' words, in every language.

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "app/src/i18n.h"
#include "bridge/autostart.h"
#include "support/temp_dir.h"

namespace drawlyne::autostart {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The lines of the [Desktop Entry] group, key (with its locale) to value.
std::map<std::string, std::string> keys_of(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    EXPECT_FALSE(out.contains(line.substr(0, eq))) << "given twice: " << line;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// What desktop-file-validate says of the file, or why it could not say.
std::string validation_of(const fs::path& file) {
  TempDir out;
  std::string command = "desktop-file-validate '" + file.string() + "' >'" + (out / "said").string() + "' 2>&1";
  int status = std::system(command.c_str());
  std::string said = read_file(out / "said");
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
    return "desktop-file-validate did not run (scripts/install-deps.sh test installs desktop-file-utils)";
  if (WEXITSTATUS(status) != 0 && said.empty()) said = "refused";
  return said;
}

TEST(DesktopEntry, MenusAndStartupListNameTheProgramInEveryLanguage) {
  TempDir dir;
  Result<std::string> autostart = entry_text("/usr/bin/drawlyne");
  ASSERT_TRUE(autostart.ok());
  write_file(dir / "autostart.desktop", *autostart);
  const std::map<std::string, fs::path> files = {
      {"the menus' .desktop file", DRAWLYNE_DESKTOP_FILE},
      {"the autostart entry", dir / "autostart.desktop"},
  };
  for (const auto& [what, file] : files) {
    SCOPED_TRACE(what);
    std::map<std::string, std::string> keys = keys_of(read_file(file));
    EXPECT_EQ(keys["Name"], "Drawlyne");
    for (std::string_view code : {"en", "ar", "es", "fr"}) {
      const std::string suffix = code == "en" ? "" : "[" + std::string(code) + "]";
      EXPECT_EQ(keys["GenericName" + suffix], i18n::t_in(code, "desktop.generic_name")) << code;
      EXPECT_EQ(keys["Comment" + suffix], i18n::t_in(code, "desktop.comment")) << code;
    }
    // The English words are the plain ones, not a tagline.
    EXPECT_EQ(keys["Comment"], "Keeps your folders tidy by itself");
    EXPECT_EQ(validation_of(file), "");
  }
}

}  // namespace
}  // namespace drawlyne::autostart
