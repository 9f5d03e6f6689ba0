/*
 * Checks how messages travel through a pipe as single lines. LineReader turns bytes into events: a
 * line, a line over the limit, a pause or the end. MessageWriter turns a JSON value into one line,
 * and the tool answers must match what the general serializer produces. Tests of plain splitting
 * collect their events through read_all, while those about pauses and early reports write to the
 * pipe step by step, because there the moment at which bytes arrive matters.
 */
#include "mcp/framing.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "mcp/tools.hpp"
#include "pipe_helpers.hpp"
#include "support/wait.hpp"

namespace corvella::mcp {
namespace {

using testing::Pipe;

// Writing happens on a second thread because a pipe holds a limited number of bytes, and a long
// input would block with nobody reading. Closing the write end produces the End event that stops
// the loop; End itself is not part of the returned list.
std::vector<LineReader::Next> read_all(const std::string& input, std::size_t max_line) {
  Pipe pipe;
  std::thread writer([&] {
    // Small pieces so lines cross read boundaries.
    for (std::size_t i = 0; i < input.size(); i += 7) testing::write_all(pipe.write_end, input.substr(i, 7));
    pipe.close_write();
  });
  LineReader reader(pipe.read_end, max_line);
  std::vector<LineReader::Next> out;
  for (;;) {
    auto next = reader.next();
    if (next.event == LineReader::Event::End) break;
    out.push_back(next);
  }
  writer.join();
  return out;
}

// The second newline follows the first directly, so it yields an empty line, which is reported and
// not skipped.
TEST(LineReader, SplitsLinesDropsCarriageReturnsAndKeepsAnUnterminatedLastLine) {
  auto events = read_all("{\"a\":1}\r\n\n{\"b\":2}\nlast", 100);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].text, "{\"a\":1}");
  EXPECT_EQ(events[1].text, "");
  EXPECT_EQ(events[2].text, "{\"b\":2}");
  EXPECT_EQ(events[3].text, "last");
  for (const auto& e : events) EXPECT_EQ(e.event, LineReader::Event::Line);
}

// With a limit of 100, each run of 5000 letters gives a single TooLong event. The line after the
// first run is still read correctly, and the second run is reported although no newline ends it.
TEST(LineReader, SkipsAnOversizedLineAndGoesOn) {
  const std::string huge(5000, 'x');
  auto events = read_all("short\n" + huge + "\nafter\n" + huge, 100);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].text, "short");
  EXPECT_EQ(events[1].event, LineReader::Event::TooLong);
  EXPECT_EQ(events[2].text, "after");
  EXPECT_EQ(events[3].event, LineReader::Event::TooLong);
}

TEST(LineReader, NamesTheTopLevelIdOfAnOversizedMessage) {
  struct Case {
    std::string message;
    // The expected id as JSON text, so a string keeps its quotes. It is empty when the message has
    // no id or a null one.
    std::string id;
  };
  // Five times the limit of 100. Where the id stands behind this filler, the reader has to go on
  // looking for it in bytes it does not keep. An id inside a nested object or inside a string
  // value must not be taken for it.
  const std::string big(500, 'x');
  const std::vector<Case> cases{
      {R"({"id":5,"result":")" + big + R"("})", "5"},
      {R"({"result":{"id":9,"text":")" + big + R"("},"id":"a"})", "\"a\""},
      {R"({"jsonrpc":"2.0", "id" : -12 ,"r":")" + big + R"("})", "-12"},
      {R"({"result":"\"id\":3 )" + big + R"(","id":4})", "4"},
      {R"({"result":[")" + big + R"("],"id":40})", "40"},
      {R"({"method":"x","params":")" + big + R"("})", ""},
      {R"({"id":null,"result":")" + big + R"("})", ""},
  };
  for (const auto& c : cases) {
    auto events = read_all(c.message + "\n" + "after\n", 100);
    ASSERT_EQ(events.size(), 2u) << c.message;
    EXPECT_EQ(events[0].event, LineReader::Event::TooLong) << c.message;
    EXPECT_EQ(events[0].text, c.id) << c.message;
    EXPECT_EQ(events[1].text, "after");
  }
}

TEST(LineReader, ReportsAnOversizedMessageBeforeItsEndOnce) {
  Pipe pipe;
  LineReader reader(pipe.read_end, 100);
  // These 218 bytes pass the limit of 100 but hold no newline. Reading and writing share one
  // thread here, so a reader that waited for the end of the line would hang in the next call.
  testing::write_all(pipe.write_end, R"({"id":3,"result":")" + std::string(200, 'x'));
  const auto early = reader.next(); // the rest is not written yet
  EXPECT_EQ(early.event, LineReader::Event::TooLong);
  EXPECT_EQ(early.text, "3");
  // The rest of the long line, up to its newline, is dropped without a second event, so the next
  // result is already "after".
  testing::write_all(pipe.write_end, std::string(300, 'x') + "\"}\nafter\n");
  pipe.close_write();
  EXPECT_EQ(reader.next().text, "after");
  EXPECT_EQ(reader.next().event, LineReader::Event::End);
}

