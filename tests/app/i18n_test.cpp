/*
 * Checks the translation tables and the language functions built on them. One group reads each
 * table file in the source tree, compares it with the compiled-in sources, and checks its line
 * format, its keys against English, its placeholders, French typography and the fixed words used
 * as folder names or stored rule names. The I18nLanguage fixture clears the four locale variables
 * and saves the stored choice around each test. The lookup tests cover English fallback, plural
 * keys, placeholder filling, the Unicode isolate marks around shown values, list joining and shown
 * recipe names.
 */
#include "app/src/i18n.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "rules/unicode.h"

namespace drawlyne::i18n {
namespace {

namespace fs = std::filesystem;

// -- the table files ---------------------------------------------------------

constexpr std::array<std::string_view, 4> kLanguages = {"en", "ar", "es", "fr"};

// Every plural family; English carries ".one" and ".other" of each.
const std::vector<std::string> kPluralFamilies = {
    "activity.run.head",      "describe.age.days",  "editor.dryrun.more",   "editor.dryrun.title",
    "logbook.count.filtered", "logbook.exported",   "pill.moved_many.title", "pill.ungranted.title_many",
    "pill.record.unlogged.title", "record.unlogged", "status.handled_only",
    "recipes.clashes.title",  "recipes.exported",   "recipes.imported",     "recipes.would.move",
    "recipes.would.rename",   "recipes.would.stage", "skips.names_more",    "skips.title",
    "staging.empty",          "staging.held_days",  "staging.hint",         "staging.purge_armed",
    "staging.purged",         "status.handled",     "status.left_alone",
};

// True only for a name listed exactly in kPluralFamilies; the placeholder test uses it to tell a
// plural .one form from a key that merely ends in .one.
bool is_plural_family(const std::string& family) {
  return std::find(kPluralFamilies.begin(), kPluralFamilies.end(), family) != kPluralFamilies.end();
}

// The forms a language carries beyond the English ones, and its full size.
struct Shape {
  // Plural forms this language adds to each family beyond .one and .other.
  std::vector<std::string> extra_forms;
  // Expected total key count: 541 English keys; es and fr add many to each of the 26 families, 541
  // + 26 = 567, and ar adds four forms each, 541 + 4 × 26 = 645.
  size_t keys;
};
// Any code not listed, en included, gets the English shape with no extra forms.
Shape shape_of(std::string_view code) {
  if (code == "ar") return {{"zero", "two", "few", "many"}, 645};
  if (code == "es" || code == "fr") return {{"many"}, 567};
  return {{}, 541};
}

// Two levels above DRAWLYNE_TEST_DATA, then app/src/i18n; the result depends on where the build
// points that macro.
fs::path table_dir() { return fs::path(DRAWLYNE_TEST_DATA).parent_path().parent_path() / "app" / "src" / "i18n"; }

// Reads the file in binary mode so bytes and line endings stay exactly as stored for the byte
// comparison; an unreadable file gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tables present in the source tree, in the order en, ar, es, fr.
std::vector<std::pair<std::string, std::string>> present_tables() {
  // A language whose file is absent is skipped, so each test below works on whatever subset
  // exists, with English first when present.
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view code : kLanguages) {
    fs::path p = table_dir() / (std::string(code) + ".json");
    if (fs::exists(p)) out.emplace_back(std::string(code), read_file(p));
  }
  return out;
}

// A parse failure is recorded as a test failure and an empty table returned, so the test goes on
// and reports its other mismatches.
tables::Table parsed(const std::string& code, const std::string& text) {
  Result<tables::Table> t = tables::parse(code, text);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return t.ok() ? t.value() : tables::Table{};
}

// Names in braces made only of lower-case letters and underscores: {n} and {rule} count, while {},
// { a} and {N} do not.
std::set<std::string> placeholders(const std::string& text) {
  static const std::regex name(R"(\{([a-z_]+)\})");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

TEST(I18nTables, EnglishIsPresentAndEmbedded) {
  auto tables = present_tables();
  ASSERT_FALSE(tables.empty());
  ASSERT_EQ(tables.front().first, "en");
  // Exactly the files of the source tree are compiled in, byte for byte, in order.
  std::span<const tables::Source> embedded = tables::embedded();
  ASSERT_EQ(embedded.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(embedded[i].code, tables[i].first);
    EXPECT_TRUE(embedded[i].text == tables[i].second) << tables[i].first << " differs from its file";
  }
}

TEST(I18nTables, EachFileHasTheFlatFileForm) {
  // One member per line, two spaces in, no escapes but \", a comma after all but the last.
  static const std::regex member(R"re(  "([a-z0-9_]+(\.[a-z0-9_]+)+)": "((?:[^"\\]|\\")*)"(,?))re");
  for (const auto& [code, text] : present_tables()) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(unicode::is_valid_utf8(text));
    ASSERT_TRUE(text.ends_with("}\n"));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // At least the opening brace, one member and the closing brace.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines.back(), "}");
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, member)) << "line " << i + 1 << ": " << lines[i];
      // i + 2 == size marks the last member, since the final line is the closing brace; it alone
      // has no comma.
      bool last = i + 2 == lines.size();
      EXPECT_EQ(m[4].str(), last ? "" : ",") << "line " << i + 1;
    }
    tables::Table t = parsed(code, text);
    EXPECT_EQ(t.size(), lines.size() - 2);  // no key given twice
  }
}

// Every table must hold all English keys, its only other keys must be its shape's extra forms of a
// plural family, each such form must exist, and its size must match the shape.
TEST(I18nTables, EveryTableHasTheEnglishKeysAndOnlyExtraPluralForms) {
  auto files = present_tables();
  tables::Table en = parsed("en", files.front().second);
  for (const std::string& family : kPluralFamilies) {
    EXPECT_TRUE(en.contains(family + ".one")) << family;
    EXPECT_TRUE(en.contains(family + ".other")) << family;
  }
  for (const auto& [code, text] : files) {
    SCOPED_TRACE(code);
    tables::Table t = parsed(code, text);
    Shape shape = shape_of(code);
    for (const auto& [key, _] : en) EXPECT_TRUE(t.contains(key)) << "missing " << key;
    std::set<std::string> allowed;
    for (const std::string& family : kPluralFamilies)
      for (const std::string& form : shape.extra_forms) allowed.insert(family + "." + form);
    for (const auto& [key, _] : t)
      if (!en.contains(key)) {
        EXPECT_TRUE(allowed.contains(key)) << "unexpected key " << key;
      }
    // Every extra form of every family must exist, so a language cannot leave out one family's few
    // or many.
    for (const std::string& key : allowed) EXPECT_TRUE(t.contains(key)) << "missing form " << key;
    EXPECT_EQ(t.size(), shape.keys);
  }
}

