// Commands whose bodies are still to come: their arguments are decoded in
// full, so a call is refused or accepted exactly as it will be, and the body
// answers that it is not there yet.

#include "app/src/handlers.h"

namespace drawlyne::commands {
namespace {

Answer not_built(const Call& c) { return Answer::error("not built yet: " + std::string(c.name())); }

}  // namespace

// logbook
Answer get_undo_log(Call& c) {
  return not_built(c);
}
Answer undo_action(Call& c) {
  (void)c.text("id");
  return not_built(c);
}
Answer redo_action(Call& c) {
  (void)c.text("id");
  return not_built(c);
}
Answer reveal_entry(Call& c) {
  (void)c.text("path");
  return not_built(c);
}
Answer get_staging(Call& c) {
  return not_built(c);
}
Answer purge_staging(Call& c) {
  (void)c.texts("ids");
  return not_built(c);
}
Answer get_pinned(Call& c) {
  return not_built(c);
}
Answer unpin(Call& c) {
  (void)c.text("path");
  return not_built(c);
}

// settings
Answer background_status(Call& c) {
  return not_built(c);
}
Answer set_close_behaviour(Call& c) {
  (void)c.boolean("closeToTray");
  return not_built(c);
}
Answer set_theme(Call& c) {
  (void)c.theme("theme");
  return not_built(c);
}
Answer theme_pref(Call& c) {
  return not_built(c);
}
Answer set_zoom(Call& c) {
  (void)c.u16("percent");
  return not_built(c);
}
Answer set_language(Call& c) {
  (void)c.text("language");
  return not_built(c);
}
Answer language_state(Call& c) {
  return not_built(c);
}
Answer set_start_at_login(Call& c) {
  (void)c.boolean("on");
  return not_built(c);
}
Answer hide_window(Call& c) {
  return not_built(c);
}
Answer quit_app(Call& c) {
  return not_built(c);
}
Answer pill_message(Call& c) {
  return not_built(c);
}
Answer hide_pill(Call& c) {
  return not_built(c);
}
Answer open_from_pill(Call& c) {
  return not_built(c);
}

// folders
Answer folders_to_grant(Call& c) {
  (void)c.text("id");
  return not_built(c);
}
Answer browser_download_folder(Call& c) {
  return not_built(c);
}
Answer get_facts(Call& c) {
  return not_built(c);
}

// dialogs
Answer export_logbook(Call& c) {
  (void)c.text("title");
  (void)c.text("csv");
  return not_built(c);
}
Answer choose_folder(Call& c) {
  (void)c.text("title");
  (void)c.optional_text("start");
  return not_built(c);
}
Answer export_recipes(Call& c) {
  (void)c.text("title");
  return not_built(c);
}
Answer import_recipes(Call& c) {
  (void)c.text("title");
  return not_built(c);
}

// updates
Answer update_check(Call& c) {
  return not_built(c);
}
Answer update_install(Call& c) {
  return not_built(c);
}

// rating
Answer rating_moment(Call& c) {
  return not_built(c);
}
Answer review_page(Call& c) {
  return not_built(c);
}
Answer open_review_page(Call& c) {
  return not_built(c);
}

}  // namespace drawlyne::commands
