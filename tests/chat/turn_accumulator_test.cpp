/*
 * Checks how a stream of events is gathered into message rows. Events are pushed one at a time,
 * and each push returns an effect to act on at once: a piece of text, a tool that started or
 * finished, rows that are complete, or a failure. In parallel the accumulator builds rows of
 * blocks, with deltas finding their block by index, and keeps the last stop reason and token
 * count. At the end into_rows consumes it and gives the rows of the whole turn, while
 * stopped_answer gives what is worth keeping when the stream is broken off.
 */
#include <gtest/gtest.h>

#include "model/stream_turn/turn_accumulator.hpp"
#include "util/random.hpp"

namespace corvella {
namespace {

using E = StreamEvent;

E msg_start() {
  return {E::MessageStart{}};
}
E text_start(std::uint32_t i, std::string t = "") {
  return {E::ContentBlockStart{i, {ContentBlockInfo::Text{std::move(t)}}}};
}
E tool_start(std::uint32_t i, std::string id, std::string name) {
  return {E::ContentBlockStart{i, {ContentBlockInfo::ToolUse{std::move(id), std::move(name)}}}};
}
E result_start(std::uint32_t i, std::string id, std::string content) {
  return {E::ContentBlockStart{i, {ContentBlockInfo::ToolResult{std::move(id), std::move(content)}}}};
}
E text_delta(std::uint32_t i, std::string t) {
  return {E::ContentBlockDelta{i, {DeltaContent::TextDelta{std::move(t)}}}};
}
E json_delta(std::uint32_t i, std::string t) {
  return {E::ContentBlockDelta{i, {DeltaContent::InputJsonDelta{std::move(t)}}}};
}
E stop(std::uint32_t i) {
  return {E::ContentBlockStop{i}};
}
// This always carries a delta, even when the reason is empty. An event without any delta has to be
// built by hand, as StopReasonsAndErrors does.
E msg_delta(std::uint32_t tokens, std::optional<std::string> reason) {
  return {E::MessageDelta{{tokens}, MessageDeltaInfo{std::move(reason)}}};
}

// On the wrong kind this records a failure and returns a shared empty value, so the test goes on
// without a crash; K must therefore be default-constructible. The reference otherwise points into
// the effect passed in. For the usual argument, the temporary returned by push, it is valid only
// until the end of the full expression, so callers that need it longer copy it with auto.
template <typename K>
const K& as(const Effect& effect) {
  EXPECT_TRUE(std::holds_alternative<K>(effect.kind)) << "effect index " << effect.kind.index();
  static const K empty{};
  const K* k = std::get_if<K>(&effect.kind);
  return k != nullptr ? *k : empty;
}

bool no_effect(const Effect& e) {
  return std::holds_alternative<Effect::NoEffect>(e.kind);
}

// Each chunk effect carries only the new piece, Hal and then lo, while the row holds the joined
// text Hallo.
TEST(TurnAccumulator, OneMessageOfText) {
  TurnAccumulator acc;
  EXPECT_TRUE(no_effect(acc.push(msg_start())));
  EXPECT_TRUE(no_effect(acc.push(text_start(0))));
  EXPECT_EQ(as<Effect::TextChunk>(acc.push(text_delta(0, "Hal"))).text, "Hal");
  EXPECT_EQ(as<Effect::TextChunk>(acc.push(text_delta(0, "lo"))).text, "lo");
  EXPECT_TRUE(no_effect(acc.push(stop(0))));
  EXPECT_TRUE(no_effect(acc.push(msg_delta(12, "end_turn"))));
  EXPECT_EQ(acc.stop_reason(), StopReason::EndTurn);
  EXPECT_EQ(acc.output_tokens(), 12u);
  // Called on an rvalue, as it uses up the accumulator, so stop reason and token count are read
  // before it.
  auto rows = std::move(acc).into_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].role, Role::Assistant);
  EXPECT_EQ(rows[0].content, std::vector<ContentBlock>{ContentBlock::text("Hallo")});
}

