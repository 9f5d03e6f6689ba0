// Measures the chat stream reader:
//   1. events parsed per second on a large recorded-style transcript (the event reader alone, and the
//      whole path: line cutting, event reading and the turn accumulator);
//   2. the latency a chunk of answer text gains between its arrival and its "stream-chunk" emission,
//      median over 10,000 chunks: inside the turn (bytes handed to the reader -> emit), and end to end
//      over loopback HTTP through the real streaming turn (server write -> emit).
//
// Run: build/bin/bench_chat_stream [events]   (not part of ctest)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "fakes/fake_web_platform.hpp"
#include "model/stream_turn/stream_event.hpp"
#include "model/web_chat/web_chat_model.hpp"

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

std::string data_line(const std::string& json) {
  return "data: " + json + "\n\n";
}

std::string text_delta(std::uint32_t index, const std::string& text) {
  return R"({"type":"content_block_delta","index":)" + std::to_string(index) +
         R"(,"delta":{"type":"text_delta","text":")" + text + R"("}})";
}

// A transcript of about `events` events: messages with text blocks streamed in small deltas, tool calls
// whose input arrives in pieces, server-side tool results, pings.
std::string large_transcript(std::size_t events, std::vector<std::string>& payloads) {
  std::string body;
  auto add = [&](const std::string& json) {
    payloads.push_back(json);
    body += "event: x\n" + data_line(json);
  };
  std::size_t round = 0;
  while (payloads.size() < events) {
    add(R"({"type":"message_start","message":{"id":"msg_)" + std::to_string(round) +
        R"(","type":"message","role":"assistant","content":[],"usage":{"input_tokens":812,"output_tokens":1}}})");
    add(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    for (int i = 0; i < 40; ++i) add(text_delta(0, "Grüße aus der Praxis, Zeile " + std::to_string(i) + " – ok. "));
    add(R"({"type":"ping"})");
    add(R"({"type":"content_block_stop","index":0})");
    add(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_)" +
        std::to_string(round) + R"(","name":"vireon_query","input":{}}})");
    for (int i = 0; i < 10; ++i) {
      add(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":")" +
          std::string(i == 0 ? "{\\\"sql\\\": \\\"SELECT " : "spalte_") + std::to_string(i) + R"(, "}})");
    }
    add(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"1 FROM t\"}"}})");
    add(R"({"type":"content_block_stop","index":1})");
    add(R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":123}})");
    add(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_result","tool_use_id":"toolu_)" +
        std::to_string(round) + R"(","content":"42 Zeilen"}})");
    ++round;
  }
  return body;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double percentile_us(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

class NullSink : public EventSink {
 public:
  void emit(std::string_view, const OrderedJson&) override {}
};

void bench_parsing(std::size_t events) {
  std::vector<std::string> payloads;
  const std::string body = large_transcript(events, payloads);
  std::printf("transcript: %zu events, %.1f MiB\n", payloads.size(), static_cast<double>(body.size()) / (1 << 20));

  std::size_t ok = 0;
  auto start = Clock::now();
  for (const auto& p : payloads) ok += parse_stream_event(p).has_value() ? 1 : 0;
  double t = seconds_since(start);
  std::printf("parse_stream_event alone:            %10.0f events/s  (%zu read)\n",
              static_cast<double>(payloads.size()) / t, ok);

  for (std::size_t chunk : {std::size_t(64), std::size_t(4096)}) {
    std::size_t effects = 0;
    ChatStreamReader reader([&](Effect&&) -> std::optional<AppError> {
      ++effects;
      return std::nullopt;
    });
    start = Clock::now();
    for (std::size_t at = 0; at < body.size(); at += chunk) reader.feed(std::string_view(body).substr(at, chunk));
    auto rows = std::move(reader.accumulator()).into_rows();
    t = seconds_since(start);
    std::printf("lines + events + accumulator (%4zu B chunks): %10.0f events/s, %6.1f MiB/s (%zu rows)\n", chunk,
                static_cast<double>(effects) / t, static_cast<double>(body.size()) / (1 << 20) / t, rows.size());
  }
}

// Inside the turn: the time from handing a chunk's bytes to the reader until the "stream-chunk" payload
// has been built and handed to the sink, as the streaming turn does it.
void bench_in_process_latency(std::size_t chunks) {
  std::vector<double> samples;
  samples.reserve(chunks);
  Clock::time_point arrived;
  NullSink sink;
  const std::string session = "sess-1";
  std::uint32_t counter = 0;
  ChatStreamReader reader([&](Effect&& effect) -> std::optional<AppError> {
    if (auto* chunk = std::get_if<Effect::TextChunk>(&effect.kind)) {
      ++counter;
      spdlog::trace("[WEB_CHAT] Chunk {}: {} chars", counter, chunk->text.size());
      sink.emit(stream_event_names::kChunk, to_ordered_json(StreamChunkPayload{session, std::move(chunk->text)}));
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - arrived).count());
    }
    return std::nullopt;
  });
  reader.feed(data_line(R"({"type":"message_start"})") +
              data_line(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"));
  std::vector<std::string> wire;
  for (std::size_t i = 0; i < chunks; ++i) wire.push_back(data_line(text_delta(0, "Stück " + std::to_string(i) + " ")));
  for (const auto& bytes : wire) {
    arrived = Clock::now();
    reader.feed(bytes);
  }
  std::printf("in-process latency, %zu chunks:       median %.2f us, p99 %.2f us\n", samples.size(), median_us(samples),
              percentile_us(samples, 0.99));
}

// End to end: the real streaming turn against a loopback server that writes one text delta at a time and
// waits until the turn has emitted it before writing the next.
void bench_end_to_end_latency(std::size_t chunks) {
  corvella::testing::FakeWebPlatform web;
  std::mutex mutex;
  std::condition_variable emitted_cv;
  std::size_t emitted = 0;
  std::vector<Clock::time_point> written(chunks);
  std::vector<double> samples;
  samples.reserve(chunks);

  class TimingSink : public EventSink {
   public:
    explicit TimingSink(std::function<void()> on_chunk) : on_chunk_(std::move(on_chunk)) {}
    void emit(std::string_view event, const OrderedJson&) override {
      if (event == stream_event_names::kChunk) on_chunk_();
    }

   private:
    std::function<void()> on_chunk_;
  };
  TimingSink sink([&] {
    auto now = Clock::now();
    std::lock_guard lock(mutex);
    samples.push_back(std::chrono::duration<double, std::micro>(now - written[emitted]).count());
    ++emitted;
    emitted_cv.notify_all();
  });

  web.server().route("POST", "/api/chat/stream", [&](const httplib::Request&, httplib::Response& response) {
    auto next = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider("text/event-stream", [&, next](size_t, httplib::DataSink& out) {
      if (*next == 0) {
        std::string start =
            data_line(R"({"type":"message_start"})") +
            data_line(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
        out.write(start.data(), start.size());
      }
      if (*next == chunks) {
        out.done();
        return true;
      }
      std::string bytes = data_line(text_delta(0, "Stück " + std::to_string(*next) + " "));
      {
        std::lock_guard lock(mutex);
        written[*next] = Clock::now();
      }
      if (!out.write(bytes.data(), bytes.size())) return false;
      std::unique_lock lock(mutex);
      emitted_cv.wait_for(lock, std::chrono::seconds(5), [&] { return emitted > *next; });
      ++*next;
      return true;
    });
  });

  WebChatModel model(WebChatSettings{web.base_url(), [] { return AppResult<std::string>(std::string("t")); }});
  std::vector<Message> conversation = {Message::make(Role::User, {ContentBlock::text("Hallo")})};
  auto turn = model.send_message_streaming(sink, "sess-1", conversation, {}, std::nullopt, {});
  if (!turn) {
    std::printf("end-to-end run failed: %s\n", turn.error().message().c_str());
    return;
  }
  std::printf("end-to-end latency (loopback HTTP), %zu chunks: median %.1f us, p99 %.1f us\n", samples.size(),
              median_us(samples), percentile_us(samples, 0.99));
}

} // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  spdlog::set_level(spdlog::level::warn);
  std::size_t events = argc > 1 ? std::stoul(argv[1]) : 200000;
  bench_parsing(events);
  bench_in_process_latency(10000);
  bench_end_to_end_latency(10000);
  return 0;
}
