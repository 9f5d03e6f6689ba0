/*
 * Runs one streaming session over a WebSocket: audio frames go out, transcript messages come in,
 * and callbacks report the changes. A forwarder thread moves captured frames into the outbound
 * queue, and the session thread runs drive(), which alternates between emptying that queue and
 * reading the socket. Incoming JSON becomes a RelayMessage, and Transcript merges it into a stable
 * text plus a replaceable partial one, giving out just the difference. Whatever way a session
 * ends, run_relay_session() reports RelayEnded and then closes the queue.
 */
#include "dictation/relay/relay.hpp"

#include "dictation/audio/mic.hpp"
#include "http/websocket_client.hpp"
#include "util/text.hpp"

namespace corvella::dictation {

namespace {

// Characters that attach to the text before them, so no space is put in front.
bool closes_before(char32_t c) {
  switch (c) {
    case U'!':
    case U'%':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'}':
      return true;
    default:
      return false;
  }
}

// Null for a non-object, a missing key or a value of another type. The pointer refers into
// `object`, so it is valid only while that JSON value lives unchanged.
const std::string* string_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// Two spaced texts as one: the spacing of `head + " " + tail`, without walking the head again.
void append_spaced(std::string& head, std::string_view tail) {
  // An empty tail must leave before its first character is decoded. Both texts are expected to be
  // normalised already.
  if (tail.empty()) return;
  if (!head.empty() && !closes_before(decode_utf8_char(tail, 0).code_point)) head += ' ';
  head += tail;
}

} // namespace

// White space is remembered and written only once a later character needs it. "  Hello ,  world "
// becomes "Hello, world": the leading run finds `out` empty, the comma drops its space, and the
// trailing run is never written.
std::string normalise_spacing(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode_utf8_char(text, at);
    const auto bytes = text.substr(at, c.length);
    at += c.length;
    if (is_unicode_white_space(c.code_point)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space && !closes_before(c.code_point)) out += ' ';
    pending_space = false;
    out += bytes;
  }
  return out;
}

std::string extract_transcript(const Json& message) {
  if (message.is_object()) {
    const auto metadata = message.find("metadata");
    if (metadata != message.end()) {
      const auto* transcript = string_member(*metadata, "transcript");
      // A blank transcript falls through to the results; any other is returned untrimmed.
      if (transcript && !trim_unicode(*transcript).empty()) return *transcript;
    }
    const auto results = message.find("results");
    if (results != message.end() && results->is_array()) {
      std::string out;
      for (const auto& element : *results) {
        // Elements without usable content are skipped, so one malformed entry does not lose the
        // rest.
        if (!element.is_object()) continue;
        const auto alternatives = element.find("alternatives");
        if (alternatives == element.end() || !alternatives->is_array() || alternatives->empty()) continue;
        // Only the first alternative of an element is read.
        const auto* content = string_member(alternatives->front(), "content");
        if (!content) continue;
        const auto* attaches = string_member(element, "attaches_to");
        const auto* type = string_member(element, "type");
        // The contents "Hi", "," and "there", with the comma marked as punctuation, give "Hi,
        // there".
        const bool glued = (attaches && *attaches == "previous") || (type && *type == "punctuation");
        if (!out.empty() && !glued) out += ' ';
        out += *content;
      }
      return out;
    }
  }
  return {};
}

// Invalid JSON, a missing "message" string and an unknown kind all give a default message instead
// of an error.
RelayMessage RelayMessage::parse(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return {};
  const auto* kind = string_member(*parsed, "message");
  if (!kind) return {};
  if (*kind == "RecognitionStarted") return {Kind::RecognitionStarted, {}};
  if (*kind == "AddPartialTranscript") return {Kind::Partial, extract_transcript(*parsed)};
  if (*kind == "AddTranscript") return {Kind::Final, extract_transcript(*parsed)};
  if (*kind == "EndOfTranscript") return {Kind::EndOfTranscript, {}};
  return {};
}

namespace {

// The change from `before` to `after`, two texts that follow the same first `at` bytes: the common start
// of the two, ended at a character boundary, stays.
TextChange change_between(std::size_t at, std::string_view before, std::string_view after) {
  std::size_t common = 0;
  while (common < before.size() && common < after.size() && before[common] == after[common]) ++common;
  while (common > 0 && common < after.size() && (static_cast<unsigned char>(after[common]) & 0xC0) == 0x80) --common;
  // With `at` 5, " wor" changing to " world" shares 4 bytes, which gives `kept` 9 and "ld" added.
  return TextChange{at + common, std::string(after.substr(common))};
}

} // namespace

