/*
 * Finds the body for an invoked command, runs it at once or on the worker pool, and sends exactly
 * one kind of answer: bytes, JSON or a failure. Both ways of running end in the same function, so
 * answers and exceptions are treated alike.
 */
#include "commands/dispatcher.hpp"

#include <spdlog/spdlog.h>

namespace corvella::commands {

void run_command(const CommandEntry& entry, const CommandContext& context, const Json& args,
                 const platform::Responder& responder) {
  CommandAnswer answer = [&]() -> CommandAnswer {
    try {
      const Json empty = Json::object();
      // A call without arguments arrives as null and is read as an empty object, so a body can
      // look up names either way.
      const ArgReader reader(entry.name, args.is_null() ? empty : args);
      return entry.body(context, reader);
    } catch (const std::exception& e) {
      spdlog::error("[IPC] command {} failed unexpectedly: {}", entry.name, e.what());
      return fail(CommandFailure::app(AppError::internal(e.what())));
    }
  }();
  // Binary must be tested before the general case, which would send it as JSON.
  if (answer && answer.value().is_binary()) {
    responder.resolve_bytes(std::move(answer.value().get_binary()));
  } else if (answer) {
    responder.resolve(answer.value());
  } else {
    responder.reject(answer.error().value);
  }
}

bool Dispatcher::dispatch(platform::Invocation& invocation) const {
  const CommandEntry* entry = table_->find(invocation.command);
  if (entry == nullptr) return false;
  spdlog::debug("[IPC] {} from {}", invocation.command, invocation.window_label);
  // Body and headers are moved out only once the command is known, so an invocation that is not
  // found stays intact. The spawn function refers to the pool itself, not to this dispatcher.
  CommandContext context{invocation.command,
                         invocation.window_label,
                         shell_,
                         events_.get(),
                         [&pool = pool_](std::function<void()> job) { pool.spawn(std::move(job)); },
                         std::move(invocation.body),
                         std::move(invocation.headers)};
  // In place, the caller waits for the body. A pooled job instead takes over context, arguments
  // and responder, since it may run after the invocation is gone.
  if (entry->mode == RunMode::InPlace) {
    run_command(*entry, context, invocation.args, invocation.responder);
    return true;
  }
  // The table outlives every job: it lives as long as the process runs commands.
  pool_.spawn([table = table_, entry, context = std::move(context), args = std::move(invocation.args),
               responder = std::move(invocation.responder)] { run_command(*entry, context, args, responder); });
  return true;
}

} // namespace corvella::commands