// A key English has must carry exactly English's placeholders; an extra plural form, which English
// lacks, is checked against the family's English .one and .other.
TEST(I18nTables, PlaceholdersAgreeAcrossLanguages) {
  auto files = present_tables();
  tables::Table en = parsed("en", files.front().second);
  for (const auto& [code, text] : files) {
    SCOPED_TRACE(code);
    tables::Table t = parsed(code, text);
    for (const auto& [key, value] : t) {
      auto english = en.find(key);
      if (english != en.end()) {
        std::set<std::string> want = placeholders(english->second);
        // The form for one may say "one" in words and leave the count out, never more.
        if (key.ends_with(".one") && is_plural_family(key.substr(0, key.rfind('.'))) && !placeholders(value).contains("n"))
          want.erase("n");
        EXPECT_EQ(placeholders(value), want) << key;
        continue;
      }
      // An extra plural form ("two", "few", ...) holds the names of the family's English
      // forms; it may leave the count out where the language spells the number in words.
      std::string family = key.substr(0, key.rfind('.'));
      std::set<std::string> one = placeholders(en.at(family + ".one"));
      std::set<std::string> other = placeholders(en.at(family + ".other"));
      std::set<std::string> any = one;
      any.insert(other.begin(), other.end());
      for (const std::string& name : placeholders(value)) EXPECT_TRUE(any.contains(name)) << key << " has {" << name << "}";
      // Every name of .other except n must appear in the extra form.
      for (const std::string& name : other)
        if (name != "n") {
          EXPECT_TRUE(placeholders(value).contains(name)) << key << " lacks {" << name << "}";
        }
    }
  }
}

