// Memory of a dictation whose relay stalls: the task runs a whole press against the fake web platform,
// a scripted bridge and audio host, and a relay of this program's own that accepts the session, starts
// recognition and then reads nothing for the stall, through a receive buffer of 8 KiB. Audio flows the
// whole time at the given speed (real time is 5 frames of 6,400 bytes a second), so the outbound queue
// and then the frame queue fill. The session gives up by itself once one write has waited for its
// 30-second limit (the press then ends with the "relay" card); a shorter stall ends with the relay
// reading again, receiving the end of stream and closing. Printed: the growth of the resident set over
// its level before the press, at its peak (sampled every 100 ms) and after the press ended.
//
// Budget: at most 6 MiB during the stall (two queues of 250 frames and the pre-roll) and within 1 MiB
// of the start after the press; the status is 1 when either is exceeded.
//
// Run: build/bin/bench_dictation_task [stall seconds, 60] [audio speed, 10]   (ctest does not run it)

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "dictation/task/task.hpp"
#include "dictation_audio/fake_audio_host.hpp"
#include "dictation_keys/fake_bridge.hpp"
#include "fakes/fake_dictation_web.hpp"
#include "fakes/fake_web_platform.hpp"
#include "resident_memory.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

using namespace corvella;
using namespace corvella::dictation;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using bench::resident_kib;

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

double mib(std::size_t kib_now, std::size_t kib_before) {
  return (static_cast<double>(kib_now) - static_cast<double>(kib_before)) / 1024.0;
}

// One session at a time: recognition starts at once, then the stall, then normal reading until the end
// of stream, which it answers with the normal close.
class StalledRelay {
 public:
  StalledRelay() : acceptor_(io_) {
    const net::ip::tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::receive_buffer_size(8192));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~StalledRelay() {
    thread_.request_stop();
    // A blocking accept wakes only for a connection: make one.
    boost::system::error_code ignored;
    net::io_context io;
    net::ip::tcp::socket wake(io);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1"; }
  void stall_until(Clock::time_point until) { stall_until_.store(until.time_since_epoch().count()); }
  bool connected() const { return connections_.load() > 0; }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      boost::system::error_code error;
      net::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      if (error || stop.stop_requested()) return;
      try {
        websocket::stream<net::ip::tcp::socket> ws(std::move(socket));
        ws.accept();
        ++connections_;
        ws.text(true);
        ws.write(net::buffer(std::string(R"({"message":"RecognitionStarted"})")));
        boost::beast::flat_buffer buffer;
        while (!stop.stop_requested()) {
          const auto until = Clock::time_point(Clock::duration(stall_until_.load()));
          if (Clock::now() < until) {
            std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 100ms));
            continue;
          }
          ws.read(buffer);
          const bool text = ws.got_text();
          const std::string data = boost::beast::buffers_to_string(buffer.data());
          buffer.consume(buffer.size());
          if (text && data == R"({"message":"EndOfStream"})") {
            ws.close(websocket::close_reason(4000));
            break;
          }
        }
      } catch (const std::exception&) {
        // The session went away; wait for the next.
      }
    }
  }

  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  std::atomic<Clock::rep> stall_until_{0};
  std::atomic<int> connections_{0};
  std::jthread thread_;
};

// Counts the states that end a press: idle, or a card.
class EndCounter final : public EventSink {
 public:
  void emit(std::string_view, const OrderedJson& payload) override {
    const auto state = payload.value("state", "");
    if (state == "idle" || state == "error") ++ends;
  }
  std::atomic<int> ends{0};
};

struct Bench {
  testing::FakeWebPlatform web;
  testing::FakeDictationWeb dictation{web};
  StalledRelay relay;
  std::shared_ptr<corvella::test::FakeDictationBridge> bridge = std::make_shared<corvella::test::FakeDictationBridge>();
  std::shared_ptr<dictation::test::FakeAudioHost> audio = std::make_shared<dictation::test::FakeAudioHost>();
  std::shared_ptr<TaskShared> shared = std::make_shared<TaskShared>();
  std::shared_ptr<EndCounter> events = std::make_shared<EndCounter>();
  std::mutex jobs_mutex;
  std::vector<std::jthread> jobs;
  std::unique_ptr<Task> task;