// Stop while the answer streams: what the person saw of the rows not yet released whole is the answer
// kept, marked stopped; a tool call cut off and rows already released stay out.
TEST(TurnAccumulator, TheStoppedAnswerIsTheTextStreamedSinceTheLastReleasedRow) {
  struct Case {
    const char* name;
    std::vector<E> events;
    std::optional<std::vector<ContentBlock>> kept;
  };
  // In the last case the first answer, its tool call and the tool's result have been released by
  // the time the final message starts, so only the text after that counts. In the case before it
  // the call never gets its stop, and its half-written input is left out.
  const std::vector<Case> cases = {
      {"nothing streamed yet", {msg_start(), text_start(0)}, std::nullopt},
      {"text cut off mid-sentence",
       {msg_start(), text_start(0), text_delta(0, "Die Praxis "), text_delta(0, "hat")},
       std::vector<ContentBlock>{ContentBlock::text("Die Praxis hat")}},
      {"text, then a tool call cut off",
       {msg_start(), text_start(0), text_delta(0, "Ich sehe nach."), stop(0), tool_start(1, "t1", "vireon_query"),
        json_delta(1, "{\"sql\":")},
       std::vector<ContentBlock>{ContentBlock::text("Ich sehe nach.")}},
      {"a completed round released, the next answer streaming",
       {msg_start(), text_start(0), text_delta(0, "Erst."), stop(0), tool_start(1, "t1", "x"), stop(1), msg_start(),
        result_start(0, "t1", "ok"), msg_start(), text_start(0), text_delta(0, "Dann.")},
       std::vector<ContentBlock>{ContentBlock::text("Dann.")}},
  };
  for (const auto& c : cases) {
    TurnAccumulator acc;
    // The events are copied because the case is const, and each copy is then moved into push.
    for (auto e : c.events) acc.push(std::move(e));
    const auto kept = acc.stopped_answer();
    ASSERT_EQ(kept.has_value(), c.kept.has_value()) << c.name;
    // Both sides have no value at this point, as the line above has compared them; there is no row
    // to look at.
    if (!kept) continue;
    EXPECT_EQ(kept->content, *c.kept) << c.name;
    EXPECT_EQ(kept->role, Role::Assistant) << c.name;
    EXPECT_TRUE(kept->stopped) << c.name;
    const Message message = kept->into_message();
    EXPECT_TRUE(message.stopped) << c.name;
    // The kept answer has the id of the row it was streamed into, so it is the same message and
    // not a new one.
    EXPECT_EQ(message.id, acc.rows().back().id) << c.name;
  }
}

TEST(TurnAccumulator, StrayDeltasAndStops) {
  TurnAccumulator acc;
  acc.push(msg_start());
  // A text delta for an unknown index is still a chunk but lands in no row.
  EXPECT_EQ(as<Effect::TextChunk>(acc.push(text_delta(5, "lost"))).text, "lost");
  acc.push(text_start(0, "start "));
  // A JSON delta for an unknown index, or for a text block, is dropped without effect, as are the
  // stops of an unknown index and of a text block. The row therefore still reads just what its
  // start event gave it.
  EXPECT_TRUE(no_effect(acc.push(json_delta(9, "{"))));
  EXPECT_TRUE(no_effect(acc.push(json_delta(0, "{\"a\":1}"))));
  EXPECT_TRUE(no_effect(acc.push(stop(9))));
  EXPECT_TRUE(no_effect(acc.push(stop(0))));
  auto rows = std::move(acc).into_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].content, std::vector<ContentBlock>{ContentBlock::text("start ")});
}

