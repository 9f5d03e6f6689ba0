#pragma once

// The start and end of a run the window follows in its run console: a forms-import plan replayed as a
// run, or a script the person approved in a chat. A chat run names its approval request and its chat, so
// the console shows in that chat and its Stop reaches that run; a forms run names neither.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::local_actions {

inline constexpr std::string_view kRunStartedEvent = "local-action-run-started";
inline constexpr std::string_view kRunFinishedEvent = "local-action-run-finished";

// The payload of "local-action-run-started"; the fields after the recipe are left out when absent.
struct RunStarted {
  std::string recipe_id;
  std::optional<std::string> request_id = std::nullopt;
  std::optional<std::string> session_id = std::nullopt;
  std::optional<std::string> title = std::nullopt;
  // The title's key in the interface's texts, which show it in the interface language.
  std::optional<std::string> title_key = std::nullopt;

  static constexpr auto json_fields() {
    using R = RunStarted;
    return record::describe<R>("RunStarted", Wording::Named, record::required("recipe_id", &R::recipe_id),
                               record::optional("request_id", &R::request_id),
                               record::optional("session_id", &R::session_id), record::optional("title", &R::title),
                               record::optional("title_key", &R::title_key));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The key of a recipe's title in the interface's texts.
inline std::string recipe_title_key(std::string_view recipe_id) {
  return "chat.localActionTitles." + std::string(recipe_id);
}

// The payload of "local-action-run-finished": ok exactly when there is no error (written as null). A chat
// run adds how it ended ("succeeded", "failed", "stopped", "could_not_start"), its exit code and whether a
// stop was confirmed; those are left out when absent.
struct RunFinished {
  std::string recipe_id;
  bool ok = false;
  std::optional<std::string> error = std::nullopt;
  std::optional<std::string> request_id = std::nullopt;
  std::optional<std::string> outcome = std::nullopt;
  std::optional<std::int32_t> exit_code = std::nullopt;
  std::optional<bool> stop_confirmed = std::nullopt;

  static constexpr auto json_fields() {
    using R = RunFinished;
    return record::describe<R>("RunFinished", Wording::Named, record::required("recipe_id", &R::recipe_id),
                               record::required("ok", &R::ok), record::nullable("error", &R::error),
                               record::optional("request_id", &R::request_id), record::optional("outcome", &R::outcome),
                               record::optional("exit_code", &R::exit_code),
                               record::optional("stop_confirmed", &R::stop_confirmed));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

} // namespace corvella::local_actions