// Each expected text is a raw string delimited by t( and )t, so quotes and braces inside are
// compared exactly as written.
TEST(I18nTables, EnglishTextsAreExactlyAsGiven) {
  struct Case {
    std::string_view key;
    std::string_view text;
  } cases[] = {
      {"conflict.sentence.exclude", R"t("{a}" and "{b}" would both act on the same files in {folder} (a file called {example}, for one), and whichever ran first would win. Turn one of them off, or let "{narrow}" have these files. To do that, open "{broad}" and put {patterns} in "Never touch files whose name".)t"},
      {"conflict.sentence.narrow", R"t("{a}" and "{b}" would both act on the same files in {folder} (a file called {example}, for one), and whichever ran first would win. Turn one of them off, or narrow one so they cannot both claim a file.)t"},
      {"folder.archive", R"t(Archive)t"},
      {"folder.desktop_inbox", R"t(Desktop Inbox)t"},
      {"folder.downloads", R"t(Downloads)t"},
      {"folder.money", R"t(Money)t"},
      {"folder.pdfs", R"t(PDFs)t"},
      {"folder.screenshots", R"t(Screenshots)t"},
      {"folder.sorted", R"t(Sorted)t"},
      {"folder.category.archives", R"t(Archives)t"},
      {"folder.category.audio", R"t(Audio)t"},
      {"folder.category.documents", R"t(Documents)t"},
      {"folder.category.images", R"t(Images)t"},
      {"folder.category.installers", R"t(Installers)t"},
      {"folder.category.other", R"t(Other)t"},
      {"folder.category.video", R"t(Video)t"},
      {"language.refused", R"t(Drawlyne does not carry the language "{language}", so nothing changed.)t"},
      {"list.and", R"t({items} and {last})t"},
      {"logbook.reveal_gone", R"t(That file is no longer there.)t"},
      {"login.locked_off.macos", R"t(macOS is holding Drawlyne back from starting at login, because it was switched off in System Settings, General, Login Items. Switch it back on there and Drawlyne will start with you.)t"},
      {"login.refused.macos", R"t(macOS would not change the login setting: {error})t"},
      {"login.macos_not_found", R"t(macOS cannot find Drawlyne to start at login. Move Drawlyne to Applications and try again.)t"},
      {"login.macos_too_old", R"t(Starting at login needs macOS 13 or later.)t"},
      {"login.macos_unknown_status", R"t(macOS returned an unknown login item status {status})t"},
      {"login.locked_off.linux", R"t(Your desktop is holding Drawlyne back from starting at login, because its autostart entry was switched off in the desktop's startup settings. Switch it back on there and Drawlyne will start with you.)t"},
      {"login.refused.linux", R"t(Drawlyne could not change its autostart entry: {error})t"},
      {"login.linux_not_found", R"t(The autostart entry cannot find Drawlyne to start at login. Start Drawlyne from where it is installed now and try again.)t"},
      {"login.linux_too_old", R"t(Starting at login needs a desktop that reads the autostart folder.)t"},
      {"login.linux_unknown_status", R"t(The autostart entry gave an unknown login status {status})t"},
      {"skip.folder_privacy_refused.linux", R"t(The system has not let Drawlyne read this folder. Open the recipe, choose the folder again in the file chooser so that it is handed to Drawlyne, then choose Run now.)t"},
      {"skip.folder_not_granted.linux", R"t(Drawlyne has not been given this folder, or the folder has moved since it was chosen. Open the recipe and choose the folder in the file chooser, and Drawlyne will sort it.)t"},
      {"skip.path_too_long.linux", R"t(The finished path would be too long for this file system. Choose a shorter destination folder.)t"},
      {"skip.move_failed.linux", R"t(The system refused to move this file.)t"},
      {"help.promise.4", R"t(It never reads inside a file, except the first two pages of a PDF when a recipe looks for words in it. That text is read only on this computer.)t"},
      {"help.faq.15.a", R"t(About ten seconds after it stops changing, unless the recipe was told to wait a number of days first. Drawlyne leaves a file that is still being written alone and comes back for it once it has settled.)t"},
      {"pill.moved_one.title", R"t(Drawlyne moved {name})t"},
      {"pill.moved_one.body", R"t("{rule}" put it in {folder}. Open Drawlyne to undo it.)t"},
      {"pill.moved_one.body_staged", R"t("{rule}" put it in Staging, where nothing is deleted until you confirm it. Open Drawlyne to undo it.)t"},
      {"pill.moved_many.title.one", R"t(Drawlyne moved {n} file)t"},
      {"pill.moved_many.title.other", R"t(Drawlyne moved {n} files)t"},
      {"pill.moved_many.body_one_recipe", R"t("{rule}" acted on them. Open Drawlyne to see where, or undo any of it.)t"},
      {"pill.moved_many.body_many_recipes", R"t({rules} acted. Open Drawlyne to see where, or undo any of it.)t"},
      {"pill.ungranted.title_one", R"t(Drawlyne cannot reach {folder})t"},
      {"pill.ungranted.title_many.one", R"t(Drawlyne cannot reach {n} folder)t"},
      {"pill.ungranted.title_many.other", R"t(Drawlyne cannot reach {n} folders)t"},
      {"pill.ungranted.body_one_recipe_one_folder", R"t("{rule}" is on and filing nothing there. Open Drawlyne and choose the folder again.)t"},
      {"pill.ungranted.body_one_recipe", R"t("{rule}" is on and filing nothing there. Open Drawlyne and choose the folders again.)t"},
      {"pill.ungranted.body_many_recipes", R"t({rules} are on and filing nothing there. Open Drawlyne and choose the folders again.)t"},
      {"place.downloads", R"t(Downloads)t"},
      {"place.documents", R"t(Documents)t"},
      {"place.pictures", R"t(Pictures)t"},
      {"place.desktop", R"t(Desktop)t"},
      {"place.home", R"t(Home)t"},
      {"rating.no_store_page", R"t(this copy has no store page to rate it on)t"},
      {"recipe.sort_my_folder.name", R"t(Create My Own)t"},
      {"recipe.clean_downloads.name", R"t(Keep Downloads clean)t"},
      {"recipe.sweep_screenshots.name", R"t(Sweep screenshots off the Desktop)t"},
      {"recipe.age_out_installers.name", R"t(Age out old installers)t"},
      {"recipe.collect_money.name", R"t(Collect invoices and receipts)t"},
      {"recipe.archive_old.name", R"t(Archive old Desktop files)t"},
      {"recipe.tidy_desktop.name", R"t(Tidy Desktop overnight)t"},
      {"recipe.pdfs_to_documents.name", R"t(File PDFs into Documents)t"},
      {"recipe.photos_out_of_downloads.name", R"t(Photos out of Downloads)t"},
      {"recipe.drain_incomplete.name", R"t(Drain incomplete downloads)t"},
      {"recipes.export.none", R"t(There is nothing to export yet. Switch a recipe on, change one or make your own, then export.)t"},
      {"recipes.import.bad", R"t(That file is not a Drawlyne recipe file. Choose a file saved with Export recipes.)t"},
      {"redo.not_undone", R"t(that action has not been undone, so there is nothing to redo)t"},
      {"redo.purged", R"t(permanently deleted from staging; nothing to redo)t"},
      {"redo.file_gone", R"t(the file is no longer where you put it back)t"},
      {"redo.place_occupied", R"t(something else is now in that place; not overwriting)t"},
      {"refuse.no_such_rule", R"t(no such rule)t"},
      {"refuse.no_such_action", R"t(no such action)t"},
      {"refuse.not_configured", R"t(Pick a folder to sort and a folder to sort it into first.)t"},
      {"refuse.no_name", R"t(Give the recipe a name.)t"},
      {"refuse.shipped_recipe", R"t(That is one of Drawlyne's own recipes, so it stays on the list. Switch it off, or rename it to something you will use.)t"},
      {"refuse.folder_gone", R"t(The folder this needs is no longer there. It was moved, renamed or deleted, so Drawlyne cannot put the file back into it.)t"},
      {"settings.zoom_refused", R"t(Drawlyne cannot draw at {percent} per cent.)t"},
      {"skip.folder_unreadable", R"t(Drawlyne could not read this folder. If it is on another drive or a network share, check it is still connected.)t"},
      {"skip.folder_privacy_refused", R"t(macOS has not let Drawlyne read this folder. Open System Settings > Privacy & Security > Files and Folders, find Drawlyne, switch this folder on, then choose Run now.)t"},
      {"skip.folder_not_granted", R"t(macOS has not let Drawlyne into this folder, or the folder has moved since it was chosen. Open the recipe and choose the folder, and Drawlyne will sort it.)t"},
      {"skip.destination_unwritable", R"t(Drawlyne could not create or write the destination folder. Check it still exists and that you can write to it.)t"},
      {"skip.cloud_only", R"t(This file is stored online only, so moving it would download it first. Drawlyne left it alone. Make it available offline if you want it sorted.)t"},
      {"skip.path_too_long.macos", R"t(The finished path would be too long for macOS. Choose a shorter destination folder.)t"},
      {"skip.source_locked", R"t(The file is open in another program. Drawlyne will try again on the next pass.)t"},
      {"skip.copy_failed", R"t(Drawlyne could not finish copying this file to another drive, so it left the original exactly where it was.)t"},
      {"skip.move_failed.macos", R"t(macOS refused to move this file.)t"},
      {"skip.pdf_no_text", R"t(This PDF has no text to read (it is a scan or a picture), so it was judged by its name.)t"},
      {"skip.pdf_locked", R"t(This PDF is password-protected, so it was judged by its name.)t"},
      {"skip.pdf_too_big", R"t(This PDF is too large to read quickly, so it was judged by its name.)t"},
      {"skip.pdf_unreadable", R"t(This PDF could not be read, so it was judged by its name.)t"},
      {"tray.open", R"t(Open Drawlyne)t"},
      {"tray.find", R"t(Find a moved file)t"},
      {"tray.run", R"t(Run all recipes now)t"},
      {"tray.quit", R"t(Quit Drawlyne)t"},
      {"tray.tooltip", R"t(Drawlyne is watching your folders)t"},
      {"undo.already_undone", R"t(already undone)t"},
      {"undo.purged", R"t(permanently deleted from staging; nothing to restore)t"},
      {"undo.file_gone", R"t(the file is no longer where this action put it)t"},
      {"undo.place_occupied", R"t(the original location is occupied; not overwriting)t"},
      {"action.dismiss", R"t(Dismiss)t"},
      {"busy.running", R"t(Running…)t"},
      {"activity.path", R"t({from} → {to})t"},
      {"logbook.from_to", R"t({from} → {to})t"},
      {"describe.quoted", R"t("{text}")t"},
      {"describe.patterns.four", R"t({a}, {b}, {c}, or {d})t"},
      {"editor.dest.choose", R"t(Choose a folder…)t"},
      {"recipes.list.safety", R"t(No recipe ever moves your shortcuts, your folders or your hidden files, and nothing is deleted: "delete" means Staging, which you confirm.)t"},
      {"staging.empty.other", R"t(Staging is empty. "Delete" in Drawlyne always means "move here first"; files wait {n} days and are only ever removed when you confirm it below.)t"},
      {"help.faq.2.a", R"t(A blank recipe. Choose a folder to sort and a folder to sort it into, name it what you like, and press Sort now. The "+ Create My Own" button at the top of the list gives you a second one, and a third, and each of those can be removed again. The ten named recipes cannot, because nothing would bring them back.)t"},
      {"platform.windows.folders_hint", R"t(Windows lets Downloads, Desktop, Documents and Pictures be moved, and OneDrive moves them by default. Drawlyne asks Windows where they are rather than guessing, so a recipe that says "Desktop" acts on the Desktop you actually see.)t"},
      {"skips.item", R"t({what}: {sentence} {rule})t"},
      {"editor.raw.hint", R"t(This recipe mixes several kinds of match, so it is shown as written. {star} stands for anything.)t"},
      {"recipes.clashes.title.one", R"t(Two recipes want the same files)t"},
      {"recipes.clashes.title.other", R"t({n} pairs of recipes want the same files)t"},
  };
  // t_in takes the language code directly, so the check does not depend on the stored choice.
  for (const Case& c : cases) EXPECT_EQ(t_in("en", c.key), c.text) << c.key;
}

