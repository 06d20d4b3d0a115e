// Commands whose bodies are still to come: their arguments are decoded in
// full, so a call is refused or accepted exactly as it will be, and the body
// answers that it is not there yet.

#include "app/src/handlers.h"

namespace drawlyne::commands {
namespace {

Answer not_built(const Call& c) { return Answer::error("not built yet: " + std::string(c.name())); }

}  // namespace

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
