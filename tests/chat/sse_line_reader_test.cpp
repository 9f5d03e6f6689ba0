/*
 * Checks the reader that cuts a streamed response into lines and hands on the payload of each data
 * line. Bytes arrive through feed in chunks of any size; the reader keeps an unfinished line until
 * its end arrives and calls back once per payload. The callback's result decides whether reading
 * goes on, and feed reports that to its caller. The tests also cover broken UTF-8 and a line that
 * grows without end.
 */
#include <gtest/gtest.h>

#include "model/stream_turn/sse_line_reader.hpp"

namespace corvella {
namespace {

// One reader takes all the chunks, so a line can span them. Payloads are copied into strings,
// which keeps the result independent of how long a view stays valid.
std::vector<std::string> read_all(const std::vector<std::string>& chunks) {
  SseLineReader reader;
  std::vector<std::string> payloads;
  for (const auto& chunk : chunks) {
    reader.feed(chunk, [&](std::string_view p) {
      payloads.emplace_back(p);
      return true;
    });
  }
  return payloads;
}

TEST(SseLineReader, LinesAcrossChunks) {
  EXPECT_EQ(read_all({"data: a", "bc\n", "data: d\ndata: e\n"}), (std::vector<std::string>{"abc", "d", "e"}));
  EXPECT_EQ(read_all({"data: x\r\n\r\n", "  data: y  \n"}), (std::vector<std::string>{"x", "y"}));
}

TEST(SseLineReader, SkipsWhatIsNoDataLine) {
  // Skipped are other fields, comments, data: without a blank after it, capitals and [DONE]; the
  // last does not end the reading, as the line after it still arrives.
  EXPECT_EQ(read_all({"event: message_start\n: comment\ndata:{\"no\":\"blank\"}\nDATA: up\n\ndata: [DONE]\ndata: "
                      "after\n"}),
            (std::vector<std::string>{"after"}));
}

TEST(SseLineReader, UnfinishedLastLineIsNotRead) {
  SseLineReader reader;
  int seen = 0;
  // The count is above zero after each increment, so this callback always asks for more.
  reader.feed("data: one\ndata: two", [&](std::string_view) { return ++seen > 0; });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(reader.pending(), "data: two");
}

TEST(SseLineReader, CharacterSplitBetweenChunksStaysWhole) {
  const std::string line = "data: Grüße ä 😀\n";
  // Cuts at each byte position, which includes the middle of ü, ß, ä and the four-byte emoji.
  // Decoding chunk by chunk would break them.
  for (std::size_t cut = 1; cut < line.size(); ++cut) {
    EXPECT_EQ(read_all({line.substr(0, cut), line.substr(cut)}), (std::vector<std::string>{"Grüße ä 😀"})) << cut;
  }
}

TEST(SseLineReader, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(read_all({"data: a\xC3(b\xFF\n"}), (std::vector<std::string>{"a\xEF\xBF\xBD(b\xEF\xBF\xBD"}));
  // One replacement character per maximal invalid subpart.
  EXPECT_EQ(decode_utf8_lossy("ok\xE2\x82"), "ok\xEF\xBF\xBD");
  // E2 82 is the start of a valid character, so it gives one replacement. ED A0 80 would encode a
  // surrogate, where no prefix is valid, so each of its three bytes gives one.
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82x\xED\xA0\x80\xF0\x9F\x98\x80"),
            "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(SseLineReader, StopsWhenTold) {
  SseLineReader reader;
  std::vector<std::string> seen;
  bool more = reader.feed("data: 1\ndata: 2\ndata: 3\n", [&](std::string_view p) {
    seen.emplace_back(p);
    // The payload that is answered with false has been delivered already; only the lines after it
    // are dropped.
    return p != "2";
  });
  EXPECT_FALSE(more);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

TEST(SseLineReader, ALineThatNeverEndsStopsTheReaderAtItsLimit) {
  SseLineReader reader;
  int seen = 0;
  const auto count = [&](std::string_view) { return ++seen > 0; };
  ASSERT_TRUE(reader.feed("data: whole\n", count));
  const std::string chunk(1u << 20, 'x');
  bool more = true;
  std::size_t fed = 0;
  // The second condition ends the loop one chunk past the limit, should the reader fail to stop by
  // itself.
  while (more && fed <= SseLineReader::kMaxLineBytes + chunk.size()) {
    more = reader.feed(chunk, count);
    fed += chunk.size();
  }
  EXPECT_FALSE(more);
  EXPECT_TRUE(reader.overflowed());
  EXPECT_GT(fed, SseLineReader::kMaxLineBytes);
  EXPECT_TRUE(reader.pending().empty()) << "nothing of the endless line is kept";
  EXPECT_EQ(seen, 1);
}

} // namespace
} // namespace corvella
