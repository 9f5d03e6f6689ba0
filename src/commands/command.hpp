#pragma once

// What a command body is: its running mode, its inputs (the call's context and its arguments) and
// its answer (a JSON result or a failure value already in the form the page receives).
//
// Bodies read all their arguments first, through ArgReader, and return the reader's failure at once
// (TRY): an unreadable argument is answered with the bridge's own text and the body does nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "errors/app_error.hpp"
#include "http/http.hpp"
#include "util/event_sink.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::platform {
class Shell;
}

namespace corvella::commands {

enum class RunMode {
  // Runs to completion on the thread that delivered the call (the main thread).
  InPlace,
  // Runs as a detached job on the shared worker pool.
  Task,
};

// A failure answer: the JSON value the page's promise is rejected with.
struct CommandFailure {
  Json value;

  // An AppError: a JSON string holding the compact JSON text of its error body.
  static CommandFailure app(const AppError& error) { return CommandFailure(Json(error_body_text(error))); }
  // A failure reported as plain text (the update and window commands, the bridge's own failures).
  static CommandFailure text(std::string message) { return CommandFailure(Json(std::move(message))); }

  // Lets `TRY` pass an AppError result straight through as a failure answer.
  explicit CommandFailure(Json v) : value(std::move(v)) {}
  CommandFailure(const AppError& error) : value(error_body_text(error)) {}
};

using CommandAnswer = Result<OrderedJson, CommandFailure>;

// What the bridge hands a body beside its arguments.
struct CommandContext {
  std::string command;
  std::string window_label;
  // The shell, for bodies that touch windows; null where commands run without one.
  platform::Shell* shell = nullptr;
  // Where events for the pages go, chosen by the composition root (the shell's sink in the program);
  // null where commands run without one.
  EventSink* events = nullptr;
  // Starts background work of a command that outlives its answer (a session's title) on the pool the
  // program ends before its windows and `events` go; empty where commands run without one.
  std::function<void(std::function<void()>)> spawn;
  // The raw body of a call that came over the bridge's byte path; null for a call with JSON arguments.
  // It belongs to this one call: a body may take the bytes over (move them) instead of copying them.
  std::shared_ptr<std::string> raw_body;
  // The headers of a byte-path call (none for a JSON call).
  HttpHeaders headers;
};

// A raw byte reply (not JSON): the page receives the bytes as a byte buffer. Over the JSON path the
// bytes arrive as a list of numbers.
OrderedJson bytes_reply(std::string_view bytes);

// Reads a command's parameters from its argument object by their camelCase keys. Keys the command
// does not declare are passed over; arguments that are no object hold no keys. Texts of the failures
// are the bridge's own (Wording::Command).
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args);

  template <typename T>
  Result<T, CommandFailure> required(std::string_view key) const {
    return answer(fields_.required<T>(key));
  }

  // Reads a parameter with a reader of the caller's choosing (a record's own strict reader); its
  // failure is worded as the bridge words a wrong argument ("invalid args `config` for command ...").
  template <typename F>
  auto required(std::string_view key, F&& read) const
      -> Result<typename decltype(read(std::declval<const Json&>()))::ValueType, CommandFailure> {
    return answer(fields_.required(key, std::forward<F>(read)));
  }

  // Absent key or null value: nullopt.
  template <typename T>
  Result<std::optional<T>, CommandFailure> optional(std::string_view key) const {
    return answer(fields_.optional<T>(key));
  }

  const Json& raw() const { return args_; }

 private:
  template <typename T>
  static Result<T, CommandFailure> answer(Result<T, JsonError> read) {
    if (!read) return fail(CommandFailure::text(std::move(read).error().message));
    return std::move(read).value();
  }

  const Json& args_;
  RecordReader fields_;
};

using CommandBody = std::function<CommandAnswer(const CommandContext&, const ArgReader&)>;

struct CommandEntry {
  std::string_view name;
  RunMode mode = RunMode::Task;
  CommandBody body;
};

// The answer of a command whose owning part of the application is not built yet: an Internal error
// that says so (never a pretended success).
CommandAnswer not_available_yet(std::string_view command);

} // namespace corvella::commands
