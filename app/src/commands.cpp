/*
 * Routes page commands to their bodies. A static table names each command, the thread it runs on
 * (main, worker or background), whether it needs the app core, and its body. `dispatch_command`
 * finds a row by linear search on the name. It either runs the row inline or spawns it on the
 * chosen runner, whose answer is posted back to the main thread through the shell before the reply
 * is called. Argument readers on `Call` throw `Refused`, and `run` turns that and any other
 * exception into an error answer. `ThreadPool` is a FIFO queue served by a fixed set of threads.
 */
#include "app/src/commands.h"

#include <cstdio>
#include <exception>

#include "app/src/appcore.h"
#include "app/src/handlers.h"
#include "app/src/i18n.h"

namespace drawlyne::commands {

Answer Answer::value(const jsonio::Value& v) { return Answer{true, jsonio::compact(v)}; }

// -- the pool -------------------------------------------------------------------------

ThreadPool::ThreadPool(size_t threads) {
  // The threads start at once and capture `this`, so queued work may run before the constructor
  // returns to its caller.
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back(&ThreadPool::loop, this);
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard hold(mu_);
    // `closing_` is set under the lock before notifying, so no worker can miss the wake-up between
    // its check and its wait.
    closing_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::spawn(std::function<void()> work) {
  {
    std::lock_guard hold(mu_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

void ThreadPool::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock hold(mu_);
      cv_.wait(hold, [&] { return closing_ || !queue_.empty(); });
      // A worker returns only when closing and the queue is empty, so work spawned before
      // destruction still runs before the joins finish.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Work runs outside the lock, so other workers can take jobs and `spawn` can add them
    // meanwhile.
    work();
  }
}

// -- decoding arguments -------------------------------------------------------------

namespace {

/// Ends a call with its text; thrown only between an argument reader and the
/// dispatcher below, never out of this module.
struct Refused {
  std::string text;
};

}  // namespace

const jsonio::Value& Call::required(std::string_view key) const {
  // A missing key throws `Refused`, which `run` turns into an error answer naming the command and
  // the key.
  auto it = args_.find(key);
  if (it == args_.end()) {
    throw Refused{"command " + std::string(name_) + " missing required key " + std::string(key)};
  }
  return *it;
}

template <class T>
T Call::decoded(std::string_view key, Result<T> r) const {
  // A decoding failure refuses the call, with the key, the command and the reader's own error in
  // the text.
  if (!r) {
    throw Refused{"invalid args `" + std::string(key) + "` for command `" + std::string(name_) + "`: " + r.error()};
  }
  return std::move(r).value();
}

std::string Call::text(std::string_view key) const { return decoded(key, jsonio::as_string(required(key))); }

std::optional<std::string> Call::optional_text(std::string_view key) const {
  auto it = args_.find(key);
  // An absent key and a JSON null both mean none, but any other non-string value is refused.
  if (it == args_.end() || it->is_null()) return std::nullopt;
  return decoded(key, jsonio::as_string(*it));
}

bool Call::boolean(std::string_view key) const { return decoded(key, jsonio::as_bool(required(key))); }

uint16_t Call::u16(std::string_view key) const { return decoded(key, jsonio::as_u16(required(key))); }

std::vector<std::string> Call::texts(std::string_view key) const {
  return decoded(key, jsonio::as_string_list(required(key)));
}

Rule Call::rule(std::string_view key) const { return decoded(key, Rule::from_value(required(key))); }

Theme Call::theme(std::string_view key) const { return decoded(key, model::read_theme(required(key))); }

Answer refuse(std::string_view key) { return Answer::error(i18n::t(key)); }

// A successful status answers JSON null; a failure answers its error text.
Answer answer(const Status& s) { return s ? Answer::null() : Answer::error(s.error()); }

// -- the table ---------------------------------------------------------------------------

namespace {

struct Row {
  CommandInfo info;
  bool needs_core;
  Body body;
};

const std::vector<Row>& rows() {
  using W = Where;
  // The row order fixes the order of `table()`. Names are matched in this order, so the first row
  // with a name wins.
  static const std::vector<Row> table = {
      {{"get_config", W::worker, {}}, true, get_config},
      {{"add_rule", W::worker, {}}, true, add_rule},
      {{"update_rule", W::worker, {"rule"}}, true, update_rule},
      {{"delete_rule", W::worker, {"id"}}, true, delete_rule},
      {{"set_rule_enabled", W::worker, {"id", "enabled"}}, true, set_rule_enabled},
      {{"get_conflicts", W::worker, {}}, true, get_conflicts},
      {{"default_recipe_name", W::main, {"preset"}}, false, default_recipe_name},
      {{"run_now", W::worker, {}}, true, run_now},
      {{"run_rule_now", W::worker, {"id"}}, true, run_rule_now},
      {{"preview_rule", W::worker, {"rule"}}, true, preview_rule},
      {{"get_undo_log", W::worker, {}}, true, get_undo_log},
      {{"undo_action", W::worker, {"id"}}, true, undo_action},
      {{"redo_action", W::worker, {"id"}}, true, redo_action},
      {{"reveal_entry", W::worker, {"path"}}, true, reveal_entry},
      {{"export_logbook", W::background, {"title", "csv"}}, false, export_logbook},
      {{"get_staging", W::worker, {}}, true, get_staging},
      {{"purge_staging", W::worker, {"ids"}}, true, purge_staging},
      {{"get_pinned", W::worker, {}}, true, get_pinned},
      {{"unpin", W::worker, {"path"}}, true, unpin},
      {{"background_status", W::worker, {}}, true, background_status},
      {{"set_close_behaviour", W::worker, {"closeToTray"}}, true, set_close_behaviour},
      {{"set_theme", W::worker, {"theme"}}, true, set_theme},
      {{"theme_pref", W::worker, {}}, true, theme_pref},
      {{"set_zoom", W::worker, {"percent"}}, true, set_zoom},
      {{"set_language", W::worker, {"language"}}, true, set_language},
      {{"language_state", W::worker, {}}, false, language_state},
      {{"set_start_at_login", W::worker, {"on"}}, false, set_start_at_login},
      {{"hide_window", W::main, {}}, false, hide_window},
      {{"quit_app", W::main, {}}, true, quit_app},
      {{"pill_message", W::main, {}}, true, pill_message},
      {{"hide_pill", W::main, {}}, false, hide_pill},
      {{"open_from_pill", W::main, {}}, false, open_from_pill},
      {{"choose_folder", W::background, {"title", "start"}}, true, choose_folder},
      {{"folders_to_grant", W::worker, {"id"}}, true, folders_to_grant},
      {{"browser_download_folder", W::worker, {}}, true, browser_download_folder},
      {{"get_facts", W::main, {}}, true, get_facts},
      {{"export_recipes", W::background, {"title"}}, true, export_recipes},
      {{"import_recipes", W::background, {"title"}}, true, import_recipes},
      {{"update_check", W::background, {}}, false, update_check},
      {{"update_install", W::background, {}}, true, update_install},
      {{"rating_moment", W::worker, {}}, true, rating_moment},
      {{"review_page", W::main, {}}, false, review_page},
      {{"open_review_page", W::main, {}}, false, open_review_page},
  };
  return table;
}

/// A call's answer and what it left for the main thread.
struct Done {
  Answer answer;
  std::function<void()> on_main;
};

/// Runs one call to its answer; nothing escapes.
Done run(const Row& row, std::string_view args_json, const Env& env) {
  try {
    std::shared_ptr<AppCore> core;
    if (row.needs_core) {
      // The core is fetched only for rows that need it. A missing getter, or a getter returning
      // null, answers `kNotRegistered` without running the body.
      core = env.core ? env.core() : nullptr;
      if (!core) return {Answer::error(std::string(kNotRegistered)), nullptr};
    }
    // A page always sends an object; anything else holds no arguments.
    jsonio::Value args = jsonio::Value::object();
    if (!args_json.empty()) {
      // Arguments are parsed on the thread that runs the call, so a large payload is not parsed on
      // the main thread for worker or background rows.
      Result<jsonio::Value> parsed = jsonio::parse(args_json);
      if (!parsed) {
        return {Answer::error("invalid args for command `" + std::string(row.info.name) + "`: " + parsed.error()),
                nullptr};
      }
      if (parsed->is_object()) args = std::move(parsed).value();
    }
    Call call(row.info.name, args, env, std::move(core));
    Answer answer = row.body(call);
    // `on_main` is taken after the body, so whatever the body queued for the main thread runs
    // before the reply.
    return {std::move(answer), call.take_on_main()};
  } catch (const Refused& r) {
    return {Answer::error(r.text), nullptr};
  } catch (const std::exception& e) {
    // Any other exception is logged to stderr and answered as an internal error, so nothing
    // escapes to the runner's thread.
    std::fprintf(stderr, "drawlyne: command %.*s failed: %s\n", static_cast<int>(row.info.name.size()),
                 row.info.name.data(), e.what());
    return {Answer::error(std::string("internal error: ") + e.what()), nullptr};
  }
}

}  // namespace

const std::vector<CommandInfo>& table() {
  // The list is built once from the rows on first use, keeping the same order.
  static const std::vector<CommandInfo> infos = [] {
    std::vector<CommandInfo> v;
    for (const Row& r : rows()) v.push_back(r.info);
    return v;
  }();
  return infos;
}

bool dispatch_command(std::string_view name, std::string_view args_json, const Env& env, Reply reply) {
  const Row* row = nullptr;
  for (const Row& r : rows()) {
    if (r.info.name == name) {
      row = &r;
      break;
    }
  }
  if (!row) return false;
  // Main rows run inline, and so does a worker or background row whose runner is null in `env`.
  Runner* runs_on = row->info.where == Where::background ? env.runner
                    : row->info.where == Where::worker   ? env.worker
                                                         : nullptr;
  if (runs_on == nullptr) {
    Done done = run(*row, args_json, env);
    if (done.on_main) done.on_main();
    reply(std::move(done.answer));
    return true;
  }
  // The arguments are copied into a string because the caller's view need not outlive this call;
  // `env` and the reply are captured by value.
  runs_on->spawn([row, args = std::string(args_json), env, reply = std::move(reply)]() mutable {
    // The answer may be long (a large pass's): it is moved, never copied.
    auto done = std::make_shared<Done>(run(*row, args, env));
    // The page's reply works on the page, which lives on the main thread
    // alone: when that thread refuses the answer (the program is ending),
    // the answer goes with it, never from here.
    if (std::shared_ptr<Shell> shell = env.shell) {
      shell->run_on_main([reply = std::move(reply), done] {
        if (done->on_main) done->on_main();
        reply(std::move(done->answer));
      });
    }
  });
  // True means the name was recognised and the call started, not that it finished; false is
  // returned only for an unknown name.
  return true;
}

}  // namespace drawlyne::commands
