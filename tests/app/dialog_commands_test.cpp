// The commands that open a file or folder dialog, through the real dispatcher
// and runner over a real data folder, with a fake dialog that answers a path,
// a cancel or an error.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/src/chosen_file.h"
#include "app/src/presets.h"
#include "app/src/recipes_file.h"
#include "app/src/store.h"
#include "support/dispatch.h"
#include "support/failing_io.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::FailingIo;
using testing::folder_entries;
using testing::read_file;
using testing::write_file;

// The single refusal that every bad import answers with, whatever was wrong with the chosen file.
const std::string kImportBad = "That file is not a Drawlyne recipe file. Choose a file saved with Export recipes.";

// A user-made pdf rule on Downloads. It is built by presets::rule and then has its preset link
// cleared, so it counts as the user's own rule and not as a shipped recipe.
Rule own_rule(std::string id, std::string name, std::string dest) {
  Conditions pdfs;
  pdfs.extensions = {"pdf"};
  Rule r = presets::rule(std::move(id), std::move(name), {"{downloads}"}, pdfs, RuleAction::MoveTo{std::move(dest)});
  r.preset.reset();
  return r;
}

// Serializes rules in the recipe-file format that import_recipes expects to read.
std::string recipe_file_of(std::vector<Rule> rules) {
  RecipeFile file;
  file.recipes = std::move(rules);
  return file.serialize();
}

// Runs commands through the fixture's core, fake shell and data folder. The shell's dialogs answer
// from save_answer, open_answer and folder_answer, which default to a cancel, and it records each
// dialog it opens.
class DialogCommandsTest : public testing::CommandTest {
 protected:
  /// A new application object over the same data folder, as after a restart
  /// (the sandbox is read from the environment only then).
  void restart() {
    // The old core's threads stop before a new core is created over data, which a test may already
    // have pointed at another folder.
    core->stop_threads();
    core = AppCore::create(folders, data);
    core->set_handle(shell);
    // Marked registered again; without that, the application commands would answer kNotRegistered.
    core->mark_registered();
  }
  // Adds two own pdf rules, switching on the second, and saves them so the file on disk and the
  // live configuration agree.
  void add_own_rules() {
    core->with_config([](Config& c) {
      c.rules.push_back(own_rule("custom-1", "My PDFs", "{documents}/PDFs"));
      c.rules.push_back(own_rule("custom-2", "Old PDFs", "/Nowhere/Sorted"));
      c.rules.back().enabled = true;
    });
    ASSERT_TRUE(core->save().ok());
  }
  std::vector<std::string> rule_ids() {
    return core->with_config([](const Config& c) {
      std::vector<std::string> ids;
      for (const Rule& r : c.rules) ids.push_back(r.id);
      return ids;
    });
  }
  // The saved configuration as raw text, for byte-exact comparisons before and after a command.
  std::string config_text() { return read_file(data / "config.json"); }
};

// -- the dialogs ----------------------------------------------------------------------------

TEST_F(DialogCommandsTest, EachCommandOpensItsDialogOnABackgroundThread) {
  // Every dialog command answers null on the default cancel. Each call records exactly one new
  // dialog of the expected kind, title, default name, filter and start folder.
  add_own_rules();
  struct Case {
    const char* command;
    const char* args;
    const char* kind;
    const char* default_name;
    FileFilter filter;
    std::optional<fs::path> start;
  } cases[] = {
      {"export_logbook", R"({"title":"Save the logbook","csv":"a"})", "save", "drawlyne-logbook.csv", {"CSV", {"csv"}}, {}},
      {"export_recipes", R"({"title":"Save the logbook"})", "save", "drawlyne-recipes.json", {"Drawlyne", {"json"}}, {}},
      {"import_recipes", R"({"title":"Save the logbook"})", "open", "", {"Drawlyne", {"json"}}, {}},
      {"choose_folder", R"({"title":"Save the logbook"})", "folder", "", {}, {}},
      {"choose_folder", R"({"title":"Save the logbook","start":null})", "folder", "", {}, {}},
      {"choose_folder", R"({"title":"Save the logbook","start":"/some/where"})", "folder", "", {}, "/some/where"},
      {"choose_folder", R"({"title":"Save the logbook","start":""})", "folder", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const size_t before = shell->opened_dialogs().size();
    EXPECT_EQ(call(c.command, c.args)->text, "null");
    auto opened = shell->opened_dialogs();
    ASSERT_EQ(opened.size(), before + 1);
    const auto& d = opened.back();
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.title, "Save the logbook");
    EXPECT_EQ(d.default_name, c.default_name);
    EXPECT_EQ(d.filter.name, c.filter.name);
    EXPECT_EQ(d.filter.extensions, c.filter.extensions);
    EXPECT_EQ(d.start, c.start);
    // Never on the main thread, which this test's thread plays.
    EXPECT_NE(d.thread, std::this_thread::get_id());
  }
}

