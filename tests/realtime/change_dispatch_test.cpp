/*
 * Feeds realtime frames as text to the message handler and checks which events come out, in what
 * order and with what payload. A frame is parsed by handle_message, which deals with channel
 * replies itself and hands a row change to a callback; here the callback runs dispatch_change at
 * once, so the events are already recorded when the handler returns. Two objects carry state from
 * frame to frame: ChannelState remembers how the join went, and ChangeAudience remembers which
 * sessions belong to the person. The table test gives each case new ones, while the later tests
 * keep them across frames to check that memory.
 */
#include <map>

#include <gtest/gtest.h>

#include "realtime/change_dispatch.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"

namespace corvella::realtime {
namespace {

// A "postgres_changes" frame around one change.
std::string change_frame(const std::string& data) {
  // The data is spliced in unquoted, so it must be a complete JSON value itself; a missing brace
  // would make the whole frame unreadable and test the parser instead of the dispatch.
  return R"({"topic":"realtime:postgres_changes","event":"postgres_changes","payload":{"data":)" + data +
         R"(,"ids":[1]},"ref":null})";
}

// The person "me" owns session "s-mine" and belongs to organisation "org-mine"; nothing else is theirs.
AudienceLookups lookups() {
  AudienceLookups out;
  // Three kinds of answer matter here. A known id names its owner, an unlisted one such as
  // "s-gone" succeeds with no owner, and "s-down" fails. The table expects silence for a message
  // whose session has another owner or none, but a "realtime-resync" event after the failure.
  out.session_owner = [](const std::string& id) -> AppResult<std::optional<std::string>> {
    if (id == "s-mine") return std::optional<std::string>("me");
    if (id == "s-other") return std::optional<std::string>("someone-else");
    if (id == "s-down") return fail(AppError::network("timed out"));
    return std::optional<std::string>(); // the backend shows no such session
  };
  // The one organisation the person belongs to, which makes "org-x" in the note cases a foreign
  // one.
  out.organizations = []() -> AppResult<std::vector<std::string>> { return std::vector<std::string>{"org-mine"}; };
  return out;
}

// The two timestamps differ in form on purpose of the expected payload: 10:30 at +01:00 becomes
// 09:30:00Z, and the half second .5Z becomes .500Z. The owner "me" stands in the row itself, so
// the change can be attributed without a lookup.
const char* kSessionRow =
    R"({"id":"s1","user_id":"me","title":"Plan","model_id":"m1","created_at":"2025-03-01T10:30:00+01:00",)"
    R"("updated_at":"2025-03-02T08:00:00.5Z","is_archived":false})";

// The feed's handling of a frame with its changes dispatched at once, as its worker would.
AppResult<void> handle_inline(std::string_view text, EventSink& events, ChannelState& channel,
                              ChangeAudience& audience) {
  // The callback returns nothing, so the result tells only how the frame was handled. A lookup
  // that fails during dispatch therefore shows up as an event and not as an error here. The
  // references it captures are valid because the change is dispatched before this call ends.
  return handle_message(text, events, channel,
                        [&](PostgresChange change) { dispatch_change(change, events, audience); });
}

// Cases that leave out the last member get an empty error, which stands for success; a frame that
// is merely ignored thus has no events and no error.
struct DispatchCase {
  std::string name;
  std::string frame;
  std::vector<std::pair<std::string, std::string>> events; // name and compact payload, in order
  // Compared as a prefix, so the "not JSON" case can stop after the colon and leave the parser's
  // own wording open.
  std::string error;                                       // "" when the handler succeeds
};

TEST(HandleMessage, EveryFrameGivesItsEventOrNone) {
  // A delete may bring only the id, so its owner has to be looked up: "s-mine" yields the event,
  // while "s1" has no known owner here and yields none. For notes, each row that is present must
  // name the person's organisation: an update with "org-mine" in the new row is still held back
  // when the old row names "org-x" or no organisation. A delete with neither row passes, since its
  // payload holds nothing but nulls.
  const std::vector<DispatchCase> cases = {
      {"session insert",
       change_frame(std::string(R"({"type":"INSERT","table":"chat_sessions","schema":"api","record":)") + kSessionRow +
                    "}"),
       {{"session-inserted",
         R"({"id":"s1","title":"Plan","model_id":"m1","created_at":"2025-03-01T09:30:00Z",)"
         R"("updated_at":"2025-03-02T08:00:00.500Z","status":{"type":"active"},"message_count":0})"}}},
      {"session update",
       change_frame(std::string(R"({"type":"UPDATE","table":"chat_sessions","schema":"api","record":)") + kSessionRow +
                    "}"),
       {{"session-updated", R"({"id":"s1","title":"Plan"})"}}},
      {"session delete",
       change_frame(
           R"({"type":"DELETE","table":"chat_sessions","schema":"api","old_record":{"id":"s1","user_id":"me"}})"),
       {{"session-deleted", R"({"id":"s1"})"}}},
      {"session delete with the id only",
       change_frame(R"({"type":"DELETE","table":"chat_sessions","schema":"api","old_record":{"id":"s-mine"}})"),
       {{"session-deleted", R"({"id":"s-mine"})"}}},
      {"session delete with the id only of a session that is not the person's",
       change_frame(R"({"type":"DELETE","table":"chat_sessions","schema":"api","old_record":{"id":"s1"}})"),
       {}},
      {"session delete without old row",
       change_frame(R"({"type":"DELETE","table":"chat_sessions","schema":"api"})"),
       {}},
      {"session delete without string id",
       change_frame(R"({"type":"DELETE","table":"chat_sessions","schema":"api","old_record":{"id":7}})"),
       {}},
      {"session insert with null title",
       change_frame(R"({"type":"INSERT","table":"chat_sessions","schema":"api","record":{"id":"s1","title":null,)"
                    R"("model_id":"m","created_at":"x","updated_at":"y"}})"),
       {}},
      {"message insert",
       change_frame(R"({"type":"INSERT","table":"chat_messages","schema":"api","record":)"
                    R"({"id":"m1","session_id":"s-mine","role":"user","content":[{"type":"text","text":"hi"}]}})"),
       {{"message-inserted",
         R"({"content":[{"text":"hi","type":"text"}],"id":"m1","role":"user","session_id":"s-mine"})"}}},
      {"message insert without id",
       change_frame(R"({"type":"INSERT","table":"chat_messages","schema":"api","record":{"session_id":"s-mine"}})"),
       {{"message-inserted", R"({"session_id":"s-mine"})"}}},
      {"message update",
       change_frame(R"({"type":"UPDATE","table":"chat_messages","schema":"api","record":{"id":"m",)"
                    R"("session_id":"s-mine"}})"),
       {}},
      {"message delete",
       change_frame(R"({"type":"DELETE","table":"chat_messages","schema":"api","old_record":{"id":"m"}})"),
       {}},
      {"note insert",
       change_frame(
           R"({"type":"INSERT","table":"notes","schema":"api","record":{"id":"n1","organization_id":"org-mine"}})"),
       {{"note-changed", R"({"eventType":"INSERT","new":{"id":"n1","organization_id":"org-mine"},"old":null})"}}},
      {"note delete without rows",
       change_frame(R"({"type":"DELETE","table":"notes","schema":"other"})"),
       {{"note-changed", R"({"eventType":"DELETE","new":null,"old":null})"}}},
      {"other table", change_frame(R"({"type":"INSERT","table":"profiles","schema":"api","record":{}})"), {}},
      {"no data", R"({"topic":"t","event":"postgres_changes","payload":{"ids":[1]},"ref":null})", {}},
      {"data without schema", change_frame(R"({"type":"INSERT","table":"notes"})"), {}},
      // Second line of defence: rows that are not the person's never reach the page.
      {"someone else's session",
       change_frame(R"({"type":"INSERT","table":"chat_sessions","schema":"api","record":{"id":"s9","user_id":"x",)"
                    R"("title":"t","model_id":"m","created_at":"a","updated_at":"b"}})"),
       {}},
      {"message of someone else's session",
       change_frame(
           R"({"type":"INSERT","table":"chat_messages","schema":"api","record":{"id":"m","session_id":"s-other"}})"),
       {}},
      {"message of an unknown session",
       change_frame(
           R"({"type":"INSERT","table":"chat_messages","schema":"api","record":{"id":"m","session_id":"s-gone"}})"),
       {}},
      // Rows whose audience cannot be shown: their owner, session or organisation missing, null or no text.
      {"session insert without owner",
       change_frame(R"({"type":"INSERT","table":"chat_sessions","schema":"api","record":{"id":"s9",)"
                    R"("title":"Someone's plan","model_id":"m","created_at":"a","updated_at":"b"}})"),
       {}},
      {"session rename with a null owner",
       change_frame(R"({"type":"UPDATE","table":"chat_sessions","schema":"api","record":{"id":"s9","user_id":null,)"
                    R"("title":"Renamed","model_id":"m","created_at":"a","updated_at":"b"}})"),
       {}},
      {"session rename with a number for owner",
       change_frame(R"({"type":"UPDATE","table":"chat_sessions","schema":"api","record":{"id":"s9","user_id":7,)"
                    R"("title":"Renamed","model_id":"m","created_at":"a","updated_at":"b"}})"),
       {}},
      {"session row that is no object",
       change_frame(R"({"type":"UPDATE","table":"chat_sessions","schema":"api","record":"s-mine"})"),
       {}},
      {"message without session",
       change_frame(R"({"type":"INSERT","table":"chat_messages","schema":"api","record":{"id":"m","role":"user",)"
                    R"("content":"words"}})"),
       {}},
      {"message with a null session",
       change_frame(R"({"type":"INSERT","table":"chat_messages","schema":"api","record":{"id":"m",)"
                    R"("session_id":null,"content":"words"}})"),
       {}},
      {"message with a list for session",
       change_frame(R"({"type":"INSERT","table":"chat_messages","schema":"api","record":{"id":"m",)"
                    R"("session_id":["s-mine"],"content":"words"}})"),
       {}},
      {"note without organisation",
       change_frame(R"({"type":"INSERT","table":"notes","schema":"api","record":{"id":"n","title":"x"}})"),
       {}},
      {"note with a null organisation",
       change_frame(R"({"type":"UPDATE","table":"notes","schema":"api","record":{"id":"n","organization_id":null}})"),
       {}},
      {"note whose old row has no organisation",
       change_frame(
           R"({"type":"UPDATE","table":"notes","schema":"api","record":{"id":"n","organization_id":"org-mine"},)"
           R"("old_record":{"id":"n"}})"),
       {}},
      // A lookup that failed confirms nothing: the change stays away from the page, which reads again.
      {"message whose session could not be looked up",
       change_frame(
           R"({"type":"INSERT","table":"chat_messages","schema":"api","record":{"id":"m","session_id":"s-down"}})"),
       {{"realtime-resync", R"({"table":"chat_messages","session_id":"s-down"})"}}},
      {"note of another organisation",
       change_frame(
           R"({"type":"UPDATE","table":"notes","schema":"api","record":{"id":"n","organization_id":"org-x"}})"),
       {}},
      {"note whose old row names another organisation",
       change_frame(
           R"({"type":"UPDATE","table":"notes","schema":"api","record":{"id":"n","organization_id":"org-mine"},)"
           R"("old_record":{"id":"n","organization_id":"org-x"}})"),
       {}},
      // Channel frames.
      {"join confirmed",
       R"({"topic":"t","event":"phx_reply","payload":{"status":"ok","response":{}},"ref":"0"})",
       {{"realtime-status", R"("connected")"}}},
      {"join refused",
       R"({"topic":"t","event":"phx_reply","payload":{"status":"error","response":{"reason":"bad token"}},"ref":"0"})",
       {},
       "Realtime connection error: Join failed: bad token"},
      {"join refused without reason",
       R"({"topic":"t","event":"phx_reply","payload":{"status":"error"},"ref":"0"})",
       {},
       "Realtime connection error: Join failed: Unknown error"},
      {"reply of another status", R"({"topic":"t","event":"phx_reply","payload":{"status":"timeout"},"ref":"0"})", {}},
      {"channel error",
       R"({"topic":"t","event":"phx_error","payload":{},"ref":null})",
       {},
       "Realtime connection error: Channel error"},
      {"channel closed",
       R"({"topic":"t","event":"phx_close","payload":{},"ref":null})",
       {},
       "Realtime connection error: Channel closed"},
      {"unknown event", R"({"topic":"t","event":"presence_state","payload":{},"ref":null})", {}},
      // Bad input.
      {"not JSON", "hello", {}, "Realtime connection error: Failed to parse message: "},
      {"repeated key",
       R"({"topic":"t","event":"x","event":"y","payload":{}})",
       {},
       "Realtime connection error: Failed to parse message: repeated key"},
      {"no payload",
       R"({"topic":"t","event":"x"})",
       {},
       "Realtime connection error: Failed to parse message: missing field `payload`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New state for each case keeps the cases independent of their order. With a shared audience,
    // the owner of "s1" learnt from the insert could carry over to the later delete by id alone,
    // which is expected to yield nothing.
    test::EventRecorder events;
    ChannelState channel;
    ChangeAudience audience("me", lookups());
    auto handled = handle_inline(c.frame, events, channel, audience);
    if (c.error.empty()) {
      EXPECT_TRUE(handled) << handled.error();
    } else {
      // Fatal, because reading the error of a successful result on the next line would be invalid.
      // It ends the whole test, so the cases after it do not run.
      ASSERT_FALSE(handled);
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that the message begins with the expected text.
      EXPECT_EQ(handled.error().message().rfind(c.error, 0), 0u) << handled.error().message();
    }
    // Collected for failed frames too: a refused join or unreadable text must leave no event
    // behind. Payloads are compared as compact text, so key order counts; the inserted message
    // comes out with "content" before "id" although the frame had them the other way round.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& [name, payload] : events.events()) seen.emplace_back(name, to_json_text(payload));
    EXPECT_EQ(seen, c.events);
  }
}

TEST(HandleMessage, OnlyTheFirstOkReplyConfirmsTheJoinAndARefusalIsNoted) {
  // Its topic and ref differ from those of the refusal below, and it still confirms the join.
  const std::string ok = R"({"topic":"phoenix","event":"phx_reply","payload":{"status":"ok"},"ref":"1"})";
  const std::string refused = R"({"topic":"t","event":"phx_reply","payload":{"status":"error"},"ref":"0"})";
  test::EventRecorder events;
  ChannelState channel;
  ChangeAudience audience("me", lookups());
  ASSERT_TRUE(handle_inline(ok, events, channel, audience));
  // The same reply again must succeed without announcing the connection a second time, hence the
  // single status event expected below.
  ASSERT_TRUE(handle_inline(ok, events, channel, audience));
  EXPECT_TRUE(channel.joined);
  EXPECT_EQ(events.payloads("realtime-status").size(), 1u);
  // The handler still reports the error after a join; only the refused flag depends on what came
  // before.
  EXPECT_FALSE(handle_inline(refused, events, channel, audience));
  EXPECT_FALSE(channel.refused) << "an error reply after the join is no refused join";

  // The same refusal on a channel that has not joined does set the flag. Together with the check
  // above, this shows that the earlier join makes the difference and not the frame.
  ChannelState fresh;
  EXPECT_FALSE(handle_inline(refused, events, fresh, audience));
  EXPECT_TRUE(fresh.refused);
  EXPECT_FALSE(fresh.joined);
}

TEST(HandleMessage, ASessionSeenOnTheFeedNeedsNoLookupAndRowsReachTheLogOnlyAsKeys) {
  int lookups_made = 0;
  AudienceLookups counting = lookups();
  // Answers "me" for any id, so a needless lookup would not change the events; the counter is what
  // reveals it. It is captured by reference and declared before the audience, so it outlives the
  // lookups that use it.
  counting.session_owner = [&](const std::string&) -> AppResult<std::optional<std::string>> {
    ++lookups_made;
    return std::optional<std::string>("me");
  };
  // Set up before the first frame, so that its text covers the handling of all three.
  test::LogCapture log;
  test::EventRecorder events;
  ChannelState channel;
  ChangeAudience audience("me", counting);
  // This insert has to come first: its row ties "s1" to "me", and the audience remembers that.
  // Without it, the first message below would need a lookup and the count would not stay at 0.
  ASSERT_TRUE(
      handle_inline(change_frame(std::string(R"({"type":"INSERT","table":"chat_sessions","schema":"api","record":)") +
                                 kSessionRow + "}"),
                    events, channel, audience));
  const std::string message =
      R"({"type":"INSERT","table":"chat_messages","schema":"api","record":{"id":"m","session_id":"s1","content":"secret words"}})";
  ASSERT_TRUE(handle_inline(change_frame(message), events, channel, audience));
  // An identical change is passed on again, not filtered as a duplicate, which is why two events
  // are expected.
  ASSERT_TRUE(handle_inline(change_frame(message), events, channel, audience));
  EXPECT_EQ(lookups_made, 0);
  EXPECT_EQ(events.payloads("message-inserted").size(), 2u);
  // The content goes to the page in the event payload but must not appear in the log.
  EXPECT_EQ(log.text().find("secret words"), std::string::npos);
}

TEST(HandleMessage, EachForeignSessionIsLookedUpOnceHoweverManyRowsNameIt) {
  // Counts per id rather than in total, so that a repeated lookup can be pinned to the session
  // that caused it.
  std::map<std::string, int> lookups_of;
  AudienceLookups counting = lookups();
  counting.session_owner = [&](const std::string& id) -> AppResult<std::optional<std::string>> {
    ++lookups_of[id];
    if (id == "s-later") return fail(AppError::network("timed out"));
    return id == "s-mine" ? std::optional<std::string>("me") : std::optional<std::string>("someone-else");
  };
  test::EventRecorder events;
  ChannelState channel;
  // One audience serves both rounds; its remembered answers are what the second round tests.
  ChangeAudience audience("me", counting);
  const auto message_of = [](const std::string& session) {
    return change_frame(R"({"type":"INSERT","table":"chat_messages","schema":"api","record":{"id":"m","session_id":")" +
                        session + R"("}})");
  };
  // The second round names the same ids again. A thousand foreign sessions pass before any of them
  // recurs, so a memory that dropped older answers sooner would ask again and push a count to 2.
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 1000; ++n) {
      ASSERT_TRUE(handle_inline(message_of("s-other-" + std::to_string(n)), events, channel, audience));
    }
    ASSERT_TRUE(handle_inline(message_of("s-mine"), events, channel, audience));
    ASSERT_TRUE(handle_inline(message_of("s-later"), events, channel, audience));
  }
  // 1000 foreign sessions plus "s-mine" and "s-later".
  EXPECT_EQ(lookups_of.size(), 1002u);
  for (const auto& [id, count] : lookups_of) {
    // A failed lookup answered nothing, so it is asked again; every answer is remembered.
    EXPECT_EQ(count, id == "s-later" ? 2 : 1) << id;
  }
  // One message from "s-mine" per round gets through, and "s-later" asks for a new read in each
  // round. The 2000 messages of foreign sessions add nothing to either number.
  EXPECT_EQ(events.payloads("message-inserted").size(), 2u);
  EXPECT_EQ(events.payloads("realtime-resync").size(), 2u);
}

} // namespace
} // namespace corvella::realtime
