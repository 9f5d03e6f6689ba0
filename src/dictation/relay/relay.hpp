#pragma once

// The relay's side of a dictation that needs no network: reading the relay's messages, combining its
// partial and final transcripts into the visible text, the spacing rule, and the forwarder that moves
// captured frames into the session's outbound queue.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "dictation/audio/pipeline.hpp"
#include "dictation/core/relay_end.hpp"
#include "dictation/logic/controller.hpp"
#include "dictation/logic/inject.hpp"
#include "util/channel.hpp"
#include "util/json.hpp"

namespace corvella::dictation {

// One inbound text message of the relay, parsed.
struct RelayMessage {
  enum class Kind : std::uint8_t { RecognitionStarted, Partial, Final, EndOfTranscript, Other };
  Kind kind = Kind::Other;
  std::string text; // of a partial or final transcript

  // Text that is not JSON, a missing or non-string "message" and unknown kinds all read as Other.
  static RelayMessage parse(std::string_view text);
  bool operator==(const RelayMessage&) const = default;
};

// The text of a partial or final transcript message: "metadata.transcript" when it holds more than white
// space, else the words of "results" joined by the relay's spacing hints.
std::string extract_transcript(const Json& message);

// One run of white space becomes one space, none at the ends, and none before closing punctuation.
std::string normalise_spacing(std::string_view text);

// The running transcript of one session: the final segments and the current partial one. The final
// segments are kept as one text, spaced as they arrive, so each message costs in its own size only.
// Control characters and bidirectional controls of the relay's text never enter it.
class Transcript {
 public:
  // What the message changed in the visible text (the final segments and the partial one), as a change
  // of the visible text before it; none when it changed nothing. Costs in the message and the partial
  // segment it replaces, never in the final segments before them.
  std::optional<TextChange> apply(const RelayMessage& message);
  std::string text() const;
  // The final segments only: always the start of the visible text.
  const std::string& stable() const { return stable_; }

 private:
  // The visible text after the final segments.
  std::string tail() const;

  std::string stable_;  // spaced
  std::string partial_; // spaced
};

// How a session ends when the relay closes with this code, or with no code at all (a close frame
// without one is a broken session, not a normal end).
RelayEnd relay_end_for_close(std::optional<std::uint16_t> code);

// Whether a handshake header value may be sent: no control character but horizontal tab, so a session
// id or token can never split the request.
bool header_value_is_allowed(std::string_view value);

// One entry of a session's outbound queue: an audio frame, or the end of the audio.
struct EndOfStream {
  bool operator==(const EndOfStream&) const = default;
};
using Outbound = std::variant<Pcm16k, EndOfStream>;
using OutboundChannel = Channel<Outbound>;

inline constexpr std::size_t kQueueFrames = 250;
// The one text message that ends the audio; after it the client sends nothing of its own.
inline constexpr std::string_view kEndOfStreamMessage = R"({"message":"EndOfStream"})";

// Starts the thread "dictation-forward": every captured frame goes into the outbound queue (waiting
// while it is full); a closed capture queue sends the end-of-stream marker, a closed outbound queue (the
// session ended) stops the thread without one. The thread is detached: closing a queue is its only stop.
// The error text when the thread could not be started.
std::optional<std::string> spawn_forwarder(std::shared_ptr<FrameChannel> capture,
                                           std::shared_ptr<OutboundChannel> outbound);

// What a session is started with.
struct RelayRequest {
  std::string relay_url;
  std::string session_id;
  std::optional<std::string> token;
};

// The session's limits; tests shorten them.
struct RelayLimits {
  std::chrono::milliseconds connect{10'000};
  // How long the relay may take to close after the end of stream.
  std::chrono::milliseconds drain{10'000};
  // How long one turn waits for an inbound message before it looks at the outbound queue again.
  std::chrono::milliseconds read_wait{20};
  // Authorities to trust instead of the system's (the tests' own CA).
  std::optional<std::string> ca_file;
};

// The controller events a session reports: RelayStarted, TranscriptChanged, and RelayEnded exactly once.
using RelayEvent = std::variant<RelayStarted, TranscriptChanged, RelayEnded>;
using RelayCallback = std::function<void(RelayEvent)>;

// Runs one session on the calling thread until it ends: connects, sends the queued audio as binary
// frames and the end of stream as one text message, reports the transcript, and ends by the relay's
// close, a failure or the drain time. Reports RelayEnded and closes the outbound queue (so the
// forwarder stops) whichever way it ends. Writes no log lines: nothing of the transcript or the token
// may reach a log.
RelayEnd run_relay_session(const RelayRequest& request, OutboundChannel& outbound, const RelayCallback& report,
                           const RelayLimits& limits = {});

// Runs the session on a thread of its own ("dictation-relay"); the error text when it could not start.
// The session is never stopped from outside: it ends only by the rules of run_relay_session.
std::optional<std::string> open_relay_session(RelayRequest request, std::shared_ptr<OutboundChannel> outbound,
                                              RelayCallback report, RelayLimits limits = {});

} // namespace corvella::dictation