// With every dialog cancelling, no configuration byte, no home-folder entry and no existing export
// file may change.
TEST_F(DialogCommandsTest, ACancelAnswersNullAndChangesNothing) {
  add_own_rules();
  write_file(tmp / "out/drawlyne-recipes.json", "old");
  const std::string config_before = config_text();
  const auto home_before = folder_entries(folders.home);
  for (auto [command, args] : std::initializer_list<std::pair<const char*, const char*>>{
           {"export_logbook", R"({"title":"T","csv":"x"})"},
           {"export_recipes", R"({"title":"T"})"},
           {"import_recipes", R"({"title":"T"})"},
           {"choose_folder", R"({"title":"T"})"}}) {
    EXPECT_EQ(call(command, args)->text, "null") << command;
  }
  EXPECT_EQ(shell->opened_dialogs().size(), 4u);
  EXPECT_EQ(config_text(), config_before);
  EXPECT_EQ(folder_entries(folders.home), home_before);
  EXPECT_EQ(read_file(tmp / "out/drawlyne-recipes.json"), "old");
}

// A dialog error is answered as its own text. Argument errors are checked first, so no dialog
// opens for them.
TEST_F(DialogCommandsTest, DialogErrorsAndMissingArgumentsAreAnsweredAsTheyCome) {
  add_own_rules();
  shell->save_answer = fail("the portal went away");
  shell->open_answer = fail("the portal went away");
  shell->folder_answer = fail("the portal went away");
  EXPECT_EQ(refused("export_logbook", R"({"title":"T","csv":""})"), "the portal went away");
  EXPECT_EQ(refused("export_recipes", R"({"title":"T"})"), "the portal went away");
  EXPECT_EQ(refused("import_recipes", R"({"title":"T"})"), "the portal went away");
  EXPECT_EQ(refused("choose_folder", R"({"title":"T"})"), "the portal went away");
  // A missing argument is refused before any dialog opens.
  const size_t opened = shell->opened_dialogs().size();
  EXPECT_EQ(refused("export_logbook", R"({"title":"T"})"), "command export_logbook missing required key csv");
  EXPECT_EQ(refused("import_recipes", "{}"), "command import_recipes missing required key title");
  EXPECT_EQ(shell->opened_dialogs().size(), opened);
}

