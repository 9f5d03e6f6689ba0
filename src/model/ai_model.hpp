#pragma once

// The contract of a chat-model backend, and the records that travel through it.

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "model/message.hpp"
#include "util/cancellation.hpp"
#include "util/json.hpp"

namespace corvella {

// One operation offered to the model: its name, what it does, and the JSON Schema of its arguments.
struct ToolDefinition {
  std::string name;
  std::string description;
  Json input_schema;
};

// The answer of one non-streamed model round.
struct ModelResponse {
  std::vector<ContentBlock> content;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  StopReason stop_reason = StopReason::EndTurn;
};

// A chat-model backend. Held through shared ownership and used from several threads at once, so every
// operation is const and safe to call concurrently. `send_message` blocks its caller's thread (a worker
// of the orchestrator) until the answer is complete, fails, or the token is cancelled.
class AiModel {
 public:
  virtual ~AiModel() = default;

  virtual std::string model_id() const = 0;
  virtual std::string display_name() const = 0;
  virtual bool supports_vision() const = 0;
  virtual AppResult<ModelResponse> send_message(const std::vector<Message>& messages,
                                                const std::vector<ToolDefinition>& tools,
                                                const std::optional<std::string>& system_prompt,
                                                CancellationToken cancel) const = 0;
  // The backend itself, as a pointer to its concrete type (e.g. `const WebChatModel*`), so the caller can
  // test which backend it holds with std::any_cast.
  virtual std::any as_any() const = 0;
};

} // namespace corvella