std::optional<TextChange> Transcript::apply(const RelayMessage& message) {
  // The visible text is the stable text joined with the partial one; with the stable text unchanged
  // it changes exactly when the spaced partial text does.
  switch (message.kind) {
    case RelayMessage::Kind::Partial: {
      std::string next = normalise_spacing(without_controls(message.text));
      if (next == partial_) return std::nullopt;
      // Must be taken before partial_ is replaced, as tail() reads it.
      const std::string before = tail();
      partial_ = std::move(next);
      return change_between(stable_.size(), before, tail());
    }
    case RelayMessage::Kind::Final: {
      const std::string segment = normalise_spacing(without_controls(message.text));
      // A final text equal to the current partial one moves into stable_ without changing what is
      // visible, so no change is reported.
      const bool changed = segment != partial_;
      const std::string before = tail();
      const std::size_t at = stable_.size();
      // stable_ only grows at its end here, so the bytes before `at` stay valid as the kept start
      // of the change.
      append_spaced(stable_, segment);
      partial_.clear();
      if (!changed) return std::nullopt;
      // An empty final text after a partial one gives `kept` equal to `at` and nothing added,
      // which removes the partial text.
      return change_between(at, before, std::string_view(stable_).substr(at));
    }
    default:
      return std::nullopt;
  }
}

// Must space like append_spaced(): otherwise a final text equal to the partial one would alter the
// visible text unreported.
std::string Transcript::tail() const {
  std::string out;
  if (!partial_.empty() && !stable_.empty() && !closes_before(decode_utf8_char(partial_, 0).code_point)) out += ' ';
  out += partial_;
  return out;
}

std::string Transcript::text() const {
  return stable_ + tail();
}

RelayEnd relay_end_for_close(std::optional<std::uint16_t> code) {
  using K = RelayEnd::Kind;
  // A connection that ended without a close code counts as dropped.
  if (!code) return {K::Dropped, 0};
  switch (*code) {
    case 4000:
      return {K::Normal, 0};
    case 4029:
      return {K::GrantedTimeReached, 0};
    case 4040:
      return {K::TicketRefused, 0};
    case 4400:
      return {K::ProtocolError, 0};
    case 4408:
      return {K::Idle, 0};
    case 4502:
      return {K::VendorFailed, 0};
    case 4503:
      return {K::DatabaseUnavailable, 0};
    default:
      // The number is carried only for codes without a case of their own; the others leave it 0.
      return {K::Unexpected, *code};
  }
}

bool header_value_is_allowed(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below; the cast
    // lets them pass.
    const auto byte = static_cast<unsigned char>(c);
    // Refuses carriage return and line feed, which would end the header line and start another.
    if ((byte < 32 && byte != '\t') || byte == 127) return false;
  }
  return true;
}