// While the dialog is held open, a save on another thread must finish and get_config must answer.
// got stays empty until the dialog is released and the main-thread queue is drained.
TEST_F(DialogCommandsTest, AnOpenDialogHoldsNoLockAndBlocksNoMainThreadCommand) {
  add_own_rules();
  std::promise<void> answered;
  std::shared_future<void> close = answered.get_future().share();
  std::promise<void> opened;
  // The hook blocks the dialog's thread until answered is set, which gives the test a window in
  // which the dialog is open.
  shell->while_dialog_open = [&] {
    opened.set_value();
    close.wait();
  };
  std::optional<commands::Answer> got;
  ASSERT_TRUE(commands::dispatch_command("export_recipes", R"({"title":"T"})", env,
                                         [&](commands::Answer a) { got = std::move(a); }));
  opened.get_future().wait();
  // The configuration is free and main-thread commands answer meanwhile. (A
  // lock held across the dialog would hold the saver until the dialog closes.)
  std::atomic<bool> saved{false};
  // The save runs on its own thread so that a held lock shows up as a timed-out flag rather than a
  // hung test.
  std::thread saver([&] { saved = core->save().ok(); });
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!saved && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(saved) << "the configuration stayed locked while the dialog was open";
  // get_config is tried only once the save has finished; if the lock were held it would block in
  // the same way.
  if (saved) {
    EXPECT_TRUE(ok("get_config")["rules"].is_array());
  }
  EXPECT_FALSE(got.has_value());
  // Released before joining, so a saver stuck behind a lock held across the dialog can still
  // finish and join cannot hang.
  answered.set_value();
  saver.join();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!got && std::chrono::steady_clock::now() < end) shell->drain();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "null");
}

// -- exports -----------------------------------------------------------------------------

TEST_F(DialogCommandsTest, ExportLogbookWritesTheTextByteForByte) {
  const fs::path out = tmp / "out/log.csv";
  shell->save_answer = Chosen{out};
  // CRLF, a non-ASCII byte sequence and a missing final newline must all reach the file unchanged.
  const std::string csv = "\"when\",\"what\"\r\n\"2024\",\"caf\xC3\xA9\"\n\"x\"";
  jsonio::Value args = jsonio::Value::object();
  args["title"] = "T";
  args["csv"] = csv;
  write_file(out, std::string(5000, 'z'));  // a longer file is replaced whole
  // The answer is the written path, and the file holds exactly the csv argument, with no temporary
  // file left in the folder.
  EXPECT_EQ(ok("export_logbook", jsonio::compact(args)), out.string());
  EXPECT_EQ(read_file(out), csv);
  EXPECT_EQ(folder_entries(out.parent_path()), std::vector<std::string>{"log.csv"});
}

TEST_F(DialogCommandsTest, ExportRecipesReplacesAFileAndEndsWithTheBrace) {
  add_own_rules();
  // Switching the first shipped recipe on makes it exportable, and with the two own rules that
  // gives a count of 3.
  core->with_config([](Config& c) { c.rules[0].enabled = true; });  // one shipped recipe switched on
  const fs::path out = tmp / "out/drawlyne-recipes.json";
  write_file(out, std::string(100000, 'o'));
  // The file's permissions are set first, so the check below can show they survive the
  // replacement.
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  shell->save_answer = Chosen{out};

  jsonio::Value answer = ok("export_recipes", R"({"title":"T"})");
  EXPECT_EQ(jsonio::compact(answer), R"({"path":")" + out.string() + R"(","count":3})");
  const std::string text = read_file(out);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  // The file is written indented, with format as a member of the top-level object.
  EXPECT_NE(text.find("\n  \"format\": \"drawlyne-recipes\""), std::string::npos);
  auto back = recipes_file::parse(text);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 3u);
  // Recipes are exported in configuration order: the shipped recipe first, then the own rules.
  EXPECT_EQ((*back)[0].id, presets::default_rules()[0].id);
  EXPECT_EQ((*back)[1].name, "My PDFs");
  EXPECT_EQ((*back)[2].name, "Old PDFs");
  // The user's permission bits stay; nothing is left beside the file.
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(folder_entries(out.parent_path()), std::vector<std::string>{"drawlyne-recipes.json"});
}

// With nothing switched on and nothing user-made, export refuses with a localised message, in
// English and then French, before any dialog opens.
TEST_F(DialogCommandsTest, NothingToExportIsRefusedWithoutADialog) {
  EXPECT_EQ(refused("export_recipes", R"({"title":"T"})"),
            "There is nothing to export yet. Switch a recipe on, change one or make your own, then export.");
  i18n::set_choice("fr");
  EXPECT_EQ(refused("export_recipes", R"({"title":"T"})"), i18n::t_in("fr", "recipes.export.none"));
  EXPECT_TRUE(shell->opened_dialogs().empty());
}