// Words that become folder names on disk or are compared with stored rules
// and destinations, in en, ar, es, fr: they never change.
struct StoredWord {
  std::string_view key;
  std::array<std::string_view, 4> text;  // en, ar, es, fr
};
// Each row gives the expected text per language; the French typography test also reads this list
// to exempt these words.
const StoredWord kStoredWords[] = {
    {"folder.archive", {"Archive", "الأرشيف", "Archivo", "Archive"}},
    {"folder.desktop_inbox", {"Desktop Inbox", "وارد سطح المكتب", "Bandeja de entrada del escritorio", "Boîte de réception du Bureau"}},
    {"folder.downloads", {"Downloads", "التنزيلات", "Descargas", "Téléchargements"}},
    {"folder.money", {"Money", "المال", "Dinero", "Argent"}},
    {"folder.pdfs", {"PDFs", "ملفات PDF", "PDF", "PDF"}},
    {"folder.screenshots", {"Screenshots", "لقطات الشاشة", "Capturas de pantalla", "Captures d'écran"}},
    {"folder.sorted", {"Sorted", "المفروزة", "Ordenados", "Triés"}},
    {"folder.category.archives", {"Archives", "الأرشيفات", "Comprimidos", "Archives"}},
    {"folder.category.audio", {"Audio", "الصوتيات", "Audio", "Audio"}},
    {"folder.category.documents", {"Documents", "المستندات", "Documentos", "Documents"}},
    {"folder.category.images", {"Images", "الصور", "Imágenes", "Images"}},
    {"folder.category.installers", {"Installers", "مثبّتات البرامج", "Instaladores", "Programmes d'installation"}},
    {"folder.category.other", {"Other", "أخرى", "Otros", "Autres"}},
    {"folder.category.video", {"Video", "الفيديو", "Video", "Vidéo"}},
    {"place.downloads", {"Downloads", "التنزيلات", "Descargas", "Téléchargements"}},
    {"place.documents", {"Documents", "المستندات", "Documentos", "Documents"}},
    {"place.pictures", {"Pictures", "الصور", "Imágenes", "Images"}},
    {"place.desktop", {"Desktop", "سطح المكتب", "Escritorio", "Bureau"}},
    {"place.home", {"Home", "المجلد الرئيسي", "Carpeta personal", "Dossier personnel"}},
    {"list.and", {"{items} and {last}", "{items} و{last}", "{items} y {last}", "{items} et {last}"}},
    {"recipe.sort_my_folder.name", {"Create My Own", "أنشئ وصفتك الخاصة", "Crear la mía", "Créer la mienne"}},
    {"recipe.clean_downloads.name", {"Keep Downloads clean", "إبقاء التنزيلات نظيفة", "Mantener Descargas limpia", "Garder le dossier Téléchargements en ordre"}},
    {"recipe.sweep_screenshots.name", {"Sweep screenshots off the Desktop", "نقل لقطات الشاشة من سطح المكتب", "Limpiar capturas del Escritorio", "Débarrasser le Bureau de ses captures d'écran"}},
    {"recipe.age_out_installers.name", {"Age out old installers", "إبعاد برامج التثبيت القديمة بعد مدة", "Apartar instaladores antiguos", "Mettre de côté les anciens programmes d'installation"}},
    {"recipe.collect_money.name", {"Collect invoices and receipts", "جمع الفواتير والإيصالات", "Reunir facturas y recibos", "Rassembler factures et reçus"}},
    {"recipe.archive_old.name", {"Archive old Desktop files", "أرشفة ملفات سطح المكتب القديمة", "Archivar archivos antiguos del Escritorio", "Archiver les anciens fichiers du Bureau"}},
    {"recipe.tidy_desktop.name", {"Tidy Desktop overnight", "ترتيب سطح المكتب خلال الليل", "Ordenar el Escritorio de noche", "Ranger le Bureau pendant la nuit"}},
    {"recipe.pdfs_to_documents.name", {"File PDFs into Documents", "حفظ ملفات PDF في المستندات", "Archivar PDF en Documentos", "Classer les PDF dans Documents"}},
    {"recipe.photos_out_of_downloads.name", {"Photos out of Downloads", "إخراج الصور من التنزيلات", "Fotos fuera de Descargas", "Photos hors de Téléchargements"}},
    {"recipe.drain_incomplete.name", {"Drain incomplete downloads", "تفريغ التنزيلات غير المكتملة", "Apartar descargas incompletas", "Vider les téléchargements incomplets"}},
};

// The French test uses this to skip stored words, which keep their straight apostrophe.
bool is_stored_word(std::string_view key) {
  return std::any_of(std::begin(kStoredWords), std::end(kStoredWords),
                     [&](const StoredWord& w) { return w.key == key; });
}

TEST(I18nTables, StoredFolderWordsAndRecipeNamesInEveryLanguage) {
  for (const auto& [code, text] : present_tables()) {
    tables::Table t = parsed(code, text);
    // Column of this language in kLanguages, matching the order of StoredWord::text.
    size_t col = std::find(kLanguages.begin(), kLanguages.end(), code) - kLanguages.begin();
    for (const StoredWord& w : kStoredWords) EXPECT_EQ(t[std::string(w.key)], w.text[col]) << code << " " << w.key;
  }
}

