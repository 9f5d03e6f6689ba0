/*
 * Lets through a fixed set of recording calls to the web API and refuses the rest before anything
 * is sent. recordings_request drives it: route matches the method and path against kForms,
 * checked_body applies that route's body rule, recordings_url builds the address, and
 * web_api::forward makes the call. Each step works from the admitted route, and the first error
 * ends the request. The last two functions serve the download instead: they clean the file name
 * offered in the dialog and check the signed address.
 */
#include "recordings/recordings_api.hpp"

#include <array>

#include <fmt/format.h>

#include "util/random.hpp"
#include "util/text.hpp"

namespace corvella::recordings {

namespace {

using Kind = RecordingsRoute::Kind;

constexpr auto kTimeout = std::chrono::seconds(20);
constexpr std::size_t kMaxSuggestedName = 120;

AppError not_a_recording_request(std::string_view method, std::string_view path) {
  return AppError::validation(fmt::format("not a recording request: {} {}", method, path));
}

// The admitted forms with their segments; "{id}" stands for an id segment.
struct Form {
  std::string_view method;
  std::array<std::string_view, 4> segments;
  // How many of the four slots are in use; a form of three segments leaves the last one as an
  // unused "".
  std::size_t count;
  Kind kind;
};

// The first match decides. Forms with the same method and length overlap only at GET
// notes/recordings/recordings, where List takes "recordings" as the id and the UUID check refuses
// it. A new form should keep such overlaps harmless, or the order will begin to matter.
constexpr std::array<Form, 9> kForms{{
    {"GET", {"notes", "transcription", "capability", ""}, 3, Kind::Capability},
    {"GET", {"notes", "{id}", "recordings", ""}, 3, Kind::List},
    {"GET", {"notes", "recordings", "{id}", ""}, 3, Kind::Get},
    {"GET", {"notes", "recordings", "{id}", "audio"}, 4, Kind::Audio},
    {"POST", {"notes", "recordings", "{id}", "inserted"}, 4, Kind::Inserted},
    {"POST", {"notes", "recordings", "{id}", "transcribe"}, 4, Kind::Transcribe},
    {"DELETE", {"notes", "recordings", "{id}", ""}, 3, Kind::Delete},
    {"POST", {"notes", "{id}", "recordings", ""}, 3, Kind::Prepare},
    {"POST", {"notes", "recordings", "{id}", "uploaded"}, 4, Kind::Uploaded},
}};

// Builds the address from fixed words and the canonical id, never from the caller's own path text.
// List and Prepare share an address, as do Get and Delete; the method sent with it tells them
// apart.
std::string reference(const RecordingsRoute& route) {
  switch (route.kind) {
    case Kind::Capability:
      return "api/notes/transcription/capability";
    case Kind::List:
      return fmt::format("api/notes/{}/recordings", route.id);
    case Kind::Get:
    case Kind::Delete:
      return fmt::format("api/notes/recordings/{}", route.id);
    case Kind::Audio:
      return fmt::format("api/notes/recordings/{}/audio", route.id) + (route.download ? "?download=1" : "");
    case Kind::Inserted:
      return fmt::format("api/notes/recordings/{}/inserted", route.id);
    case Kind::Transcribe:
      return fmt::format("api/notes/recordings/{}/transcribe", route.id);
    case Kind::Prepare:
      return fmt::format("api/notes/{}/recordings", route.id);
    case Kind::Uploaded:
      return fmt::format("api/notes/recordings/{}/uploaded", route.id);
  }
  return {};
}

bool is_control(char32_t c) {
  // Covers U+0000 to U+001F, and U+007F to U+009F. The space U+0020 and the no-break space U+00A0
  // lie just outside and are kept.
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

} // namespace

// Names the call in the log line in place of its path, so the recording or note id is not handed
// to the log.
std::string_view RecordingsRoute::label() const {
  switch (kind) {
    case Kind::Capability:
      return "capability";
    case Kind::List:
      return "list";
    case Kind::Get:
      return "get";
    case Kind::Audio:
      return "audio";
    case Kind::Inserted:
      return "inserted";
    case Kind::Transcribe:
      return "transcribe";
    case Kind::Delete:
      return "delete";
    case Kind::Prepare:
      return "prepare";
    case Kind::Uploaded:
      return "uploaded";
  }
  return "";
}

// Returns the canonical spelling, not the text given. Its error suits a caller checking a lone id;
// route replaces it with the refusal that names the whole request.
AppResult<std::string> uuid(std::string_view text) {
  auto canonical = canonical_uuid(text);
  if (!canonical) return fail(AppError::validation("recording id is not a UUID"));
  return std::move(*canonical);
}

AppResult<RecordingsRoute> route(std::string_view method, std::string_view path) {
  const auto parts = web_api::split_request_path(path);
  for (const Form& form : kForms) {
    // The length must agree before segments are compared, which also keeps the index below within
    // the request's segments.
    if (form.method != method || form.count != parts.segments.size()) continue;
    std::optional<std::string_view> id;
    bool matches = true;
    for (std::size_t i = 0; i < form.count && matches; ++i) {
      // An id slot takes any segment for now; it is checked as a UUID once the fixed words have
      // matched.
      if (form.segments[i] == "{id}")
        id = parts.segments[i];
      else
        matches = form.segments[i] == parts.segments[i];
    }
    if (!matches) continue;
    // The only query ever admitted is "download=1" on the audio call.
    const bool download = form.kind == Kind::Audio && parts.query == std::optional<std::string_view>("download=1");
    // Refuses outright and tries no further form. A query that is present but empty is refused as
    // well, since it is not "download=1".
    if (parts.query && !download) return fail(not_a_recording_request(method, path));
    // The id stays empty for Capability, the one form without an id slot.
    RecordingsRoute admitted{form.kind, {}, download};
    if (id) {
      auto canonical = uuid(*id);
      if (!canonical) return fail(not_a_recording_request(method, path));
      admitted.id = std::move(canonical).value();
    }
    return admitted;
  }
  return fail(not_a_recording_request(method, path));
}

// Gives the parsed object for the two calls that need a body, and an empty optional for the
// others. The empty optional is a success, not an error.
AppResult<std::optional<Json>> checked_body(const RecordingsRoute& route, const std::optional<std::string>& body) {
  if (route.kind == Kind::Transcribe || route.kind == Kind::Prepare) {
    const web_api::BodyRule rule{route.kind == Kind::Transcribe ? "transcribing needs its choices"
                                                                : "adding a recording needs its name and size",
                                 "recording request body is too large", "recording request body is not a JSON object"};
    return std::optional<Json>(TRY(web_api::checked_object_body(body, rule)));
  }
  // Tests for presence, not content: an empty string that was passed as a body is refused too.
  if (body) return fail(AppError::validation("this recording request takes no body"));
  return std::optional<Json>();
}

AppResult<std::string> recordings_url(std::string_view base, const RecordingsRoute& route) {
  return web_api::resolved_url(base, reference(route), "recording");
}

std::string request_log_line(std::string_view method, const RecordingsRoute& route, std::optional<std::uint16_t> status,
                             std::chrono::nanoseconds elapsed) {
  return web_api::gate_log_line("[RECORDINGS]", method, route.label(), status, elapsed);
}

AppResult<web_api::WebAnswer> recordings_request(const web_api::WebAccess& access, std::string_view method,
                                                 std::string_view path, const std::optional<std::string>& body) {
  // The route comes first because the body rule, the address and the log label all depend on it.
  const RecordingsRoute admitted = TRY(route(method, path));
  auto checked = TRY(checked_body(admitted, body));
  auto url = TRY(recordings_url(access.web_base, admitted));
  const web_api::Forwarded call{std::string(method), std::move(url), std::move(checked), "recording", kTimeout};
  // The callback refers to `admitted` on this stack frame, so it must not be kept beyond this
  // call.
  return web_api::forward(
      access, call, [&](std::string_view m, std::optional<std::uint16_t> status, std::chrono::nanoseconds elapsed) {
        return request_log_line(m, admitted, status, elapsed);
      });
}

std::string suggested_file_name(std::string_view file_name) {
  // Both separators count on every platform: "C:\dir\a.wav" and "dir/a.wav" both leave "a.wav". A
  // name that ends in a separator leaves nothing and gets the fallback below.
  const auto cut = file_name.find_last_of("/\\");
  if (cut != std::string_view::npos) file_name.remove_prefix(cut + 1);
  // Invalid UTF-8 cannot name a file the dialog shows; it reads as U+FFFD.
  const std::string text = decode_utf8_lossy(file_name);
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_char(text, at);
    if (!is_control(c.code_point)) kept.append(text, at, c.length);
    // Steps by the character's length in bytes, so a multi-byte character is kept or dropped
    // whole.
    at += c.length;
  }
  // Trimmed after the control characters are gone, so a space that stood behind one is removed
  // too. Leading dots go next: " .take.wav" becomes "take.wav", which is not a hidden file on Unix
  // systems.
  std::string_view name = trim_unicode(kept);
  while (name.starts_with('.')) name.remove_prefix(1);
  // Cut last, so characters already removed do not use up the limit.
  name = utf8_prefix(name, kMaxSuggestedName);
  // A name made up of dots, spaces or control characters ends up here. Otherwise the view still
  // points into `kept`, so the return has to copy it.
  if (name.empty()) return "recording";
  return std::string(name);
}

// Decides whether a signed address may be fetched; recording_download calls it before the dialog
// opens. All refusals share one error, so the message does not tell which rule failed.
AppResult<WebUrl> allowed_download_url(std::string_view text, std::string_view backend_url) {
  const AppError refused = AppError::validation("not a download from this app's storage");
  auto url = WebUrl::parse(text);
  const auto backend = WebUrl::parse(backend_url);
  if (!url || !backend) return fail(refused);
  // Two empty hosts would compare equal, hence the separate test for an empty one.
  if (url->host().empty() || url->host() != backend->host()) return fail(refused);
  // Required of the download address itself, whatever scheme the backend URL has.
  if (url->scheme() != "https") return fail(refused);
  if (url->port() != backend->port()) return fail(refused);
  // A password without a user name is user information as well; neither belongs in a storage link.
  if (url->has_user_info()) return fail(refused);
  return std::move(*url);
}

} // namespace corvella::recordings