// chosen_file::write is driven directly with FailingIo to fail at write, fsync or rename. The
// error text is the system message followed by the errno value, and each time the old file stays
// whole with no temporary file beside it.
TEST_F(DialogCommandsTest, AFailedExportLeavesTheOldFileWhole) {
  const fs::path out = tmp / "out/drawlyne-recipes.json";
  const std::string old = "{\"format\":\"drawlyne-recipes\",\"version\":1,\"recipes\":[]}";
  const std::string fresh = std::string(300000, 'n');
  write_file(out, old);
  struct Case {
    FailingIo io;
    const char* error;
  } cases[] = {
      {FailingIo(FailingIo::Step::Write, ENOSPC, 65536), "No space left on device (os error 28)"},
      {FailingIo(FailingIo::Step::Fsync, EIO), "Input/output error (os error 5)"},
      {FailingIo(FailingIo::Step::Rename, EROFS), "Read-only file system (os error 30)"},
  };
  for (Case& c : cases) {
    Status s = chosen_file::write(out, fresh, c.io);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_EQ(read_file(out), old);
    EXPECT_EQ(folder_entries(out.parent_path()), std::vector<std::string>{"drawlyne-recipes.json"});
  }

  // Failures that stop root too: the chosen file's folder is a file, or the
  // chosen name is a folder.
  add_own_rules();
  // Path errors in the real export: a parent that is a regular file, and a target that is a
  // folder. Both leave what was already there untouched.
  write_file(tmp / "plain", "keep");
  shell->save_answer = Chosen{tmp / "plain/drawlyne-recipes.json"};
  EXPECT_EQ(refused("export_recipes", R"({"title":"T"})"), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(tmp / "plain"), "keep");
  fs::create_directories(tmp / "taken/inside");
  shell->save_answer = Chosen{tmp / "taken"};
  EXPECT_EQ(refused("export_logbook", R"({"title":"T","csv":"x"})"), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(tmp / "taken/inside"));
  // Lists all of tmp to show that neither failed export left a temporary file anywhere.
  EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"data", "home", "out", "plain", "taken"}));
}

TEST_F(DialogCommandsTest, AnExportToANameNearTheLengthLimitWorks) {
  // The temporary name beside it is longer than the name itself.
  const fs::path out = tmp / (std::string(120, 'a') + std::string(65, 'b') + "\xC3\xA9" + std::string(60, 'c') + ".csv");
  // The name is 251 bytes, so a temporary name longer than it could pass the file-system limit;
  // the write must still succeed.
  ASSERT_EQ(out.filename().string().size(), 251u);
  write_file(out, "old");
  shell->save_answer = Chosen{out};
  ok("export_logbook", R"({"title":"T","csv":"new"})");
  EXPECT_EQ(read_file(out), "new");
}

// -- imports -------------------------------------------------------------------------------

TEST_F(DialogCommandsTest, ImportTakesFilesUpToTwoMillionBytes) {
  // The size limit is chosen_file::kMaxRecipeBytes. Spaces after valid JSON keep the text valid,
  // so only the size decides: 2,000,001 bytes is refused and adds nothing, while exactly 2,000,000
  // imports one rule.
  const std::string text = recipe_file_of({own_rule("x", "Big one", "{documents}/Big")});
  const fs::path in = tmp / "in.json";
  shell->open_answer = Chosen{in};
  const size_t before = rule_ids().size();

  write_file(in, text + std::string(chosen_file::kMaxRecipeBytes + 1 - text.size(), ' '));
  ASSERT_EQ(fs::file_size(in), 2'000'001u);
  EXPECT_EQ(refused("import_recipes", R"({"title":"T"})"), kImportBad);
  EXPECT_EQ(rule_ids().size(), before);

  write_file(in, text + std::string(chosen_file::kMaxRecipeBytes - text.size(), ' '));
  ASSERT_EQ(fs::file_size(in), 2'000'000u);
  jsonio::Value needs = ok("import_recipes", R"({"title":"T"})");
  // Imported rules get ids from imported-1 upward, and missing lists the paths the rule needs that
  // are not there, none in this case.
  EXPECT_EQ(jsonio::compact(needs), R"([{"id":"imported-1","name":"Big one","missing":[]}])");
  EXPECT_EQ(rule_ids().size(), before + 1);
}

