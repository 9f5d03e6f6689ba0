#pragma once

// The one command handler the shell calls for every command a page invokes: finds the command by
// exact name and runs it in place or as a detached job on the worker pool. It neither serialises nor
// de-duplicates calls; answers go back in the order the bodies finish.

#include <memory>

#include "commands/command_table.hpp"
#include "platform/shell.hpp"
#include "util/worker_pool.hpp"

namespace corvella::commands {

class Dispatcher {
 public:
  // `shell` may be null (commands then run without window services), and `events` too (commands then
  // emit nothing).
  Dispatcher(std::shared_ptr<const CommandTable> table, WorkerPool& pool, platform::Shell* shell,
             std::shared_ptr<EventSink> events = nullptr)
      : table_(std::move(table)), pool_(pool), shell_(shell), events_(std::move(events)) {}

  // False for a name the table does not hold: the invocation is left unanswered for the shell, which
  // answers with its unknown-command failure. True otherwise; the answer goes through the responder.
  bool dispatch(platform::Invocation& invocation) const;

 private:
  std::shared_ptr<const CommandTable> table_;
  WorkerPool& pool_;
  platform::Shell* shell_;
  std::shared_ptr<EventSink> events_;
};

// Runs one body and hands its answer to the responder. Exceptions escaping a body become an Internal
// error answer instead of a lost call.
void run_command(const CommandEntry& entry, const CommandContext& context, const Json& args,
                 const platform::Responder& responder);

} // namespace corvella::commands
