// The relay's messages without a network: parsing, the extraction rule, combining partial and final
// transcripts, the spacing goldens, and the forwarder between the capture and the outbound queue.

#include <gtest/gtest.h>

#include "dictation/relay.hpp"

namespace corvella::dictation_test {
namespace {

using namespace corvella::dictation;
using Kind = RelayMessage::Kind;

TEST(DictationTranscript, SpacingGoldens) {
  const std::vector<std::pair<std::string, std::string>> goldens{
      {"  Hallo ,  Welt ( gut ) .", "Hallo, Welt ( gut)."},
      {"a ( b ) , c !", "a ( b), c!"},
      {" \t\n\u00A0\u3000 ", ""},
      {"x\u2028\u2029y\u202F%", "x y%"},
      {"[ a ] { b } ? ; :", "[ a] { b}?;:"},
      {"\u00FCber  \U0001F600 .", "\u00FCber \U0001F600."},
  };
  for (const auto& [in, out] : goldens) EXPECT_EQ(normalise_spacing(in), out) << in;
}

TEST(DictationTranscript, ParsesTheFourKindsAndIgnoresTheRest) {
  const std::vector<std::tuple<std::string, Kind, std::string>> cases{
      {R"({"message":"RecognitionStarted"})", Kind::RecognitionStarted, ""},
      {R"({"message":"AddPartialTranscript","metadata":{"transcript":" hi "}})", Kind::Partial, " hi "},
      {R"({"message":"AddTranscript","metadata":{"transcript":"  "},"results":[)"
       R"({"alternatives":[{"content":"Hello"}]},{"type":"punctuation","alternatives":[{"content":","}]},)"
       R"({"alternatives":[{"content":"wor"}]},{"attaches_to":"previous","alternatives":[{"content":"ld"}]},)"
       R"({"alternatives":[]},{"alternatives":[{"content":5}]},{"alternatives":[{"content":"!"}]}]})",
       Kind::Final, "Hello, world !"},
      {R"({"message":"AddTranscript","results":{}})", Kind::Final, ""},
      {R"({"message":"EndOfTranscript"})", Kind::EndOfTranscript, ""},
      {R"({"message":"addtranscript"})", Kind::Other, ""},
      {R"({"message":7})", Kind::Other, ""},
      {R"({"kind":"AddTranscript"})", Kind::Other, ""},
      {R"(not json)", Kind::Other, ""},
      {R"([1,2])", Kind::Other, ""},
  };
  for (const auto& [text, kind, words] : cases) {
    EXPECT_EQ(RelayMessage::parse(text), (RelayMessage{kind, words})) << text;
  }
}

TEST(DictationTranscript, CombinesPartialAndFinalSegments) {
  Transcript t;
  EXPECT_TRUE(t.apply({Kind::Partial, "hello wor"}));
  EXPECT_FALSE(t.apply({Kind::Partial, "hello wor"})); // the same partial twice: one change
  EXPECT_EQ(t.text(), "hello wor");
  EXPECT_EQ(t.stable(), "");
  EXPECT_TRUE(t.apply({Kind::Final, "hello world ."}));
  EXPECT_EQ(t.text(), "hello world.");
  EXPECT_TRUE(t.apply({Kind::Partial, "next"}));
  EXPECT_EQ(t.text(), "hello world. next");
  EXPECT_EQ(t.stable(), "hello world.");
  // A final of only spaces adds nothing but clears the partial: a change only while one was visible.
  EXPECT_TRUE(t.apply({Kind::Final, "   "}));
  EXPECT_FALSE(t.apply({Kind::Final, "   "}));
  EXPECT_EQ(t.text(), "hello world.");
  EXPECT_FALSE(t.apply({Kind::EndOfTranscript, ""}));
  EXPECT_FALSE(t.apply({Kind::RecognitionStarted, ""}));
  EXPECT_TRUE(t.apply({Kind::Final, "Bye"}));
  EXPECT_EQ(t.text(), "hello world. Bye");
}

TEST(DictationRelayEnd, EveryCloseCodeAndHeaderValues) {
  using K = RelayEnd::Kind;
  const std::vector<std::pair<std::optional<std::uint16_t>, RelayEnd>> cases{
      {4000, {K::Normal, 0}},
      {4029, {K::GrantedTimeReached, 0}},
      {4040, {K::TicketRefused, 0}},
      {4400, {K::ProtocolError, 0}},
      {4408, {K::Idle, 0}},
      {4502, {K::VendorFailed, 0}},
      {4503, {K::DatabaseUnavailable, 0}},
      {1000, {K::Unexpected, 1000}},
      {1015, {K::Unexpected, 1015}},
      {4999, {K::Unexpected, 4999}},
      {std::nullopt, {K::Dropped, 0}},
  };
  for (const auto& [code, end] : cases) EXPECT_EQ(relay_end_for_close(code), end) << end.name();
  EXPECT_TRUE(header_value_is_allowed("Bearer a\tb"));
  EXPECT_TRUE(header_value_is_allowed("s\xC3\xA9"));
  for (const std::string_view bad : std::vector<std::string_view>{"a\nb", "a\rb", std::string_view("a\0b", 3), "a\x7F"})
    EXPECT_FALSE(header_value_is_allowed(bad));
}

TEST(DictationForwarder, FramesInOrderThenOneEndOfStream) {
  for (const std::vector<Pcm16k>& frames : {std::vector<Pcm16k>{}, std::vector<Pcm16k>{{1, -2}, {3}}}) {
    auto capture = std::make_shared<FrameChannel>(kQueueFrames);
    auto outbound = std::make_shared<OutboundChannel>(kQueueFrames);
    for (const auto& frame : frames) capture->send(frame);
    capture->close();
    ASSERT_FALSE(spawn_forwarder(capture, outbound));
    for (const auto& frame : frames) EXPECT_EQ(outbound->receive(), (std::optional<Outbound>{frame}));
    EXPECT_EQ(outbound->receive(), (std::optional<Outbound>{EndOfStream{}}));
  }
}

TEST(DictationForwarder, StopsWithoutEndOfStreamOnceTheSessionEnded) {
  auto capture = std::make_shared<FrameChannel>(1);
  auto outbound = std::make_shared<OutboundChannel>(1);
  outbound->close();
  ASSERT_FALSE(spawn_forwarder(capture, outbound));
  capture->send({1});
  // The forwarder takes the frame, finds the session gone and stops: the capture queue stays empty and
  // a later frame waits unread.
  capture->send({2});
  capture->close();
  EXPECT_EQ(capture->receive(), (std::optional<Pcm16k>{{2}}));
}

} // namespace
} // namespace corvella::dictation_test