// Each file is refused with the same message and adds nothing: single-byte encoded text, a wrong
// format tag, version 2, an empty file, a folder, a FIFO and a missing file.
TEST_F(DialogCommandsTest, ImportRefusesWhatIsNoRecipeFileAndAddsNothing) {
  const std::string good = recipe_file_of({own_rule("x", "One", "{documents}/One")});
  std::string wrong_format = good, wrong_version = good;
  wrong_format.replace(wrong_format.find("drawlyne-recipes"), 16, "drawlyne-recipez");
  wrong_version.replace(wrong_version.find("\"version\": 1"), 12, "\"version\": 2");
  write_file(tmp / "latin1.json", good.substr(0, good.size() - 1) + ",\"x\":\"caf\xE9\"}");
  write_file(tmp / "format.json", wrong_format);
  write_file(tmp / "version.json", wrong_version);
  write_file(tmp / "empty.json", "");
  fs::create_directories(tmp / "folder.json");
  // A FIFO has no writer here, and a plain open for reading would wait for one, so the import must
  // refuse it without blocking.
  ASSERT_EQ(::mkfifo((tmp / "pipe.json").c_str(), 0600), 0);
  const std::string config_before = config_text();
  const auto ids_before = rule_ids();
  for (const char* name :
       {"latin1.json", "format.json", "version.json", "empty.json", "folder.json", "pipe.json", "missing.json"}) {
    shell->open_answer = Chosen{tmp / name};
    EXPECT_EQ(refused("import_recipes", R"({"title":"T"})"), kImportBad) << name;
  }
  // A device is no file either, and reading it must not hang.
  shell->open_answer = Chosen{"/dev/zero"};
  EXPECT_EQ(refused("import_recipes", R"({"title":"T"})"), kImportBad);
  EXPECT_EQ(rule_ids(), ids_before);
  EXPECT_EQ(config_text(), config_before);
}

// Imported rules are appended switched off and without a preset link, even a shipped recipe that
// was exported switched on. Each import continues the numbering from the last imported id.
TEST_F(DialogCommandsTest, ImportAppendsSwitchedOffRulesAndTellsWhatIsMissing) {
  Rule shipped_on = presets::default_rules()[0];
  shipped_on.enabled = true;
  const fs::path in = tmp / "in.json";
  write_file(in, recipe_file_of({shipped_on, own_rule("custom-1", "Far", "/Nowhere/Sorted")}));
  shell->open_answer = Chosen{in};

  jsonio::Value first = ok("import_recipes", R"({"title":"T"})");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["id"], "imported-1");
  EXPECT_EQ(first[1]["id"], "imported-2");
  EXPECT_EQ(jsonio::compact(first[1]), R"({"id":"imported-2","name":"Far","missing":["/Nowhere/Sorted"]})");
  // The same file again: its rules again, with fresh ids.
  jsonio::Value second = ok("import_recipes", R"({"title":"T"})");
  EXPECT_EQ(second[0]["id"], "imported-3");
  EXPECT_EQ(second[1]["id"], "imported-4");

  Config saved = store::load_or_create(data / "config.json").config;
  // Ten default rules, plus two from each of the two imports.
  ASSERT_EQ(saved.rules.size(), 14u);
  for (size_t i = 10; i < 14; ++i) {
    EXPECT_FALSE(saved.rules[i].enabled);
    EXPECT_FALSE(saved.rules[i].preset.has_value());
  }
  EXPECT_EQ(saved.rules[10].name, shipped_on.name);
}