TEST(TurnAccumulator, ToolInputFromPieces) {
  struct Case {
    std::vector<std::string> pieces;
    Json input;
  };
  // The pieces are parsed only once joined, since a cut may fall inside a string, as in SEL and
  // ECT 1. Input that is incomplete, or for which no piece came, becomes an empty object. An array
  // is accepted as it is.
  const Case cases[] = {
      {{"{\"sql\": \"SEL", "ECT 1\", \"n\"", ": [1, 2]}"}, Json{{"sql", "SELECT 1"}, {"n", {1, 2}}}},
      {{"{\"sql\": \"SEL"}, Json::object()},
      {{}, Json::object()},
      {{"[1,", "2]"}, Json::array({1, 2})},
  };
  for (const auto& c : cases) {
    TurnAccumulator acc;
    acc.push(msg_start());
    auto started = as<Effect::ToolStarted>(acc.push(tool_start(1, "toolu_1", "vireon_query")));
    EXPECT_EQ(started.id, "toolu_1");
    EXPECT_EQ(started.name, "vireon_query");
    // The pieces are not reported one by one; the input first shows in the effect of the stop
    // event.
    for (const auto& p : c.pieces) EXPECT_TRUE(no_effect(acc.push(json_delta(1, p))));
    auto finished = as<Effect::ToolFinished>(acc.push(stop(1)));
    EXPECT_EQ(finished.id, "toolu_1");
    EXPECT_EQ(finished.name, "vireon_query");
    EXPECT_EQ(finished.input, c.input);
    // A second stop gives the same again.
    EXPECT_EQ(as<Effect::ToolFinished>(acc.push(stop(1))).input, c.input);
    acc.push(msg_delta(3, "tool_use"));
    EXPECT_EQ(acc.stop_reason(), StopReason::ToolUse);
    auto rows = std::move(acc).into_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].content, std::vector<ContentBlock>{ContentBlock::tool_use("toolu_1", "vireon_query", c.input)});
  }
}

TEST(TurnAccumulator, RepeatedIndexAndMissingMessageStart) {
  TurnAccumulator acc;
  acc.push(text_start(0, "a")); // no message_start: an assistant row is opened
  // A second start with index 0 does not replace the first block. Both stay in the row, and the
  // index now leads to the newer one, so the plus sign lands on b.
  acc.push(text_start(0, "b"));
  acc.push(text_delta(0, "+"));
  auto rows = std::move(acc).into_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].content, (std::vector<ContentBlock>{ContentBlock::text("a"), ContentBlock::text("b+")}));
}

TEST(TurnAccumulator, EmptyRowsAndBlocksAreDropped) {
  TurnAccumulator acc;
  EXPECT_TRUE(no_effect(acc.push(msg_start())));
  EXPECT_TRUE(no_effect(acc.push(msg_start()))); // first row had no blocks: nothing released
  // A text block that never receives text is dropped at the end, and the row, now without blocks,
  // goes with it.
  acc.push(text_start(0));
  acc.push(stop(0));
  EXPECT_TRUE(std::move(acc).into_rows().empty());
}

// Follows a turn in which the tool runs on the server: an assistant row with text and tool call, a
// user row with the results, then a second assistant row. The results arrive as blocks of the same
// stream, and the next message_start releases the first two rows together.
TEST(TurnAccumulator, ServerSideToolRound) {
  TurnAccumulator acc;
  acc.push(msg_start());
  acc.push(text_start(0, ""));
  acc.push(text_delta(0, "Ich suche."));
  acc.push(tool_start(1, "t1", "knowledge_search"));
  acc.push(json_delta(1, "{\"q\":\"x\"}"));
  acc.push(stop(1));
  // Index 0 was the text block before. A result opens a user row, and the old indices no longer
  // count.
  EXPECT_TRUE(no_effect(acc.push(result_start(0, "t1", "gefunden"))));
  EXPECT_TRUE(no_effect(acc.push(result_start(1, "t2", "auch")))); // same user row
  // A delta after the results finds no block: the map was emptied.
  EXPECT_EQ(as<Effect::TextChunk>(acc.push(text_delta(0, "x"))).text, "x");
  auto ready = as<Effect::RowsReady>(acc.push(msg_start())).rows;
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0].role, Role::Assistant);
  EXPECT_EQ(ready[0].content,
            (std::vector<ContentBlock>{ContentBlock::text("Ich suche."),
                                       ContentBlock::tool_use("t1", "knowledge_search", {{"q", "x"}})}));
  EXPECT_EQ(ready[1].role, Role::User);
  EXPECT_EQ(ready[1].content, (std::vector<ContentBlock>{ContentBlock::tool_result("t1", "gefunden"),
                                                         ContentBlock::tool_result("t2", "auch")}));
  acc.push(text_start(0));
  acc.push(text_delta(0, "Fertig."));
  // The reason stop_sequence is mapped to EndTurn, although the enumeration has a StopSequence
  // value.
  acc.push(msg_delta(7, "stop_sequence"));
  EXPECT_EQ(acc.stop_reason(), StopReason::EndTurn);

  // The final list holds the two rows already released as well as the last one. Whoever has stored
  // the early rows must match them by id to avoid doubles.
  auto rows = std::move(acc).into_rows();
  ASSERT_EQ(rows.size(), 3u);
  // Rows handed out mid-stream come back with the same ids (and so become the same messages).
  EXPECT_EQ(rows[0].id, ready[0].id);
  EXPECT_EQ(rows[1].id, ready[1].id);
  EXPECT_EQ(rows[0].into_message(), ready[0].into_message());
  EXPECT_TRUE(is_uuid(rows[2].id));
  EXPECT_NE(rows[2].id, rows[0].id);
  EXPECT_EQ(rows[2].content, std::vector<ContentBlock>{ContentBlock::text("Fertig.")});
}