TEST(I18nTables, FrenchTypography) {
  // The typographic apostrophe, a narrow no-break space before ? ; ! and
  // inside guillemets, a no-break space before a colon. Stored words keep
  // their straight apostrophe, also where a sentence quotes them.
  auto files = present_tables();
  auto fr = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.first == "fr"; });
  if (fr == files.end()) GTEST_SKIP() << "no French table";
  // U+202F narrow no-break space and U+00A0 no-break space, as UTF-8 strings.
  constexpr std::string_view kNarrow = "\u202f", kNoBreak = "\u00a0";
  // French stored words holding a straight apostrophe, Captures d'écran and Programmes
  // d'installation; they are cut out of each text before the apostrophe check.
  std::vector<std::string_view> stored;
  for (const StoredWord& w : kStoredWords)
    if (w.text[3].find('\'') != std::string_view::npos) stored.push_back(w.text[3]);
  for (const auto& [key, text] : parsed(fr->first, fr->second)) {
    if (is_stored_word(key)) continue;
    std::string rest = text;
    for (std::string_view word : stored)
      for (size_t at = rest.find(word); at != std::string::npos; at = rest.find(word)) rest.erase(at, word.size());
    EXPECT_EQ(rest.find('\''), std::string::npos) << key << ": " << text;
    // True when the bytes just before position at end with the given space.
    auto after = [&](size_t at, std::string_view space) { return std::string_view(text).substr(0, at).ends_with(space); };
    // Each ?, ; or ! must follow a narrow no-break space.
    for (size_t at = text.find_first_of("?;!"); at != std::string::npos; at = text.find_first_of("?;!", at + 1))
      EXPECT_TRUE(after(at, kNarrow)) << key << ": " << text;
    // A colon followed by a space must have a no-break space before it; a colon with no space
    // after it is not checked.
    for (size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 1))
      EXPECT_TRUE(after(at, kNoBreak)) << key << ": " << text;
    // « is two bytes in UTF-8 (C2 AB), so at + 2 is the first byte after it, where the narrow
    // space must begin.
    for (size_t at = text.find("\u00ab"); at != std::string::npos; at = text.find("\u00ab", at + 1))
      EXPECT_TRUE(std::string_view(text).substr(at + 2).starts_with(kNarrow)) << key << ": " << text;
    // » must follow a narrow space, checked the same way as ?.
    for (size_t at = text.find("\u00bb"); at != std::string::npos; at = text.find("\u00bb", at + 1))
      EXPECT_TRUE(after(at, kNarrow)) << key << ": " << text;
  }
}

TEST(I18nTables, OneWordForARecipe) {
  // What the user switches on is a recipe in every language, never a rule.
  struct Case {
    std::string_view code;
    std::vector<std::string_view> words;
  } cases[] = {{"es", {"regla", "Regla"}}, {"fr", {"règle", "Règle"}}, {"ar", {"\u0642\u0627\u0639\u062f", "\u0642\u0648\u0627\u0639\u062f"}}};
  // Each table is searched only for its own language's words, in every value; both capitalisations
  // are listed because find is case sensitive.
  for (const auto& [code, text] : present_tables()) {
    for (const Case& c : cases) {
      if (c.code != code) continue;
      for (const auto& [key, value] : parsed(code, text))
        for (std::string_view word : c.words) EXPECT_EQ(value.find(word), std::string::npos) << code << " " << key;
    }
  }
}

TEST(I18nTables, ArabicOneAndTwoAreSaidWithTheNoun) {
  // Arabic says one and two with the noun ("ملف واحد", "ملفان"): a digit before
  // a singular noun reads wrong. Only a count that stands without a noun stays.
  auto files = present_tables();
  auto ar = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.first == "ar"; });
  if (ar == files.end()) GTEST_SKIP() << "no Arabic table";
  tables::Table t = parsed(ar->first, ar->second);
  for (const std::string& family : kPluralFamilies) {
    // logbook.count.filtered is the one family whose .one and .two must keep {n}; every other
    // family's must not hold it.
    const bool bare_count = family == "logbook.count.filtered";
    for (const char* form : {".one", ".two"})
      EXPECT_EQ(t[family + form].find("{n}") != std::string::npos, bare_count) << family << form << ": " << t[family + form];
  }
}

// Each malformed text is refused with a message naming the file by its language code, with a
// reason after the prefix.
TEST(I18nTables, RefusesATableThatIsNotFlat) {
  const char* bad[] = {
      R"([])",                        // not an object
      R"({"a": 1})",                  // a value that is not a text
      R"({"a": {"b": "c"}})",         // nesting
      R"({"a": "b"} x)",              // trailing characters
      R"({"a": "b", "a": "c"})",      // a key given twice
      R"({"a": "b")",                 // unclosed
  };
  for (const char* text : bad) {
    Result<tables::Table> t = tables::parse("es", text);
    ASSERT_FALSE(t.ok()) << text;
    EXPECT_TRUE(t.error().starts_with("src/i18n/es.json is not a flat table: ")) << t.error();
    EXPECT_GT(t.error().size(), std::string_view("src/i18n/es.json is not a flat table: ").size());
  }
  // An empty string is a valid value.
  EXPECT_TRUE(tables::parse("es", R"({"a": "b", "c": ""})").ok());
  tables::Source broken[] = {{"en", R"({"a": "A"})"}, {"fr", R"({"a": 2})"}};
  // English is well formed but French holds a number; build ends the process on it, so
  // EXPECT_DEATH runs it in a child and matches the message that names fr.json.
  EXPECT_DEATH(tables::build(broken), "drawlyne: src/i18n/fr.json is not a flat table: ");
}

// -- language choice ---------------------------------------------------------