// When the save fails the error is answered, yet the imported rule stays last in the live
// configuration.
TEST_F(DialogCommandsTest, AnImportWhoseSaveFailsKeepsTheRulesRunning) {
  const fs::path in = tmp / "in.json";
  write_file(in, recipe_file_of({own_rule("x", "One", "{documents}/One")}));
  shell->open_answer = Chosen{in};
  // The configuration's name taken by a folder: no save can replace it.
  fs::remove(data / "config.json");
  fs::create_directories(data / "config.json/inside");
  EXPECT_EQ(refused("import_recipes", R"({"title":"T"})"), "Is a directory (os error 21)");
  EXPECT_EQ(rule_ids().back(), "imported-1");
}

// Export, then import into a fresh data folder and export again: the rule shapes match pair by
// pair, and the ids become imported-1 onward.
TEST_F(DialogCommandsTest, ImportThenExportRoundTripsTheUsersRules) {
  add_own_rules();
  const fs::path first = tmp / "first.json", second = tmp / "second.json";
  shell->save_answer = Chosen{first};
  ok("export_recipes", R"({"title":"T"})");
  const auto exported = recipes_file::parse(read_file(first));
  ASSERT_TRUE(exported.has_value());

  // On another computer: a fresh data folder with nothing changed.
  data = tmp / "data2";
  restart();
  shell->open_answer = Chosen{first};
  ok("import_recipes", R"({"title":"T"})");
  shell->save_answer = Chosen{second};
  ok("export_recipes", R"({"title":"T"})");
  const auto again = recipes_file::parse(read_file(second));
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->size(), exported->size());
  for (size_t i = 0; i < again->size(); ++i) {
    EXPECT_EQ(recipes_file::shape((*again)[i]), recipes_file::shape((*exported)[i]));
    EXPECT_EQ((*again)[i].id, "imported-" + std::to_string(i + 1));
  }
}

// -- choosing a folder ---------------------------------------------------------------------------

TEST_F(DialogCommandsTest, ChooseFolderAnswersThePathAsText) {
  // Unsetting the variable means the program is not sandboxed.
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
  const fs::path odd = tmp / "caf\xE9";
  fs::create_directories(odd);
  shell->folder_answer = Chosen{odd};
  // The answer is text, so the folder name's stray byte comes back as a different byte sequence,
  // not as it is stored on disk.
  EXPECT_EQ(ok("choose_folder", R"({"title":"T"})"), (tmp / "caf\xEF\xBF\xBD").string());
  // Outside the sandbox nothing is granted or saved.
  EXPECT_TRUE(core->with_config([](const Config& c) { return c.folder_grants.empty(); }));
}

TEST_F(DialogCommandsTest, ChooseFolderGrantsTheFolderWhenSandboxed) {
  // Set, even to empty, means sandboxed; restart is needed because the core reads the variable
  // only when it is created.
  EnvVar sandbox("APP_SANDBOX_CONTAINER_ID", "");
  restart();
  const fs::path chosen = tmp / "Projects";
  fs::create_directories(chosen);
  shell->folder_answer = Chosen{chosen};
  EXPECT_EQ(ok("choose_folder", R"({"title":"T"})"), chosen.string());
  Config saved = store::load_or_create(data / "config.json").config;
  EXPECT_EQ(saved.folder_grants.count(chosen.string()), 1u);

  // A folder that cannot be granted is not answered.
  shell->folder_answer = Chosen{tmp / "gone"};
  // A folder that cannot be granted is refused with the system's reason, and the saved grants stay
  // at one.
  EXPECT_EQ(refused("choose_folder", R"({"title":"T"})"), "could not bookmark that folder: No such file or directory");
  EXPECT_EQ(store::load_or_create(data / "config.json").config.folder_grants.size(), 1u);
}

}  // namespace
}  // namespace drawlyne
