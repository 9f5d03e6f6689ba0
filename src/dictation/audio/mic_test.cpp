/*
 * Runs a microphone capture and turns each frame it delivers into a level event on a reader
 * thread. Starting puts the capture into a slot under one mutex; stopping takes it out and drops
 * its pipeline, which closes the frame channel, ends the reader's loop and so brings the ended
 * event. Readers wait in a list under a second mutex until a later start finds them finished or
 * shutdown joins them. The two mutexes are not held together.
 */
#include "dictation/audio/mic_test.hpp"

#include <cmath>
#include <exception>
#include <system_error>

#include <spdlog/spdlog.h>

namespace corvella::dictation::mic_test {

EventSink& dropping_sink() {
  static DroppingEventSink sink;
  return sink;
}

float frame_level(const Pcm16k& frame) {
  if (frame.empty()) return 0.0F;
  double sum = 0.0;
  for (const std::int16_t sample : frame) {
    const double scaled = static_cast<double>(sample) / 32767.0;
    sum += scaled * scaled;
  }
  const double mean = sum / static_cast<double>(frame.size());
  if (mean == 0.0) return 0.0F;
  // Ten times the log of the mean square is the level of the RMS: samples all at 3277 give a mean
  // of about 0.01, so -20 dB and a result of about 0.67.
  const auto decibels = static_cast<float>(10.0 * std::log10(mean));
  return std::clamp((decibels + 60.0F) / 60.0F, 0.0F, 1.0F);
}

namespace {

// One level event per frame until the channel closes (the test was stopped), then the ended event.
void read_levels(EventSink& events, const std::shared_ptr<FrameChannel>& frames, const std::string& token) {
  name_this_thread("dictation-mic-test");
  while (auto frame = frames->receive()) {
    OrderedJson level = OrderedJson::object();
    level["token"] = token;
    level["level"] = frame_level(*frame);
    // An exception leaving the thread's function would end the process, and leaving the loop would
    // let the channel fill up.
    try {
      events.emit(kLevelEvent, level);
    } catch (const std::exception& error) {
      spdlog::warn("[DICTATION] mic test level not emitted: {}", error.what());
    }
  }
  OrderedJson ended = OrderedJson::object();
  ended["token"] = token;
  try {
    events.emit(kEndedEvent, ended);
  } catch (const std::exception&) {
    // The dialog is gone; nothing waits for this event.
  }
}

} // namespace

Running::Running(std::shared_ptr<AudioHost> host) : host_(std::move(host)) {}

void Running::shut_down() {
  // Must come before the joins: a reader returns only once its channel is closed.
  stop(std::nullopt);
  const std::lock_guard lock(readers_mutex_);
  for (auto& reader : readers_) {
    if (reader.thread.joinable()) reader.thread.join();
  }
  readers_.clear();
}

void Running::reap_finished_readers() {
  const std::lock_guard lock(readers_mutex_);
  std::erase_if(readers_, [](Reader& reader) {
    // The flag is the reader's last act, so the join below hardly waits.
    if (!reader.done->load()) return false;
    if (reader.thread.joinable()) reader.thread.join();
    return true;
  });
}

Result<TestedDevice, StartFailure> Running::start(EventSink& events, const std::optional<std::string>& device,
                                                  const std::string& token) {
  stop(std::nullopt);
  reap_finished_readers();
  auto [sender, frames] = make_frame_channel(kTestFrames);
  auto capture = start_capture(host_, std::move(sender), device);
  if (!capture) return fail(StartFailure{capture_error_text(capture.error())});
  // The test wants frames as they come, not held back.
  capture->release_preroll();
  // Read before the capture is moved into the slot.
  const TestedDevice tested{capture->source()};

  std::optional<std::pair<std::string, Capture>> replaced;
  {
    const std::lock_guard lock(mutex_);
    replaced = std::exchange(running_, std::make_pair(token, std::move(capture).value()));
  }
  // A start that raced with this one: its device is closed outside the lock.
  if (replaced) static_cast<void>(std::move(replaced->second).stop());

  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([&events, frames = std::move(frames), token, done] {
      read_levels(events, frames, token);
      done->store(true);
    });
    const std::lock_guard lock(readers_mutex_);
    readers_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error& error) {
    spdlog::warn("[DICTATION] mic test reader not started: {}", error.what());
    // By token, so a newer test under another token keeps running.
    stop(token);
  }
  return tested;
}

bool Running::stop(const std::optional<std::string>& token) {
  std::optional<std::pair<std::string, Capture>> taken;
  {
    // Only the swap is locked; closing the device, which waits for the capture thread, happens
    // after.
    const std::lock_guard lock(mutex_);
    if (!running_) return false;
    if (token && *token != running_->first) return false;
    taken = std::exchange(running_, std::nullopt);
  }
  // Dropping the pipeline at once closes the frame channel: the reader emits the ended event.
  static_cast<void>(std::move(taken->second).stop());
  return true;
}

} // namespace corvella::dictation::mic_test