// Keeps the locale variables and the choice of the process as they were.
class I18nLanguage : public ::testing::Test {
 protected:
  // The locale variables system_locale reads; SetUp saves and unsets each so every test starts
  // with none set.
  static constexpr const char* kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (const char* v : kVars) {
      const char* value = std::getenv(v);
      // An absent variable is saved as nullopt, so TearDown unsets it again rather than setting it
      // empty.
      saved_.emplace_back(v, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(v);
    }
    saved_choice_ = choice();
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    set_choice(saved_choice_);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string saved_choice_;
};

// Matching is exact: no other letter case, no surrounding space and no region such as en-GB; the
// empty string is not a choice either.
TEST_F(I18nLanguage, OnlyTheFourCodesAndSystemAreChoices) {
  for (const char* yes : {"en", "ar", "es", "fr", "system"}) EXPECT_TRUE(is_choice(yes)) << yes;
  for (const char* no : {"", "FR", "de", "System", "fr ", "en-GB"}) EXPECT_FALSE(is_choice(no)) << no;
}

// choice() reads back the stored value only when is_choice accepts it, and system otherwise, as
// for FR, de and the empty string.
TEST_F(I18nLanguage, StoredChoiceReadsBackOnlyWhenValid) {
  struct Case {
    const char* stored;
    const char* read;
  } cases[] = {{"fr", "fr"}, {"system", "system"}, {"FR", "system"}, {"de", "system"}, {"", "system"}, {"ar", "ar"}};
  for (const Case& c : cases) {
    set_choice(c.stored);
    EXPECT_EQ(choice(), c.read) << c.stored;
  }
}

// With system, the locale's language part before _ or - is matched ignoring case, so FR-ca gives
// fr and es-419 gives es; an unsupported or missing locale gives en. A valid explicit choice
// ignores the locale, and an invalid one such as FR or de gives en.
TEST_F(I18nLanguage, ResolvesChoiceAndLocale) {
  struct Case {
    const char* choice;
    std::optional<std::string_view> locale;
    const char* code;
  } cases[] = {
      {"system", "fr_CA", "fr"}, {"system", "FR-ca", "fr"}, {"system", "fr", "fr"},   {"system", "es-419", "es"},
      {"system", "AR", "ar"},    {"system", "pt-BR", "en"}, {"system", "zh-Hans", "en"}, {"system", std::nullopt, "en"},
      {"system", "", "en"},      {"fr", std::nullopt, "fr"}, {"fr", "ar_EG", "fr"},     {"FR", std::nullopt, "en"},
      {"de", std::nullopt, "en"}, {"", "fr_FR", "en"},       {"en", "es_ES", "en"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve(c.choice, c.locale), c.code) << c.choice << " / " << c.locale.value_or("(none)");
}

// The first non-empty of LANGUAGE, LC_ALL, LC_MESSAGES and LANG wins; only LANGUAGE's first
// colon-separated entry is kept, any .codeset and @modifier are dropped, and C and POSIX mean no
// locale. So LC_ALL=C yields none even with LANG set, while an empty LC_ALL is passed over.
TEST_F(I18nLanguage, ReadsTheSystemLocaleAfreshFromTheEnvironment) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<std::string> locale;
  } cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "fr_FR.UTF-8"}}, "fr_FR"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LANG", "sr_RS@latin"}}, "sr_RS"},
      {{{"LANG", "de_DE.ISO-8859-15@euro"}}, "de_DE"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "es_MX.UTF-8"}}, "es_MX"},
      {{{"LC_MESSAGES", "es_MX.UTF-8"}, {"LC_ALL", "ar_EG.UTF-8"}}, "ar_EG"},
      {{{"LC_ALL", "fr_BE"}, {"LANGUAGE", "es:fr:en"}}, "es"},
      {{{"LANGUAGE", ""}, {"LANG", "fr_FR.UTF-8"}}, "fr_FR"},
      {{{"LC_ALL", ""}, {"LANG", "ar_SA.UTF-8"}}, "ar_SA"},
      {{{"LC_ALL", "C"}, {"LANG", "fr_FR.UTF-8"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // All four are cleared before each case, since the fixture clears them only once per test.
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    EXPECT_EQ(system_locale(), c.locale) << (c.env.empty() ? "(no variables)" : c.env.front().second);
  }
}

// interface_language follows the system locale until a valid choice is stored; an invalid choice
// such as FR counts as system.
TEST_F(I18nLanguage, InterfaceLanguageFollowsTheSystemUntilChosen) {
  setenv("LANG", "fr_FR.UTF-8", 1);
  set_choice("");
  EXPECT_EQ(system_language(), "fr");
  EXPECT_EQ(interface_language(), "fr");
  set_choice("FR");  // not a choice: reads as system
  EXPECT_EQ(interface_language(), "fr");
  setenv("LANG", "es_ES.UTF-8", 1);  // no cache between calls
  EXPECT_EQ(interface_language(), "es");
  set_choice("ar");
  EXPECT_EQ(interface_language(), "ar");
  set_choice("en");
  EXPECT_EQ(interface_language(), "en");
  // system_language still reads the environment while a fixed choice is set.
  EXPECT_EQ(system_language(), "es");
}

// -- lookup ------------------------------------------------------------------

TEST(I18nLookup, FallsBackToEnglishThenToTheKey) {
  // Two small tables: Arabic lacks only.en and has count.few but no count.one.
  tables::Source sources[] = {
      {"en", R"({"only.en": "English", "both": "Both", "count.other": "{n} things", "count.one": "one thing"})"},
      {"ar", R"({"both": "كلاهما", "count.few": "{n} أشياء"})"},
  };
  tables::Tables t = tables::build(sources);
  struct Case {
    const char* code;
    const char* key;
    const char* text;
  } cases[] = {
      {"ar", "both", "كلاهما"}, {"ar", "only.en", "English"}, {"ar", "no.such.key", "no.such.key"},
      {"es", "both", "Both"},   {"de", "only.en", "English"}, {"en", "no.such.key", "no.such.key"},
  };
  // Lookup goes to the language's table, then English, then the key itself; a code with no table,
  // es or de here, goes straight to English.
  for (const Case& c : cases) EXPECT_EQ(tables::text_in(t, c.code, c.key), c.text) << c.code << " " << c.key;
  // A plural form looks only at the language's own table, then takes ".other".
  EXPECT_EQ(tables::plural_key(t, "ar", "count", 5), "count.few");
  EXPECT_EQ(tables::plural_key(t, "ar", "count", 1), "count.other");  // "one" is only in English
  EXPECT_EQ(tables::plural_key(t, "en", "count", 1), "count.one");
  EXPECT_EQ(tables::plural_key(t, "en", "missing", 1), "missing.other");
  // count.other is missing from Arabic too, so text_in falls back to the English {n} things; a
  // missing family's key is shown as itself.
  EXPECT_EQ(tables::text_in(t, "ar", tables::plural_key(t, "ar", "count", 1)), "{n} things");
  EXPECT_EQ(tables::text_in(t, "en", tables::plural_key(t, "en", "missing", 1)), "missing.other");
  // The embedded tables answer the same way.
  EXPECT_EQ(t_in("de", "tray.quit"), "Quit Drawlyne");
  EXPECT_EQ(t_in("ar", "no.such.key"), "no.such.key");
}

// fill replaces {name} only for names in values, takes the first of duplicate pairs, leaves
// unknown or broken braces alone and never rescans inserted text: {{n}} keeps its outer braces and
// gives {5}, and {a} filled with {b} stays {b}.
TEST(I18nLookup, FillsPlaceholdersExactlyAsWritten) {
  struct Case {
    const char* templ;
    Values values;
    const char* out;
  } cases[] = {
      {"{a} and {b}", {{"a", "1"}}, "1 and {b}"},
      {"{a} and {b}", {}, "{a} and {b}"},
      {"x {a", {{"a", "1"}}, "x {a"},
      {"{{n}}", {{"n", "5"}}, "{5}"},
      {"{n}{n}", {{"n", "1"}, {"n", "2"}}, "11"},  // the first pair wins
      {"{ a}", {{"a", "1"}}, "{ a}"},
      {"{}", {{"", "empty"}}, "empty"},
      {"{a}", {{"a", "{b}"}, {"b", "no"}}, "{b}"},  // a value is not read again
      {"é {name}→", {{"name", "ملف"}}, "é ملف→"},
      {"", {{"a", "1"}}, ""},
      {"}{a}{", {{"a", "1"}}, "}1{"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill(c.templ, c.values), c.out) << c.templ;
}

// English and Spanish use one only for 1, French for 0 and 1. Arabic uses zero, one and two for 0,
// 1 and 2, then n mod 100: 3 to 10 few, 11 to 99 many, else other, so 100 to 102 are other, 103
// few and 111 many.
TEST(I18nLookup, PluralCategories) {
  struct Case {
    const char* code;
    uint64_t n;
    const char* category;
  } cases[] = {
      {"en", 0, "other"},   {"en", 1, "one"},     {"en", 2, "other"},   {"es", 0, "other"}, {"es", 1, "one"},
      {"es", 1000000, "other"}, {"fr", 0, "one"}, {"fr", 1, "one"},     {"fr", 2, "other"}, {"fr", 1000000, "other"},
      {"ar", 0, "zero"},    {"ar", 1, "one"},     {"ar", 2, "two"},     {"ar", 3, "few"},   {"ar", 10, "few"},
      {"ar", 11, "many"},   {"ar", 99, "many"},   {"ar", 100, "other"}, {"ar", 101, "other"}, {"ar", 102, "other"},
      {"ar", 103, "few"},   {"ar", 111, "many"},  {"ar", UINT64_MAX, "many"},  // ...615 mod 100 = 15
  };
  for (const Case& c : cases) EXPECT_EQ(plural_category(c.code, c.n), c.category) << c.code << " " << c.n;
}

// Reuses the environment and choice saving of I18nLanguage for tests that set the choice.
class I18nInterface : public I18nLanguage {};

// The two marks that keep a filled value in its own direction.
std::string isolated(std::string_view value) { return "\u2068" + std::string(value) + "\u2069"; }
// The two that keep a path or a date left to right.
std::string left_to_right(std::string_view value) { return "\u2066" + std::string(value) + "\u2069"; }

// tp picks the plural key for n, fills {n} with the isolated count and isolates every other value;
// a caller's own n is ignored.
TEST_F(I18nInterface, PluralTextsCarryTheCount) {
  set_choice("en");
  EXPECT_EQ(tp("pill.moved_many.title", 1), "Drawlyne moved " + isolated("1") + " file");
  EXPECT_EQ(tp("pill.moved_many.title", 0), "Drawlyne moved " + isolated("0") + " files");
  // The largest uint64_t prints in full and takes the other form.
  EXPECT_EQ(tp("pill.moved_many.title", 18446744073709551615u),
            "Drawlyne moved " + isolated("18446744073709551615") + " files");
  // The caller cannot replace the count.
  EXPECT_EQ(tp("skips.names_more", 2, {{"n", "9"}, {"names", "a, b, c"}}), isolated("a, b, c") + " and " + isolated("2") + " more");
  // An unknown family falls back to its .other key, which no table holds, so the key itself is the
  // text.
  EXPECT_EQ(tp("no.such.family", 3), "no.such.family.other");
  // tv fills a plain key with each value isolated.
  EXPECT_EQ(tv("list.and", {{"items", "A, B"}, {"last", "C"}}), isolated("A, B") + " and " + isolated("C"));
  for (std::string_view code : {"ar", "es", "fr"}) {
    set_choice(code);
    for (uint64_t n : {0, 1, 2, 5, 11, 100}) {
      std::string count = isolated(std::to_string(n));
      // Built from its parts (plural_key on the shared tables, t_in, then fill with the isolated
      // count), so tp is checked in every language without spelling out the texts.
      std::string expected =
          fill(t_in(code, tables::plural_key(tables::TABLES(), code, "status.handled", n)), {{"n", count}});
      EXPECT_EQ(tp("status.handled", n), expected) << code << " " << n;
    }
  }
}

// isolate wraps a non-empty value in U+2068 and U+2069, and isolate_ltr in U+2066 and U+2069. A
// value that already starts with U+2066, U+2067 or U+2068 and ends with U+2069 is kept as is,
// while one ending in U+2069 without such an opener is wrapped.
TEST_F(I18nInterface, ShownValuesKeepTheirOwnDirectionInEveryLanguage) {
  struct Case {
    const char* value;
    std::string isolated;
    std::string left_to_right;
  } cases[] = {
      {"*.pdf, *.docx", isolated("*.pdf, *.docx"), left_to_right("*.pdf, *.docx")},
      {"Keep Downloads clean", isolated("Keep Downloads clean"), left_to_right("Keep Downloads clean")},
      // An Arabic word in a Latin sentence as much as a Latin name in an Arabic one.
      {"\u0641\u0627\u062a\u0648\u0631\u0629", isolated("\u0641\u0627\u062a\u0648\u0631\u0629"),
       left_to_right("\u0641\u0627\u062a\u0648\u0631\u0629")},
      {"/media/usb/\u0635\u0648\u0631", isolated("/media/usb/\u0635\u0648\u0631"), left_to_right("/media/usb/\u0635\u0648\u0631")},
      {"2026-12", isolated("2026-12"), left_to_right("2026-12")},
      {"", "", ""},  // nothing to isolate
      // A text composed from isolated values stays as it is: no needless nesting.
      {"\u2068a\u2069 \u0648\u2068b\u2069", "\u2068a\u2069 \u0648\u2068b\u2069", "\u2068a\u2069 \u0648\u2068b\u2069"},
      {"\u2067x\u2069", "\u2067x\u2069", "\u2067x\u2069"},
      {"\u2066x\u2069", "\u2066x\u2069", "\u2066x\u2069"},
      {"x\u2069", isolated("x\u2069"), left_to_right("x\u2069")},  // a closing mark alone is no isolate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isolate(c.value), c.isolated) << c.value;
    EXPECT_EQ(isolate_ltr(c.value), c.left_to_right) << c.value;
    for (std::string_view code : kLanguages) {
      set_choice(code);
      // tv isolates each value the same way whatever the language's direction.
      EXPECT_EQ(tv("pill.ungranted.title_one", {{"folder", c.value}}),
                fill(t_in(code, "pill.ungranted.title_one"), {{"folder", c.isolated}}))
          << code << " " << c.value;
      // A value isolated by its caller (a path, left to right) is filled as it stands.
      EXPECT_EQ(tv("pill.ungranted.title_one", {{"folder", isolate_ltr(c.value)}}),
                fill(t_in(code, "pill.ungranted.title_one"), {{"folder", c.left_to_right}}))
          << code << " " << c.value;
    }
  }
  // Every value of a plural text, the count included; the caller's count is still ignored.
  set_choice("ar");
  // Arabic 3 is few, so the few form is filled, with the count and the names each isolated and the
  // caller's n of 9 dropped.
  EXPECT_EQ(tp("skips.names_more", 3, {{"n", "9"}, {"names", "a.txt, b.txt"}}),
            fill(t_in("ar", "skips.names_more.few"), {{"n", isolated("3")}, {"names", isolated("a.txt, b.txt")}}));
  // Plain filling and lookups never isolate, whatever the language: names on
  // disk and stored destinations are made from them.
  EXPECT_EQ(fill("{a}/{b}", {{"a", "x"}, {"b", "y"}}), "x/y");
  // The choice is ar here, so t reads the Arabic table, and its result carries no isolate mark.
  EXPECT_EQ(t("folder.sorted"), t_in("ar", "folder.sorted"));
  EXPECT_EQ(t("folder.sorted").find("\u2068"), std::string::npos);
  EXPECT_FALSE(right_to_left("en"));
  EXPECT_TRUE(right_to_left("ar"));
}

// and_list isolates each item, joins all but the last two with commas and the last two with
// list.and, and leaves the guillemet items that already hold an isolate unwrapped; Arabic puts a
// space and U+0648 before every item after the first, with no comma.
TEST_F(I18nInterface, ListsJoinEachValueOnItsOwn) {
  const auto I = isolated;
  struct Case {
    const char* code;
    std::vector<std::string> items;
    std::string joined;
  } cases[] = {
      {"en", {}, ""},
      {"en", {"\"A\""}, I("\"A\"")},
      {"en", {"\"A\"", "\"B\""}, I("\"A\"") + " and " + I("\"B\"")},
      {"en", {"A", "B", "C"}, I("A") + ", " + I("B") + " and " + I("C")},
      {"fr", {"A", "B", "C"}, I("A") + ", " + I("B") + " et " + I("C")},
      {"fr", {"A", "Isla"}, I("A") + " et " + I("Isla")},
      {"en", {"A", "ice"}, I("A") + " and " + I("ice")},
      // Spanish "y" becomes "e" before the sound /i/, as the window's list formatter writes it.
      {"es", {"A", "B", "C"}, I("A") + ", " + I("B") + " y " + I("C")},
      {"es", {"Documentos", "Im\u00e1genes"}, I("Documentos") + " e " + I("Im\u00e1genes")},
      {"es", {"A", "B", "isla"}, I("A") + ", " + I("B") + " e " + I("isla")},
      {"es", {"A", "hijo"}, I("A") + " e " + I("hijo")},
      {"es", {"A", "Hilo"}, I("A") + " e " + I("Hilo")},
      {"es", {"A", "hielo"}, I("A") + " y " + I("hielo")},
      {"es", {"A", "hiato"}, I("A") + " y " + I("hiato")},
      {"es", {"A", "\u00cdcaro"}, I("A") + " y " + I("\u00cdcaro")},
      {"es", {"Isla", "B"}, I("Isla") + " y " + I("B")},
      {"es", {"A", "\u00abIm\u00e1genes\u00bb"}, I("A") + " y " + I("\u00abIm\u00e1genes\u00bb")},
      // Two Arabic words in a Latin sentence: each isolated apart, so they and
      // the comma between them stay in the order they were given.
      {"en", {"\u00ab\u2068\u0641\u0627\u062a\u0648\u0631\u0629\u2069\u00bb", "\u00ab\u2068\u0625\u064a\u0635\u0627\u0644\u2069\u00bb", "x"},
       "\u00ab\u2068\u0641\u0627\u062a\u0648\u0631\u0629\u2069\u00bb, \u00ab\u2068\u0625\u064a\u0635\u0627\u0644\u2069\u00bb and " + I("x")},
      {"ar", {}, ""},
      {"ar", {"A"}, isolated("A")},
      // Arabic joins every pair with its "and" and no comma, each name isolated
      // apart, so the reader meets A, then B, then C.
      {"ar", {"A", "B"}, isolated("A") + " \u0648" + isolated("B")},
      {"ar", {"A", "B", "C"}, isolated("A") + " \u0648" + isolated("B") + " \u0648" + isolated("C")},
      {"ar", {"A", "B", "C", "D"},
       isolated("A") + " \u0648" + isolated("B") + " \u0648" + isolated("C") + " \u0648" + isolated("D")},
  };
  // Spanish joins the last item with e when it starts with i, or with hi before a consonant, in
  // either case: Imágenes, isla, hijo and Hilo take e, while hielo, hiato, Ícaro, «Imágenes» and a
  // first item Isla keep y.
  for (const Case& c : cases) {
    set_choice(c.code);
    EXPECT_EQ(and_list(c.items), c.joined) << c.code << " " << c.items.size();
  }
  // A joined list filled into a sentence is not wrapped again.
  set_choice("ar");
  // A joined list already starts and ends with isolate marks, so tv fills it unchanged.
  const std::string rules = and_list({"A", "B"});
  EXPECT_EQ(tv("pill.moved_many.body_many_recipes", {{"rules", rules}}),
            fill(t_in("ar", "pill.moved_many.body_many_recipes"), {{"rules", rules}}));
}

// Eight threads read texts while thread 0 changes the choice, checking that the first build of the
// shared tables and concurrent choice changes never yield a text outside the four expected ones.
TEST_F(I18nInterface, FirstUseAndChoiceChangesAreSafeAcrossThreads) {
  // Each test runs in a process of its own, so this is the tables' first use.
  std::vector<std::string> quit;
  // Expected texts come from a separately built Tables, one per language, in kLanguages order.
  for (std::string_view code : kLanguages) quit.push_back(tables::text_in(tables::build(tables::embedded()), code, "tray.quit"));
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 2000; ++j) {
        // Every tenth iteration of thread 0 changes the choice, cycling through kLanguages: j = 0,
        // 10, 20, 30 give en, ar, es, fr, and j = 40 returns to en.
        if (i == 0 && j % 10 == 0) set_choice(kLanguages[(j / 10) % 4]);
        std::string text = t("tray.quit");
        // Any text not among the four expected counts as wrong; tp is called only to run the
        // plural path concurrently.
        if (std::find(quit.begin(), quit.end(), text) == quit.end()) ++wrong;
        (void)tp("status.handled", j);
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

// recipe_name shows a stored English name of a shipped recipe in the interface language; Create My
// Own followed by one space and digits keeps the digits as written, such as 0042. Any other form,
// such as letters after the number, a trailing or doubled space, other letter case or a user's own
// name, comes back unchanged.
TEST_F(I18nInterface, RecipeNamesShowInTheInterfaceLanguage) {
  set_choice("fr");
  const std::string own = t_in("fr", "recipe.sort_my_folder.name");
  struct Case {
    std::string stored;
    std::string shown;
  } cases[] = {
      {"Create My Own", own},
      {"Create My Own 2", own + " 2"},
      {"Create My Own 0042", own + " 0042"},
      {"Keep Downloads clean", t_in("fr", "recipe.clean_downloads.name")},
      {"Drain incomplete downloads", t_in("fr", "recipe.drain_incomplete.name")},
      {"Create My Own 2b", "Create My Own 2b"},
      {"Create My Own ", "Create My Own "},
      {"Create My Own  2", "Create My Own  2"},
      {"create my own", "create my own"},
      {"keep downloads clean", "keep downloads clean"},
      {"My invoices", "My invoices"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(recipe_name(c.stored), c.shown) << c.stored;
  set_choice("en");
  // With English chosen, the stored names are already the shown ones.
  EXPECT_EQ(recipe_name("Create My Own 7"), "Create My Own 7");
  EXPECT_EQ(recipe_name("Tidy Desktop overnight"), "Tidy Desktop overnight");
}

}  // namespace
}  // namespace drawlyne::i18n
