/*
 * Builds the shipped recipe set and the destinations of its moving recipes. default_rules makes
 * ten switched-off rules through rule(), named in English. The seven moving ones get their
 * destination from shipped_move, which looks the id up in kShippedDests through shipped_dest and
 * stops the program when the table has no entry for it. shipped_dest joins a root placeholder, a
 * folder word in the asked language and an optional placeholder path; legacy_dests gives the one
 * older destination form.
 */
#include "app/src/presets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/src/i18n.h"
#include "app/src/pdftext.h"

namespace drawlyne::presets {

namespace {

// One moving recipe's destination in three parts: the root placeholder, the i18n key of the folder
// word, and the placeholder path that goes below that word.
struct ShippedDest {
  std::string_view id;
  std::string_view before;
  std::string_view word_key;
  std::string_view after;  // empty: nothing after the folder word
};

constexpr ShippedDest kShippedDests[] = {
    {"clean-downloads", "{watch}", "folder.sorted", "{category}"},
    {"sweep-screenshots", "{pictures}", "folder.screenshots", ""},
    {"collect-money", "{documents}", "folder.money", "{year}-{month}"},
    {"archive-old", "{documents}", "folder.archive", "{year}"},
    {"tidy-desktop", "{documents}", "folder.desktop_inbox", ""},
    {"pdfs-to-documents", "{documents}", "folder.pdfs", "{year}-{month}"},
    {"photos-out-of-downloads", "{pictures}", "folder.downloads", "{year}-{month}"},
};

// Built with backslashes as separators and then turned into slashes, so a
// backslash inside a translated folder word becomes a slash as well.
std::string with_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string english(std::string_view key) { return i18n::t_in("en", key); }

Conditions older_than(uint64_t days) {
  Conditions c;
  c.older_than_days = days;
  return c;
}

}  // namespace

Rule rule(std::string id, std::string name, std::vector<std::string> watches, Conditions conditions,
          RuleAction action) {
  Rule r;
  // preset is copied from id before id is moved from; in the other order preset would get a
  // moved-from string.
  r.preset = id;
  r.id = std::move(id);
  r.name = std::move(name);
  r.enabled = false;
  r.watches = std::move(watches);
  r.conditions = std::move(conditions);
  r.action = std::move(action);
  // Every rule starts in Watch mode with junk left out; sort-my-folder and drain-incomplete change
  // these after rule() returns.
  r.mode = Mode::Watch;
  r.include_junk = false;
  return r;
}

std::vector<Rule> default_rules() {
  std::vector<Rule> out;
  // Ten, the number of rules pushed below, so the vector never grows.
  out.reserve(10);

  // Manual, with no watches, no conditions and an empty move destination; it has no kShippedDests
  // entry, so passing its id to shipped_move would abort.
  Rule sort = rule("sort-my-folder", english("recipe.sort_my_folder.name"), {}, {}, RuleAction::MoveTo{""});
  sort.mode = Mode::Manual;
  out.push_back(std::move(sort));

  out.push_back(rule("clean-downloads", english("recipe.clean_downloads.name"), {"{downloads}"}, older_than(3),
                     shipped_move("clean-downloads")));

  Conditions screenshots;
  screenshots.categories = {Category::Images};
  screenshots.name_patterns = {"screenshot*", "screen shot*"};
  out.push_back(rule("sweep-screenshots", english("recipe.sweep_screenshots.name"), {"{desktop}"}, screenshots,
                     shipped_move("sweep-screenshots")));

  Conditions installers = older_than(14);
  installers.categories = {Category::Installers};
  out.push_back(rule("age-out-installers", english("recipe.age_out_installers.name"), {"{downloads}"}, installers,
                     RuleAction::StageDelete{}));

  Conditions money;
  money.name_patterns = {"*invoice*", "*receipt*", "*statement*", "*bill*",   "*factura*", "*recibo*", "*extracto*",
                         "*facture*", "*reçu*",    "*relevé*",    "*releve*", "*فاتورة*",  "*إيصال*",  "*كشف حساب*"};
  money.pdf_words = pdftext::default_words();
  out.push_back(rule("collect-money", english("recipe.collect_money.name"), {"{downloads}", "{desktop}"}, money,
                     shipped_move("collect-money")));

  out.push_back(rule("archive-old", english("recipe.archive_old.name"), {"{desktop}"}, older_than(90),
                     shipped_move("archive-old")));

  out.push_back(rule("tidy-desktop", english("recipe.tidy_desktop.name"), {"{desktop}"}, older_than(1),
                     shipped_move("tidy-desktop")));

  Conditions pdfs;
  pdfs.extensions = {"pdf"};
  out.push_back(rule("pdfs-to-documents", english("recipe.pdfs_to_documents.name"), {"{downloads}", "{desktop}"}, pdfs,
                     shipped_move("pdfs-to-documents")));

  Conditions photos;
  photos.categories = {Category::Images};
  photos.exclude_patterns = {"screenshot*", "screen shot*"};
  out.push_back(rule("photos-out-of-downloads", english("recipe.photos_out_of_downloads.name"), {"{downloads}"}, photos,
                     shipped_move("photos-out-of-downloads")));

  Conditions incomplete = older_than(1);
  incomplete.name_patterns = {"*.crdownload", "*.part", "*.tmp", "Unconfirmed*"};
  Rule drain = rule("drain-incomplete", english("recipe.drain_incomplete.name"), {"{downloads}"}, incomplete,
                    RuleAction::StageDelete{});
  // The only shipped recipe with include_junk set.
  drain.include_junk = true;
  out.push_back(std::move(drain));

  return out;
}

std::optional<std::string> shipped_dest(std::string_view id, std::string_view language) {
  for (const ShippedDest& d : kShippedDests) {
    if (d.id != id) continue;
    // For "collect-money" this builds "{documents}\<word>\{year}-{month}", which becomes
    // "{documents}/<word>/{year}-{month}"; "sweep-screenshots" has an empty after, so it gives
    // "{pictures}/<word>" with no trailing separator.
    std::string text = std::string(d.before) + "\\" + i18n::t_in(language, d.word_key);
    if (!d.after.empty()) text += "\\" + std::string(d.after);
    return with_slashes(std::move(text));
  }
  return std::nullopt;
}

RuleAction shipped_move(std::string_view id) {
  auto dest = shipped_dest(id, "en");
  if (!dest) {
    // default_rules calls this for every moving recipe, so an id missing from the table stops the
    // program the first time the defaults are built, instead of shipping a rule with no
    // destination.
    std::fputs("drawlyne: a moving preset with no shipped destination\n", stderr);
    std::abort();
  }
  return RuleAction::MoveTo{std::move(*dest)};
}

std::vector<std::string> legacy_dests(std::string_view id, std::string_view language) {
  // Only collect-money has an older form: its money folder without the "{year}-{month}" level
  // below it.
  if (id != "collect-money") return {};
  return {with_slashes("{documents}\\" + i18n::t_in(language, "folder.money"))};
}

}  // namespace drawlyne::presets