std::optional<std::string> spawn_forwarder(std::shared_ptr<FrameChannel> capture,
                                           std::shared_ptr<OutboundChannel> outbound) {
  try {
    // The detached thread shares ownership of both channels, so they live until it is done,
    // whatever the caller releases.
    std::thread([capture = std::move(capture), outbound = std::move(outbound)] {
      name_this_thread("dictation-forward");
      while (auto frame = capture->receive()) {
        if (!outbound->send(Outbound{std::move(*frame)})) return; // the session has ended
      }
      // Reached when the capture has no more frames; it tells the session to finish the stream.
      outbound->send(Outbound{EndOfStream{}});
    }).detach();
  } catch (const std::system_error& error) {
    // std::thread throws this when no thread can be started; the caller gets the reason as text.
    return std::string(error.what());
  }
  return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

// A rejected header is tested first, then an HTTP status, which shows that a server answered; all
// else is NoAnswer.
RelayEnd connect_failure(const WebSocketError& error) {
  if (error.kind == WebSocketError::Kind::InvalidHeader) return {RelayEnd::Kind::ProtocolError, 0};
  if (error.http_status) return {RelayEnd::Kind::Refused, static_cast<std::uint16_t>(*error.http_status)};
  return {RelayEnd::Kind::NoAnswer, 0};
}

std::string frame_bytes(const Pcm16k& frame) {
  const auto bytes = encode_frame(frame);
  return std::string(bytes.begin(), bytes.end());
}

RelayEnd drive(WebSocketClient& socket, OutboundChannel& outbound, const RelayCallback& report,
               const RelayLimits& limits) {
  using K = RelayEnd::Kind;
  Transcript transcript;
  std::optional<Clock::time_point> drain_until;
  while (true) {
    // Send what the queue held when the turn began, then read with a short wait, so a steady stream
    // of frames never keeps the transcript messages waiting.
    for (std::size_t queued = outbound.size(); !drain_until;) {
      auto item = queued > 0 ? outbound.try_receive() : std::nullopt;
      if (item) --queued;
      // Without an item the loop stops, unless the queue is drained for good: that falls through
      // and ends the stream like the marker does.
      if (!item && !outbound.is_drained()) break;
      if (item && std::holds_alternative<Pcm16k>(*item)) {
        const auto& frame = std::get<Pcm16k>(*item);
        // Empty frames are skipped, not sent as empty messages.
        if (!frame.empty() && !socket.send_binary(frame_bytes(frame))) return {K::Dropped, 0};
        continue;
      }
      // The end-of-stream marker, or the queue closed by its last sender.
      drain_until = Clock::now() + limits.drain;
      if (!socket.send_text(kEndOfStreamMessage)) return {K::Dropped, 0};
    }
    auto wait = limits.read_wait;
    if (drain_until) {
      // Rounded up: a truncated remainder under a millisecond would end the drain before its time.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*drain_until - Clock::now());
      // The other side did not close within the drain time, so the session counts as dropped.
      // Until then each read waits no longer than the time left.
      if (left.count() <= 0) return {K::Dropped, 0};
      wait = std::min(wait, left);
    }
    auto received = socket.receive(wait);
    if (!received) {
      const auto& error = received.error();
      if (error.kind == WebSocketError::Kind::Closed) return relay_end_for_close(error.close_code);
      return {K::Dropped, 0};
    }
    // Nothing received or a non-text frame just starts the next turn, which looks at the queue and
    // the drain deadline again.
    if (!*received || (*received)->kind != WebSocketFrame::Kind::Text) continue;
    const auto message = RelayMessage::parse((*received)->data);
    if (message.kind == RelayMessage::Kind::RecognitionStarted) {
      report(RelayStarted{});
    } else if (auto change = transcript.apply(message)) {
      // The stable size is read after the message was applied, so it includes a final text just
      // appended.
      report(TranscriptChanged{std::move(*change), transcript.stable().size()});
    }
  }
}

RelayEnd connect_and_drive(const RelayRequest& request, OutboundChannel& outbound, const RelayCallback& report,
                           const RelayLimits& limits) {
  using K = RelayEnd::Kind;
  // An address that is not allowed is not even parsed, and ends the session before any connection
  // attempt.
  const auto address =
      relay_url_is_allowed(request.relay_url) ? WebSocketAddress::parse(request.relay_url) : std::nullopt;
  if (!address) return {K::ProtocolError, 0};
  WebSocketOptions options;
  options.trust.ca_file = limits.ca_file;
  options.connect_timeout = limits.connect;
  options.headers.emplace_back("X-Dictation-Session", request.session_id);
  if (request.token) options.headers.emplace_back("Authorization", "Bearer " + *request.token);
  // All header values are checked before connecting, so a refused one ends the session with
  // nothing sent.
  for (const auto& header : options.headers) {
    if (!header_value_is_allowed(header.second)) return {K::ProtocolError, 0};
  }
  auto connected = WebSocketClient::connect(*address, options);
  if (!connected) return connect_failure(connected.error());
  return drive(**connected, outbound, report, limits);
}

} // namespace

RelayEnd run_relay_session(const RelayRequest& request, OutboundChannel& outbound, const RelayCallback& report,
                           const RelayLimits& limits) {
  // Failures before the connection return here too, so each run reports exactly one RelayEnded,
  // after all its other reports.
  const RelayEnd end = connect_and_drive(request, outbound, report, limits);
  report(RelayEnded{end});
  // Closed even when no connection was made, so that senders can learn that the session is over;
  // the forwarder stops once a send is refused.
  outbound.close();
  return end;
}

std::optional<std::string> open_relay_session(RelayRequest request, std::shared_ptr<OutboundChannel> outbound,
                                              RelayCallback report, RelayLimits limits) {
  try {
    // The thread owns its arguments, and `report` runs on it, so whatever the callback refers to
    // must stay alive until RelayEnded has been handled.
    std::thread([request = std::move(request), outbound = std::move(outbound), report = std::move(report),
                 limits = std::move(limits)] {
      name_this_thread("dictation-relay");
      run_relay_session(request, *outbound, report, limits);
    }).detach();
  } catch (const std::system_error& error) {
    // No session ran in this case: `report` is not called, and the returned text is the only sign
    // of the failure.
    return std::string(error.what());
  }
  return std::nullopt;
}

} // namespace corvella::dictation
