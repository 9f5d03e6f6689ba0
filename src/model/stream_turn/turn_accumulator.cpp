/*
 * Builds the rows of a model turn from its stream events. push hands each event to a handler that
 * changes the last row and returns an Effect telling the caller what to show, store or run.
 * block_positions_ maps the stream's block indexes to places in the current assistant row, and
 * released_ marks how many rows were already handed out. During the stream, rows leave as copies;
 * into_rows moves everything out at the end.
 */
#include "model/stream_turn/turn_accumulator.hpp"

#include "util/overloaded.hpp"
#include "util/random.hpp"

namespace corvella {

namespace {

// Copies the blocks because the row stays in rows_, where into_rows still needs it.
TurnRow to_turn_row(const StreamingRow& row) {
  TurnRow out;
  out.role = row.role;
  out.id = row.id;
  out.created_at = row.created_at;
  out.content.reserve(row.blocks.size());
  for (const auto& block : row.blocks) out.content.push_back(clone_block_to_content(block));
  return out;
}

} // namespace

// An empty id or a default timestamp is replaced on each call, so converting such a row twice
// gives two messages with different ids. Rows made by start_row carry both already.
Message TurnRow::into_message() const {
  Message message;
  message.id = id.empty() ? uuid_v4() : id;
  message.role = role;
  message.content = content;
  message.timestamp = created_at == SystemTime{} ? now_utc() : created_at;
  message.stopped = stopped;
  return message;
}

ContentBlock clone_block_to_content(const StreamingBlock& block) {
  return std::visit(
      Overloaded{
          [](const StreamingBlock::Text& b) { return ContentBlock::text(b.text); },
          [](const StreamingBlock::ToolCall& b) {
            return ContentBlock::tool_use(b.id, b.name, tool_input_or_empty(b.input_json));
          },
          [](const StreamingBlock::ToolResult& b) { return ContentBlock::tool_result(b.tool_use_id, b.content); },
      },
      block.kind);
}

// block.kind is visited as an lvalue, so the lambdas take plain references and move each member
// explicitly. The block is left with moved-from strings and must not be read again.
ContentBlock block_to_content(StreamingBlock&& block) {
  return std::visit(Overloaded{
                        [](StreamingBlock::Text& b) { return ContentBlock::text(std::move(b.text)); },
                        [](StreamingBlock::ToolCall& b) {
                          Json input = tool_input_or_empty(b.input_json);
                          return ContentBlock::tool_use(std::move(b.id), std::move(b.name), std::move(input));
                        },
                        [](StreamingBlock::ToolResult& b) {
                          return ContentBlock::tool_result(std::move(b.tool_use_id), std::move(b.content));
                        },
                    },
                    block.kind);
}

StreamingRow& TurnAccumulator::start_row(Role role) {
  StreamingRow row;
  row.role = role;
  row.id = uuid_v4();
  row.created_at = now_utc();
  rows_.push_back(std::move(row));
  return rows_.back();
}

// After a tool result the last row belongs to the user, so the next text or tool block opens a new
// assistant row. The old positions are cleared first, because they point into an earlier row.
StreamingRow& TurnAccumulator::current_assistant_row() {
  if (!rows_.empty() && rows_.back().role == Role::Assistant) return rows_.back();
  block_positions_.clear();
  return start_row(Role::Assistant);
}

// released_ passes over empty rows as well, although they are not returned. With three rows, the
// second one empty, two come out and released_ becomes 3. Blocks added to a row after this point
// are not handed out here again.
std::vector<TurnRow> TurnAccumulator::release_completed_rows() {
  std::vector<TurnRow> out;
  for (std::size_t i = released_; i < rows_.size(); ++i) {
    if (rows_[i].blocks.empty()) continue;
    out.push_back(to_turn_row(rows_[i]));
  }
  released_ = rows_.size();
  return out;
}

// Gives null for an unknown index, or when the last row is not the assistant's; the handlers then
// leave the rows unchanged. The pointer leads into the row's blocks, so use it before any block is
// added.
StreamingBlock* TurnAccumulator::lookup(std::uint32_t index) {
  auto it = block_positions_.find(index);
  if (it == block_positions_.end() || rows_.empty()) return nullptr;
  StreamingRow& row = rows_.back();
  if (row.role != Role::Assistant || it->second >= row.blocks.size()) return nullptr;
  return &row.blocks[it->second];
}

Effect TurnAccumulator::push(StreamEvent event) {
  return std::visit(
      Overloaded{
          [this](StreamEvent::MessageStart&) -> Effect {
            std::vector<TurnRow> ready;
            // Must run before start_row. Otherwise the new, still empty row would count as
            // released, and its later blocks would be missing from the next release.
            if (rows_.size() > released_) ready = release_completed_rows();
            block_positions_.clear();
            start_row(Role::Assistant);
            if (!ready.empty()) return Effect{Effect::RowsReady{std::move(ready)}};
            return Effect{Effect::NoEffect{}};
          },
          [this](StreamEvent::ContentBlockStart& start) -> Effect { return on_block_start(std::move(start)); },
          [this](StreamEvent::ContentBlockDelta& delta) -> Effect { return on_block_delta(std::move(delta)); },
          [this](StreamEvent::ContentBlockStop& stop) -> Effect { return on_block_stop(stop.index); },
          [this](StreamEvent::MessageDelta& delta) -> Effect {
            // The new count replaces the old one: 10 followed by 25 leaves 25, not 35.
            output_tokens_ = delta.usage.output_tokens;
            // A delta without a reason leaves stop_reason_ alone; a reason other than the two
            // named below counts as EndTurn.
            if (delta.delta && delta.delta->stop_reason) {
              const std::string& reason = *delta.delta->stop_reason;
              if (reason == "tool_use") {
                stop_reason_ = StopReason::ToolUse;
              } else if (reason == "max_tokens") {
                stop_reason_ = StopReason::MaxTokens;
              } else {
                stop_reason_ = StopReason::EndTurn;
              }
            }
            return Effect{Effect::NoEffect{}};
          },
          [](StreamEvent::Error& error) -> Effect {
            return Effect{Effect::StreamFailed{error.error.message.value_or("Stream error")}};
          },
          [](StreamEvent::Other&) -> Effect { return Effect{Effect::NoEffect{}}; },
      },
      event.kind);
}

Effect TurnAccumulator::on_block_start(StreamEvent::ContentBlockStart start) {
  return std::visit(
      Overloaded{
          [&](ContentBlockInfo::Text& text) -> Effect {
            StreamingRow& row = current_assistant_row();
            row.blocks.push_back(StreamingBlock{StreamingBlock::Text{std::move(text.text)}});
            // Index and position can differ, because a block of kind Other adds nothing to the
            // row. If index 0 was such a block, a text at index 1 is stored at position 0.
            block_positions_[start.index] = row.blocks.size() - 1;
            return Effect{Effect::NoEffect{}};
          },
          [&](ContentBlockInfo::ToolUse& use) -> Effect {
            StreamingRow& row = current_assistant_row();
            // id and name are copied here because the effect below moves them out.
            row.blocks.push_back(StreamingBlock{StreamingBlock::ToolCall{use.id, use.name, {}}});
            block_positions_[start.index] = row.blocks.size() - 1;
            return Effect{Effect::ToolStarted{std::move(use.id), std::move(use.name)}};
          },
          [&](ContentBlockInfo::ToolResult& result) -> Effect {
            StreamingBlock block{StreamingBlock::ToolResult{std::move(result.tool_use_id), std::move(result.content)}};
            // Results that follow one another share a single user row.
            if (!rows_.empty() && rows_.back().role == Role::User) {
              rows_.back().blocks.push_back(std::move(block));
            } else {
              start_row(Role::User).blocks.push_back(std::move(block));
            }
            // The assistant row is no longer the last one, so a late delta for one of its indexes
            // must find nothing.
            block_positions_.clear();
            return Effect{Effect::NoEffect{}};
          },
          [](ContentBlockInfo::Other&) -> Effect { return Effect{Effect::NoEffect{}}; },
      },
      start.content_block.kind);
}

Effect TurnAccumulator::on_block_delta(StreamEvent::ContentBlockDelta delta) {
  StreamingBlock* block = lookup(delta.index);
  if (auto* text = std::get_if<DeltaContent::TextDelta>(&delta.delta.kind)) {
    if (block != nullptr) {
      // Appending has to come before the effect, which moves the text away. The chunk is reported
      // even when no matching block was found.
      if (auto* target = std::get_if<StreamingBlock::Text>(&block->kind)) target->text += text->text;
    }
    return Effect{Effect::TextChunk{std::move(text->text)}};
  }
  auto& piece = std::get<DeltaContent::InputJsonDelta>(delta.delta.kind);
  if (block != nullptr) {
    // Pieces are only joined here, since one alone need not be valid JSON: {"pa and th":"a"} parse
    // only once put together.
    if (auto* call = std::get_if<StreamingBlock::ToolCall>(&block->kind)) call->input_json += piece.partial_json;
  }
  return Effect{Effect::NoEffect{}};
}

// Only the stop of a known tool call has an effect. Its input is parsed now that the pieces are
// complete, and the values are copied because the row keeps the call.
Effect TurnAccumulator::on_block_stop(std::uint32_t index) {
  StreamingBlock* block = lookup(index);
  if (block == nullptr) return Effect{Effect::NoEffect{}};
  auto* call = std::get_if<StreamingBlock::ToolCall>(&block->kind);
  if (call == nullptr) return Effect{Effect::NoEffect{}};
  return Effect{Effect::ToolFinished{call->id, call->name, tool_input_or_empty(call->input_json)}};
}

// Gathers the non-empty texts of all unreleased assistant rows into one row and leaves out tool
// calls and results. Starting at released_ keeps text that was already handed out from appearing
// twice. Without any text the result is nullopt.
std::optional<TurnRow> TurnAccumulator::stopped_answer() const {
  std::optional<TurnRow> out;
  for (std::size_t i = released_; i < rows_.size(); ++i) {
    const StreamingRow& row = rows_[i];
    if (row.role != Role::Assistant) continue;
    for (const auto& block : row.blocks) {
      const auto* text = std::get_if<StreamingBlock::Text>(&block.kind);
      if (text == nullptr || text->text.empty()) continue;
      if (!out) {
        out.emplace();
        out->role = Role::Assistant;
        out->stopped = true;
      }
      out->content.push_back(ContentBlock{ContentBlock::Text{text->text}});
    }
    // Later assistant rows overwrite these values, so the answer carries the id and time of the
    // last one, even if that row added no text.
    if (out) {
      out->id = row.id;
      out->created_at = row.created_at;
    }
  }
  return out;
}

// Returns rows released earlier too, under the same ids. The blocks are moved out, which is why it
// can be called only on an accumulator the caller gives up.
std::vector<TurnRow> TurnAccumulator::into_rows() && {
  std::vector<TurnRow> out;
  for (auto& row : rows_) {
    TurnRow turn_row;
    turn_row.role = row.role;
    turn_row.id = std::move(row.id);
    turn_row.created_at = row.created_at;
    for (auto& block : row.blocks) {
      // A text block that never received text is dropped, and a row left with no content goes with
      // it.
      if (auto* text = std::get_if<StreamingBlock::Text>(&block.kind); text != nullptr && text->text.empty()) continue;
      turn_row.content.push_back(block_to_content(std::move(block)));
    }
    if (!turn_row.content.empty()) out.push_back(std::move(turn_row));
  }
  rows_.clear();
  return out;
}

} // namespace corvella