TEST(LineReader, AWakeOrADeadlinePausesABlockedReadAndTheStreamGoesOnWhereItWas) {
  Pipe data;
  Pipe wake;
  LineReader reader(data.read_end, 100, wake.read_end);
  // Half a line is read before the pause; it is whole once the rest comes.
  testing::write_all(data.write_end, "{\"half\":");
  // Taken on the thread that will read, since the waker has to watch this one and not itself.
  const pid_t reading_thread = corvella::test::current_thread_id();
  bool woke_a_blocked_read = false;
  std::thread waker([&] {
    // Wake only once the read below is parked in the kernel, so the wake really pauses a blocked read.
    woke_a_blocked_read = corvella::test::eventually([&] { return corvella::test::thread_is_blocked(reading_thread); });
    testing::write_all(wake.write_end, "w");
  });
  EXPECT_EQ(reader.next().event, LineReader::Event::Paused);
  waker.join();
  EXPECT_TRUE(woke_a_blocked_read);
  // Still readable: the owner drains it, or every read pauses at once.
  EXPECT_EQ(reader.next().event, LineReader::Event::Paused);
  char drained = 0;
  ASSERT_EQ(::read(wake.read_end, &drained, 1), 1);

  // The wake pipe is empty again and no new data has come, so it is the deadline that ends this
  // read, with the same event as a wake. The half line stays buffered through all these pauses.
  const auto paused = reader.next(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  EXPECT_EQ(paused.event, LineReader::Event::Paused);
  testing::write_all(data.write_end, "1}\nnext\n");
  // Lines already there come before a pending wake.
  testing::write_all(wake.write_end, "w");
  EXPECT_EQ(reader.next().text, "{\"half\":1}");
  EXPECT_EQ(reader.next().text, "next");
  EXPECT_EQ(reader.next().event, LineReader::Event::Paused);
  data.close_write();
  // The wake byte is removed first, so that the next read can report the end of the data instead
  // of another pause.
  ASSERT_EQ(::read(wake.read_end, &drained, 1), 1);
  EXPECT_EQ(reader.next().event, LineReader::Event::End);
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Reaching
// the checks at all shows that the writer turns this into a Closed error, and a second write fails
// as well.
TEST(MessageWriter, ReportsAClosedPeerWithoutEndingTheProcess) {
  Pipe pipe;
  pipe.close_read();
  MessageWriter writer(pipe.write_end);
  auto first = writer.write(Json{{"x", 1}});
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, McpError::Kind::Closed);
  EXPECT_FALSE(writer.write(Json{{"x", 2}}).has_value());
}

// The line break inside the value is written as an escape, since a raw one would split the message
// in two. The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. Keys come
// out sorted, so "bad" stands first.
TEST(MessageWriter, WritesOneCompactLineAndReplacesInvalidUtf8) {
  Pipe pipe;
  MessageWriter writer(pipe.write_end);
  ASSERT_TRUE(writer.write(Json{{"text", "line\nbreak"}, {"bad", std::string("\xff")}}).has_value());
  testing::TimedLineReader reader(pipe.read_end);
  auto line = reader.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "{\"bad\":\"\xEF\xBF\xBD\",\"text\":\"line\\nbreak\"}");
}

// A record's answer carries its one written text twice (text item and structured content): the line is
// the same, byte for byte, as the one the JSON value of the answer writes.
TEST(ToolAnswers, ARecordAnswerIsTheLineTheJsonValueWrites) {
  // The 32 characters below 0x20 may not stand raw in a JSON string, so both ways of writing must
  // choose the same escape for each.
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  const std::vector<Json> records = {
      Json::object(),
      Json{{"ok", true}, {"rows", R"([{"a":"say \"hi\"","b":"C:\\dir"}])"}, {"row_count", 1}},
      Json{{"text", every_control + "\x7f end"}, {"n", -1.5}, {"none", nullptr}},
      Json{{"name", "Grüße, Łódź, 日本, 🙂"}, {"list", Json::array({1, "two", Json{{"x", "\"\\/"}}})}},
      Json{{"cut", std::string("bad \xC3 byte")}}, // not UTF-8: replaced in both copies
  };
  // The id is part of the compared line too, so one of the two contains quotes that need escaping.
  // With 5 records and both error flags this makes 20 comparisons.
  for (const Json& id : {Json(7), Json("req-\"1\"")}) {
    for (const auto& record : records) {
      for (bool is_error : {false, true}) {
        ToolCallResult result = ToolCallResult::from_record(record);
        result.is_error = is_error;
        // The message dumps with replacement because a plain dump throws on the record that is not
        // valid UTF-8.
        EXPECT_EQ(result.response_text(id), serialize_message(make_result_response(id, result.to_json())))
            << record.dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    }
  }
  // Results not made from a record take the general way.
  const ToolCallResult error = ToolCallResult::tool_error("it \"failed\"");
  EXPECT_EQ(error.response_text(3), serialize_message(make_result_response(3, error.to_json())));
}

} // namespace
} // namespace corvella::mcp
