// The press log's lines byte for byte, and the small update rules of a record.

#include <gtest/gtest.h>

#include "dictation/logic/press_log.hpp"

namespace corvella::dictation_test {
namespace {

using namespace corvella::dictation;
using namespace std::chrono_literals;

// Unset members are printed as null instead of being left out, and the marks as an empty list. The
// typing limit and unfinished marks are the exception: they appear only when set. The adjacent raw
// strings join into a single line.
constexpr const char* kEmpty =
    R"(press {"press":5,"sid":null,"held_ms":null,"marks":[],"mic_open_ms":null,"token":null,"pass":null,)"
    R"("ticket_ms":null,"relay_open_ms":null,"relay_started_ms":null,"first_text_ms":null,"fn_up_ms":null,)"
    R"("last_text_ms":null,"ended_by":null,"outcome":null})";

TEST(DictationPressLog, EmptyRecordPrintsEveryMemberAsNull) {
  PressRecord record;
  record.press = 5;
  EXPECT_EQ(record.line(), kEmpty);
}

TEST(DictationPressLog, FullRecordLine) {
  PressRecord record;
  record.press = 12;
  // Times passed to the mark functions are turned into milliseconds since started_at, so the test
  // builds them all from this instant.
  const Instant t0 = record.started_at;
  set_sid(record, "A1b2C3d4-rest-of-id");
  record.held_ms = record.fn_up_ms = 1500;
  // A mark without a kind leaves that member out of the line instead of printing null.
  record.marks = {{"listening", std::nullopt, 0}, {"error", "mic_prompted", 20}};
  mark_mic_open(record, t0 + 30ms);
  // Only the first opening counts, so the line keeps 30.
  mark_mic_open(record, t0 + 90ms);
  record.token = TokenStep{std::nullopt, 4};
  record.pass = PassStep{true, 0};
  record.ticket_ms = 120;
  record.relay_open_ms = 130;
  record.relay_started_ms = 400;
  // The first text time is set once and the last one is overwritten each time, giving 500 and
  // 1700. The extra 999 microseconds show that times are cut to whole milliseconds, not rounded.
  for (const auto at : {500ms, 700ms, 1700ms}) mark_text(record, t0 + at + 999us);
  record.ended_by = EndedBy{EndedBy::Kind::Error, "mic_prompted"};
  record.outcome = "ended";
  record.unfinished = true;
  EXPECT_EQ(record.line(),
            R"(press {"press":12,"sid":"A1b2C3d4","held_ms":1500,"marks":[{"s":"listening","ms":0},)"
            R"({"s":"error","kind":"mic_prompted","ms":20}],"mic_open_ms":30,"token":{"renewed":null,"ms":4},)"
            R"("pass":{"cached":true,"ms":0},"ticket_ms":120,"relay_open_ms":130,"relay_started_ms":400,)"
            R"("first_text_ms":500,"fn_up_ms":1500,"last_text_ms":1700,"ended_by":"error:mic_prompted",)"
            R"("outcome":"ended","unfinished":true})");
  // A known false must print as false, distinct from the null of the unknown value above.
  record.token = TokenStep{false, 9};
  record.pass = PassStep{false, 33};
  record.unfinished = false;
  record.outcome = "dropped";
  const auto line = record.line();
  EXPECT_NE(line.find(R"("token":{"renewed":false,"ms":9},"pass":{"cached":false,"ms":33})"), std::string::npos);
  EXPECT_TRUE(line.ends_with(R"("outcome":"dropped"})"));
  // A transcript cut at the typing limit says so, before the unfinished mark.
  record.typed_capped = true;
  record.unfinished = true;
  EXPECT_TRUE(record.line().ends_with(R"("outcome":"dropped","typed_capped":true,"unfinished":true})"));
}

TEST(DictationPressLog, SessionIdIsKeptOnlyAsEightHexDigits) {
  // Only the first eight characters are examined, so a longer id is shortened, but a dash or
  // another character that is not a hex digit among them rejects the whole id. The last case has
  // eight bytes, yet two of them form "é".
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases{
      {"0123abcdef99", "0123abcd"}, {"01234567", "01234567"},   {"0123-567abc", std::nullopt},
      {"0123abc", std::nullopt},    {"0123abcg", std::nullopt}, {"0123ab\xC3\xA9", std::nullopt},
  };
  for (const auto& [id, sid] : cases) {
    PressRecord record;
    // Starting with a valid value shows that a rejected id clears the old one instead of leaving
    // it in place.
    record.sid = "ffffffff";
    set_sid(record, id);
    EXPECT_EQ(record.sid, sid) << id;
  }
}

// Only an error carries its detail in the text. For an ignored press, a missing press number
// prints "not_allowed", and a given one names the press it was waiting for.
TEST(DictationPressLog, EndedByAndIgnoredPressLines) {
  EXPECT_EQ((EndedBy{EndedBy::Kind::FnUp, {}}).text(), "fn_up");
  EXPECT_EQ((EndedBy{EndedBy::Kind::OwnTap, {}}).text(), "own_tap");
  EXPECT_EQ((EndedBy{EndedBy::Kind::KeyCombo, {}}).text(), "key_combo");
  EXPECT_EQ((EndedBy{EndedBy::Kind::Error, "mic_denied"}).text(), "error:mic_denied");
  EXPECT_EQ((IgnoredPress{7, std::nullopt, IgnoredPress::Release::Tap}).line(),
            R"(press {"press":7,"ignored":"not_allowed","release":"tap","effect":"none"})");
  EXPECT_EQ((IgnoredPress{8, 6, IgnoredPress::Release::Combo}).line(),
            R"(press {"press":8,"ignored":"waiting_for_press_6","release":"combo","effect":"none"})");
  EXPECT_EQ((IgnoredPress{9, 8, IgnoredPress::Release::Stop}).line(),
            R"(press {"press":9,"ignored":"waiting_for_press_8","release":"stop","effect":"none"})");
}

} // namespace
} // namespace corvella::dictation_test
