#pragma once
// The commands' bodies, grouped by what they serve (rules and runs, the
// logbook, settings and windows, folders and facts, dialogs, the review
// prompt, updates), and the call they work on. Only the dispatcher and the
// bodies include this.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/commands.h"
#include "app/src/model.h"
#include "rules/jsonio.h"
#include "rules/rule.h"

namespace drawlyne::commands {

/// One call: its name, its arguments and what it runs with. The argument
/// readers decode one named argument each; a missing or ill-typed one ends
/// the call with its error text before the body changes anything.
class Call {
 public:
  Call(std::string_view name, const jsonio::Value& args, const Env& env, std::shared_ptr<AppCore> core)
      : name_(name), args_(args), env_(env), core_(std::move(core)) {}

  std::string_view name() const { return name_; }
  const Env& env() const { return env_; }
  Shell& shell() const { return *env_.shell; }
  /// The registered application object (the dispatcher has checked it is there).
  AppCore& core() const { return *core_; }
  std::shared_ptr<AppCore> core_ref() const { return core_; }
  /// Work for the main thread once the body is done, run there just before
  /// the answer is handed back: what a command off the main thread asks of
  /// the windows, the events and the tray.
  void then_on_main(std::function<void()> work) { on_main_ = std::move(work); }
  std::function<void()> take_on_main() { return std::move(on_main_); }

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  uint16_t u16(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  Rule rule(std::string_view key) const;
  Theme theme(std::string_view key) const;

 private:
  /// The member, or the missing-key refusal.
  const jsonio::Value& required(std::string_view key) const;
  /// The value, or the invalid-argument refusal.
  template <class T>
  T decoded(std::string_view key, Result<T> r) const;

  std::string_view name_;
  const jsonio::Value& args_;
  const Env& env_;
  std::shared_ptr<AppCore> core_;
  std::function<void()> on_main_;
};

using Body = Answer (*)(Call&);

/// A refusal: the text looked up in the interface language.
Answer refuse(std::string_view key);
/// A `Status` as null or its error text.
Answer answer(const Status& s);

// Rules and runs.
Answer get_config(Call&);
Answer add_rule(Call&);
Answer update_rule(Call&);
Answer delete_rule(Call&);
Answer set_rule_enabled(Call&);
Answer get_conflicts(Call&);
Answer default_recipe_name(Call&);
Answer run_now(Call&);
Answer run_rule_now(Call&);
Answer preview_rule(Call&);

// Logbook, staging and pins.
Answer get_undo_log(Call&);
Answer undo_action(Call&);
Answer redo_action(Call&);
Answer reveal_entry(Call&);
Answer get_staging(Call&);
Answer purge_staging(Call&);
Answer get_pinned(Call&);
Answer unpin(Call&);

// Settings, language, windows and the pill.
Answer background_status(Call&);
Answer set_close_behaviour(Call&);
Answer set_theme(Call&);
Answer theme_pref(Call&);
Answer set_zoom(Call&);
Answer set_language(Call&);
Answer language_state(Call&);
Answer set_start_at_login(Call&);
Answer hide_window(Call&);
Answer quit_app(Call&);
Answer pill_message(Call&);
Answer hide_pill(Call&);
Answer open_from_pill(Call&);

// Folders and facts.
Answer folders_to_grant(Call&);
Answer browser_download_folder(Call&);
Answer get_facts(Call&);

// Dialogs (background).
Answer export_logbook(Call&);
Answer choose_folder(Call&);
Answer export_recipes(Call&);
Answer import_recipes(Call&);

// Updates (background).
Answer update_check(Call&);
Answer update_install(Call&);

// The review prompt.
Answer rating_moment(Call&);
Answer review_page(Call&);
Answer open_review_page(Call&);

}  // namespace drawlyne::commands
