// The relay's messages without a network: parsing, the extraction rule, combining partial and final
// transcripts, the spacing goldens, and the forwarder between the capture and the outbound queue.

#include <gtest/gtest.h>
#include <time.h>

#include "dictation/relay/relay.hpp"
#include "util/text.hpp"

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

// Control characters a relay may send, and what the text reads without them: none of them may reach the
// typed text (in a terminal ^O runs the line, ^C and ^Z stop a program, ESC starts a sequence), and the
// bidi controls would reorder the text the person reads.
const std::vector<std::pair<std::string, std::string>> kControlCases{
    {"ls\x0F", "ls"},
    {"a\x1B[2Jb", "a[2Jb"},
    {"stop\x03 now\x04\x1A", "stop now"},
    {"del\x7F \xC2\x85x\xC2\x9B"
     "1m",
     "del x1m"},
    {"abc\xE2\x80\xAE"
     "fed\xE2\x80\xAC",
     "abcfed"},
    {"\xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\x8Fy\xE2\x80\x8E\xD8\x9C", "x y"},
    {"\x01\x02\x07\x08", ""},
    {"\xC3\xBC \xE2\x82\xAC", "\xC3\xBC \xE2\x82\xAC"},
};

TEST(DictationTranscript, ControlCharactersNeverReachTheText) {
  for (const auto& [in, out] : kControlCases) {
    Transcript partial;
    partial.apply({Kind::Partial, in});
    EXPECT_EQ(partial.text(), out) << in;
    Transcript final;
    final.apply({Kind::Final, "go"});
    final.apply({Kind::Final, in});
    EXPECT_EQ(final.stable(), out.empty() ? "go" : "go " + out) << in;
    EXPECT_EQ(without_controls(in), out) << in;
  }
  // Tab, line feed and carriage return are white space, not controls of their own.
  EXPECT_EQ(without_controls("a\tb\nc\r"), "a\tb\nc\r");
}

TEST(DictationTranscript, IncrementalSpacingMatchesTheWholeText) {
  // Each step's text equals the spacing rule applied to all segments joined at once.
  const std::vector<std::string> segments{"Hallo", " , ", "Welt", "  ", "( gut )", ".", "!", "ja", " ;x "};
  Transcript t;
  std::string joined;
  for (const auto& segment : segments) {
    t.apply({Kind::Partial, segment + " mehr"});
    EXPECT_EQ(t.text(), normalise_spacing(joined + " " + segment + " mehr")) << segment;
    t.apply({Kind::Final, segment});
    joined += " " + segment;
    EXPECT_EQ(t.stable(), normalise_spacing(joined)) << segment;
    EXPECT_EQ(t.text(), t.stable());
  }
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(DictationTranscript, FiftyThousandFinalsInUnderASecondOfCpu) {
  // Each final is preceded by its partial, as the relay sends them; the cost must stay linear in the
  // transcript's size. A quadratic rebuild takes minutes here, so the loop gives up once over the limit.
  const double start = thread_cpu_seconds();
  Transcript t;
  std::size_t changes = 0;
  std::size_t done = 0;
  for (; done < 50'000; ++done) {
    if (done % 1000 == 0 && thread_cpu_seconds() - start > 1.0) break;
    changes += t.apply({Kind::Partial, "wor"}) ? 1 : 0;
    changes += t.apply({Kind::Final, done % 10 == 9 ? "word ." : "word"}) ? 1 : 0;
  }
  const double spent = thread_cpu_seconds() - start;
  EXPECT_EQ(done, 50'000u);
  EXPECT_LT(spent, 1.0);
  EXPECT_EQ(changes, 100'000u);
  EXPECT_TRUE(t.text().starts_with("word word word word word word word word word word. word"));
  EXPECT_EQ(utf8_length(t.stable()), 45'000u * 4 + 5'000u * 5 + 49'999u);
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