  Bench() {
    const auto expires = rfc3339_utc(std::chrono::time_point_cast<std::chrono::seconds>(now_utc() + 3600s));
    dictation.answer(testing::FakeDictationWeb::Call::RelayPass,
                     {200, Json{{"relayUrl", relay.url()}, {"expiresAt", expires}}.dump()});
    dictation.answer(
        testing::FakeDictationWeb::Call::Ticket,
        {201, Json{{"sessionId", "5e55a0c1-0000"}, {"grantedSeconds", 600}, {"expiresAt", expires}}.dump()});
    dictation.answer(testing::FakeDictationWeb::Call::Release, {200, R"({"released":true})"});
    dictation.answer(testing::FakeDictationWeb::Call::Save, {201, R"({"id":"h"})"});
    audio->devices = {{"mic", "Mic", StreamConfig{16000, 1, SampleFormat::Float32}}};
    audio->default_id = "mic";
    shared->set_enabled(true);
    shared->set_organization("org-1");
    TaskParts parts;
    parts.access.web.access_token = []() -> AppResult<std::string> { return std::string("eyJ.bench.sig"); };
    parts.access.web.web_base = web.base_url();
    parts.access.http = std::make_shared<const DictationHttp>(5s);
    parts.bridge = bridge;
    parts.audio = audio;
    parts.shared = shared;
    parts.events = events;
    parts.spawn = [this](std::function<void()> job) {
      std::lock_guard lock(jobs_mutex);
      jobs.emplace_back(std::move(job));
    };
    parts.first_success_saved = true;
    parts.hooks.record_first_success = [] { return std::optional<std::string>(); };
    task = std::make_unique<Task>(std::move(parts));
  }
  ~Bench() {
    task.reset();
    std::lock_guard lock(jobs_mutex);
    jobs.clear();
  }

  // One press: audio at `speed` times real time while the relay stalls for `stall`; the peak growth in
  // KiB over `before`; the press has ended when it returns.
  std::size_t press(std::chrono::seconds stall, double speed, std::size_t before) {
    const int ends_before = events->ends.load();
    const auto opened = audio->opened();
    relay.stall_until(Clock::now() + 3600s); // stalled until the audio flows
    task->sender().send(msg::Key{KeyClock::now(), Action::Start});
    while (audio->opened() == opened || !relay.connected()) std::this_thread::sleep_for(10ms);
    const auto until = Clock::now() + stall;
    relay.stall_until(until);
    std::atomic<bool> flowing{true};
    std::jthread source([&] {
      const std::vector<float> frame(kFrameSamples, 0.25F);
      const auto every = std::chrono::duration_cast<Clock::duration>(200ms / speed);
      for (auto next = Clock::now(); flowing.load(); next += every) {
        audio->deliver(frame);
        std::this_thread::sleep_until(next + every);
      }
    });
    std::size_t peak = before;
    while (Clock::now() < until) {
      peak = std::max(peak, resident_kib());
      std::this_thread::sleep_for(100ms);
    }
    flowing = false;
    source.join();
    task->sender().send(msg::Key{KeyClock::now(), Action::Stop});
    while (events->ends.load() == ends_before) {
      peak = std::max(peak, resident_kib());
      std::this_thread::sleep_for(50ms);
    }
    return peak;
  }
};

} // namespace

int main(int argc, char** argv) {
  const auto stall = std::chrono::seconds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 60);
  const double speed = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 10.0;
  if (std::getenv("SPDLOG_LEVEL") == nullptr) spdlog::set_level(spdlog::level::warn);
  Bench bench;
  // A first short press at real time settles what every press after it reuses (threads, connections,
  // the log) and leaves little audio behind in the heap.
  bench.press(1s, 1.0, resident_kib());
  std::this_thread::sleep_for(1s);
  const std::size_t before = resident_kib();
  const std::size_t peak = bench.press(stall, speed, before);
  std::this_thread::sleep_for(2s); // the relay thread and the steps wind down
  const std::size_t after = resident_kib();
  const double grown = mib(peak, before);
  const double left = mib(after, before);
  std::printf(
      "relay stalled %lld s, audio at %.1fx real time: peak +%.2f MiB, after the press %+.2f MiB "
      "(budget 6 MiB and 1 MiB)\n",
      static_cast<long long>(stall.count()), speed, grown, left);
  return grown <= 6.0 && left <= 1.0 ? 0 : 1;
}
