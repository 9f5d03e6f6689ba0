#pragma once

// The microphone test of the dictation settings: the chosen device is opened exactly as a dictation
// opens it, and a reader thread ("dictation-mic-test") emits a level per 200 ms frame until the test
// stops. One test runs at a time; each carries a token the front end chose, so that events and stop
// requests of an earlier dialog are never taken for the current one's.
//
//   mic_test::Running running(host);            // the process's one slot, owned by the composition root
//   auto device = running.start(events, name, "t1");   // TestedDevice, or a failure text
//   running.stop("t1");                          // the reader then emits "dictation://mic-test-ended"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dictation/audio/audio_host.hpp"
#include "dictation/audio/mic.hpp"
#include "util/event_sink.hpp"

namespace corvella::dictation::mic_test {

inline constexpr std::string_view kLevelEvent = "dictation://mic-level";
inline constexpr std::string_view kEndedEvent = "dictation://mic-test-ended";
inline constexpr std::size_t kTestFrames = 8;

// The answer of a started test: which device it actually uses.
struct TestedDevice {
  MicSource source;
  OrderedJson to_json() const { return source.to_json(); }
};

// A failed start: the capture failure's text ("mic_denied", "no_microphone", "microphone_format",
// "overrun").
struct StartFailure {
  std::string_view text;
};

// A sink that drops every event, for tests run where no pages listen; it holds no state.
EventSink& dropping_sink();

// The loudness of one frame from 0 to 1, linear in decibels: -60 dBFS and below give 0, full scale 1.
float frame_level(const Pcm16k& frame);

// The process's one running test (token and capture) and the test readers it started.
class Running {
 public:
  explicit Running(std::shared_ptr<AudioHost> host);
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() { shut_down(); }

  // Stops the running test and waits for every reader, so none outlives the sink it emits to.
  void shut_down();

  // Stops any running test, opens `device` (none: the system default) and starts the level reader
  // that emits to `events`, which must outlive this object. Blocks while the device opens.
  Result<TestedDevice, StartFailure> start(EventSink& events, const std::optional<std::string>& device,
                                           const std::string& token);
  // Stops the running test when `token` is none or the running test's; true when one was stopped.
  bool stop(const std::optional<std::string>& token);

 private:
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished_readers();

  std::shared_ptr<AudioHost> host_;
  std::mutex mutex_;
  // The running test (`RUNNING`): empty or the pair (token, capture).
  std::optional<std::pair<std::string, Capture>> running_;
  std::mutex readers_mutex_;
  std::vector<Reader> readers_;
};

} // namespace corvella::dictation::mic_test
