// Feeds arbitrary command names and argument bytes to the dispatcher over a
// temporary data folder. The input is split at its first NUL byte: the name
// before, the argument text after. Every call must answer once and nothing may
// crash, hang or throw.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/src/appcore.h"
#include "app/src/commands.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace {

using namespace drawlyne;

struct World {
  testing::TempDir tmp;
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::shared_ptr<AppCore> core;
  commands::Env env;

  World() {
    Folders folders{tmp / "home", tmp / "home/Desktop", tmp / "home/Downloads", tmp / "home/Documents",
                    tmp / "home/Pictures"};
    for (const auto& f : {folders.desktop, folders.downloads, folders.documents, folders.pictures}) {
      std::filesystem::create_directories(f);
    }
    testing::write_file(folders.downloads / "a.pdf", "x");
    core = AppCore::create(folders, tmp / "data");
    core->set_handle(shell);
    env.shell = shell;
    env.core = [this] { return core; };
    env.runner = nullptr;  // background commands answer on the calling thread
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  std::string_view name = input.substr(0, cut);
  std::string_view args = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  // Ending the process and dialogs that wait for a person are not for fuzzing.
  if (name == "quit_app") return 0;
  World& w = world();
  int answers = 0;
  bool handled = commands::dispatch_command(name, args, w.env, [&](commands::Answer) { ++answers; });
  w.shell->drain();
  if (handled != (answers == 1)) {
    std::fprintf(stderr, "%.*s answered %d times\n", static_cast<int>(name.size()), name.data(), answers);
    std::abort();
  }
  return 0;
}
