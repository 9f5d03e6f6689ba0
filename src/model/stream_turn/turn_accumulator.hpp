#pragma once

// Builds the message rows of one streamed chat turn from its events. One turn of the web platform can
// hold several model messages (the platform runs some tools itself), so the accumulator produces
// assistant rows with text and tool calls and user rows with tool results, and tells the caller after
// every event what to show at once.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/message.hpp"
#include "model/stream_turn/stream_event.hpp"

namespace corvella {

// A finished row. Each row gets its message id and time when the accumulator starts it, so a row that
// is shown mid-stream and the same row returned at the end become the same message.
struct TurnRow {
  std::vector<ContentBlock> content;
  Role role = Role::Assistant;
  std::string id;
  SystemTime created_at{};
  // The answer the person stopped while it streamed.
  bool stopped = false;

  // The row as a Message: the row's id, role, content, time and the stopped mark.
  Message into_message() const;
};

struct StreamingBlock {
  struct Text {
    std::string text;
  };
  struct ToolCall {
    std::string id;
    std::string name;
    std::string input_json;
  };
  struct ToolResult {
    std::string tool_use_id;
    std::string content;
  };
  std::variant<Text, ToolCall, ToolResult> kind;
};

struct StreamingRow {
  std::vector<StreamingBlock> blocks;
  Role role = Role::Assistant;
  std::string id;
  SystemTime created_at{};
};

struct Effect {
  struct NoEffect {};
  struct TextChunk {
    std::string text;
  };
  struct ToolStarted {
    std::string id;
    std::string name;
  };
  struct ToolFinished {
    std::string id;
    std::string name;
    Json input;
  };
  struct RowsReady {
    std::vector<TurnRow> rows;
  };
  struct StreamFailed {
    std::string message;
  };
  std::variant<NoEffect, TextChunk, ToolStarted, ToolFinished, RowsReady, StreamFailed> kind;
};

ContentBlock block_to_content(StreamingBlock&& block);
ContentBlock clone_block_to_content(const StreamingBlock& block);

class TurnAccumulator {
 public:
  TurnAccumulator() = default;

  // Applies one event; never fails.
  Effect push(StreamEvent event);

  // All rows from the first (released ones included), empty text blocks and then empty rows removed.
  std::vector<TurnRow> into_rows() &&;

  // What the person saw of the rows not yet released whole when the stream broke off: the streamed
  // text of the assistant rows, as one assistant row marked stopped under the id and time of the last of them.
  // Tool calls and results that did not complete are left out (a call without its result is never
  // stored). None when no text was streamed.
  std::optional<TurnRow> stopped_answer() const;

  std::uint32_t output_tokens() const { return output_tokens_; }
  StopReason stop_reason() const { return stop_reason_; }
  const std::vector<StreamingRow>& rows() const { return rows_; }

 private:
  StreamingRow& current_assistant_row();
  StreamingRow& start_row(Role role);
  std::vector<TurnRow> release_completed_rows();
  // The block recorded under `index` in the last row, when that row is the assistant row being streamed.
  StreamingBlock* lookup(std::uint32_t index);

  Effect on_block_start(StreamEvent::ContentBlockStart start);
  Effect on_block_delta(StreamEvent::ContentBlockDelta delta);
  Effect on_block_stop(std::uint32_t index);

  std::vector<StreamingRow> rows_;
  std::unordered_map<std::uint32_t, std::size_t> block_positions_;
  std::size_t released_ = 0;
  std::uint32_t output_tokens_ = 0;
  StopReason stop_reason_ = StopReason::EndTurn;
};

} // namespace corvella