// The row changes with the kind of block alone, with no message_start in between: text goes to an
// assistant row, a tool result to a user row, and the next text opens a third row instead of
// returning to the first.
TEST(TurnAccumulator, ToolResultOpensUserRowAndTextOpensAssistantRow) {
  TurnAccumulator acc;
  acc.push(msg_start());
  acc.push(text_start(0, "a"));
  acc.push(result_start(1, "t", "r"));
  acc.push(text_start(2, "b"));
  auto rows = std::move(acc).into_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].role, Role::Assistant);
  EXPECT_EQ(rows[1].role, Role::User);
  EXPECT_EQ(rows[2].role, Role::Assistant);
}

TEST(TurnAccumulator, StopReasonsAndErrors) {
  TurnAccumulator acc;
  acc.push(msg_delta(1, "max_tokens"));
  EXPECT_EQ(acc.stop_reason(), StopReason::MaxTokens);
  // An event without a reason leaves the earlier one in place, while the token count is replaced
  // and not added up: 1, then 5, then 6.
  acc.push(msg_delta(5, std::nullopt));
  EXPECT_EQ(acc.stop_reason(), StopReason::MaxTokens);
  EXPECT_EQ(acc.output_tokens(), 5u);
  acc.push(E{E::MessageDelta{{6}, std::nullopt}});
  EXPECT_EQ(acc.output_tokens(), 6u);
  // An unknown reason is not ignored like a missing one: it overwrites MaxTokens with EndTurn.
  acc.push(msg_delta(6, "refusal"));
  EXPECT_EQ(acc.stop_reason(), StopReason::EndTurn);
  // An error event without a message gets a fixed text, so the failure is never reported empty.
  EXPECT_EQ(as<Effect::StreamFailed>(acc.push(E{E::Error{StreamError{std::nullopt}}})).message, "Stream error");
  EXPECT_EQ(as<Effect::StreamFailed>(acc.push(E{E::Error{StreamError{"boom"}}})).message, "boom");
  EXPECT_TRUE(no_effect(acc.push(E{E::Other{}})));
}

// The same row can differ between its two deliveries: released in mid-stream it has the empty text
// and the tool call, two blocks, and from into_rows only the tool call.
TEST(TurnAccumulator, MidStreamRowsKeepEmptyTextBlocks) {
  TurnAccumulator acc;
  acc.push(msg_start());
  acc.push(text_start(0));
  acc.push(tool_start(1, "t", "n"));
  acc.push(result_start(0, "t", "r"));
  auto ready = as<Effect::RowsReady>(acc.push(msg_start())).rows;
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0].content.size(), 2u); // empty text kept here
  auto rows = std::move(acc).into_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].content.size(), 1u); // and dropped here
}

} // namespace
} // namespace corvella
