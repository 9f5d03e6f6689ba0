/*
 * Handles knowledge documents between the web platform and the local disk: it prints them to PDF,
 * uploads files, renews signed links, and saves downloads and finished PDFs. Request functions
 * draw the token, addresses and limits from KnowledgeFileServices and turn most failures into an
 * AppError. Those that read a JSON answer check in a fixed order: no status at all, a status
 * outside 2xx, a body that broke off, then the JSON itself. Saving goes through downloads_dir and
 * safe_file_name, and ends in a loop that tries numbered names until one is free.
 */
#include "knowledge/knowledge_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/token/token_store.hpp"
#include "config/environment.hpp"
#include "http/url.hpp"
#include "util/atomic_file.hpp"
#include "util/encoding.hpp"
#include "util/hidden_characters.hpp"
#include "util/text.hpp"

namespace corvella::knowledge {

namespace {

using Clock = std::chrono::steady_clock;

std::string os_error_text(const std::error_code& code) {
  return code.message();
}

// The document id as the first log lines show it: its first 8 bytes when they end a character, else
// whole.
std::string shown_id(std::string_view id) {
  if (id.size() <= 8) return std::string(id);
  // The size check above guarantees that this ninth byte exists. If it is a UTF-8 continuation
  // byte (binary 10xxxxxx), a cut before it would split a character, so the whole id is shown.
  // "12345678-abcd" is shown as "12345678".
  const auto byte = static_cast<unsigned char>(id[8]);
  const bool eighth_ends_character = (byte & 0xC0) != 0x80;
  return std::string(eighth_ends_character ? id.substr(0, 8) : id);
}

// A header value as the rules read it: none when it holds anything but visible ASCII and tab.
std::optional<std::string> visible_ascii(std::optional<std::string> value) {
  // An absent header stays absent, so callers can pass the result of headers.get straight in
  // without a test of their own.
  if (!value) return std::nullopt;
  for (const char c : *value) {
    // The cast makes bytes above 127 compare as large numbers; as a signed char they would be
    // negative.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
  }
  return value;
}

// Gives none for a header that is missing or is not a plain decimal number, so callers treat a
// malformed length like an undeclared one.
std::optional<std::uint64_t> declared_length(const HttpHeaders& headers) {
  const auto text = visible_ascii(headers.get("Content-Length"));
  if (!text) return std::nullopt;
  const std::string trimmed(trim_unicode(*text));
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), length);
  // from_chars stops at the first character that is no digit, so "12x" yields 12 with end on the
  // "x"; comparing end with the end of the text rejects it. A sign or a value beyond 64 bits sets
  // error.
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty()) return std::nullopt;
  return length;
}

// "HTTP 413 Payload Too Large": what stands for an answer body that could not be read.
std::string status_text(long status) {
  return "HTTP " + status_with_reason(status);
}

// The text of a refusal: its body, or the status when the body broke off.
std::string refusal_text(const Result<HttpResponse, HttpError>& answer) {
  if (answer) return answer.value().body;
  // A broken answer still carries the status from its head. Callers have dealt with status 0, no
  // answer at all, before they come here.
  return status_text(answer.error().status);
}

// The request shape of the commands that set no time limit: only a slow start or a stalled transfer
// ends them.
HttpRequest unlimited_request(const KnowledgeFileServices& services) {
  HttpRequest request;
  // Zero means no limit on the whole request; the connect and stall limits set below take its
  // place.
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = services.connect_timeout;
  request.stall_timeout = services.stall_timeout;
  request.stall_bytes_per_second = services.stall_bytes_per_second;
  request.ca_file = services.ca_file;
  return request;
}

// Line and column (from 1) of a byte offset, as a JSON reader reports a fault.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < std::min(offset, text.size()); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

bool is_white_space(char32_t c) {
  // The Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The two control ranges of Unicode, with DEL (0x7F) at the start of the second.
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// A MIME type as the upload's part takes it: "type/subtype" of token characters, then parameters.
std::optional<std::string> mime_type_fault(std::string_view type) {
  const auto is_token = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Leaves out controls, the space, DEL and everything beyond ASCII; the list below holds the
    // separators that MIME does not allow inside a token.
    if (byte <= 32 || byte >= 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
  };
  // Without a ";" find gives npos and substr keeps the whole text. "text/plain; charset=utf-8"
  // leaves "text/plain" to be checked.
  const std::string_view essence = type.substr(0, type.find(';'));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return fmt::format("the MIME type \"{}\" has no \"/\"", type);
  const std::string_view top = essence.substr(0, slash);
  // Blanks are removed only at the end, so "text/plain ; charset=utf-8" passes while "text/ plain"
  // fails the token check.
  std::string_view sub = essence.substr(slash + 1);
  while (!sub.empty() && (sub.back() == ' ' || sub.back() == '\t')) sub.remove_suffix(1);
  if (top.empty() || !std::all_of(top.begin(), top.end(), is_token)) {
    return fmt::format("the MIME type \"{}\" has no valid type", type);
  }
  if (sub.empty() || !std::all_of(sub.begin(), sub.end(), is_token)) {
    return fmt::format("the MIME type \"{}\" has no valid subtype", type);
  }
  // The token checks above did not look at the parameters. A line break there would end the part's
  // header line early, so the whole text is searched.
  for (const char c : type) {
    if (c == '\r' || c == '\n' || c == '\0') return fmt::format("the MIME type holds a line break or NUL");
  }
  return std::nullopt;
}

// The extension is held without its dot. None and empty differ: "notes" has none, while "notes."
// has an empty one, and numbered_name puts the dot back.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};

NameParts split_name(std::string_view name) {
  // Neither an empty name nor ".." can name a new file in a folder, so both become "document".
  if (name.empty() || name == "..") return {"document", std::nullopt};
  const auto dot = name.rfind('.');
  // A dot at the very front starts a hidden file's name, not an extension: ".profile" is all stem.
  // Otherwise the last dot counts, so "a.tar.gz" splits into "a.tar" and "gz".
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// At most `bytes` bytes of the text, never cutting a character.
std::string cut_to_bytes(std::string_view text, std::size_t bytes) {
  // Goes forward one whole character at a time and stops before the one that would pass the limit.
  // "aé" cut to 2 bytes gives "a", because "é" takes bytes 2 and 3.
  std::size_t kept = 0;
  while (kept < text.size()) {
    const std::size_t next = kept + decode_utf8_char(text, kept).length;
    if (next > bytes) break;
    kept = next;
  }
  return std::string(text.substr(0, kept));
}

// The name for number n (1: the name itself), within the file system's 255 bytes: the stem gives way
// first, then the extension.
std::string numbered_name(const NameParts& parts, int n) {
  // The number goes between stem and extension: "report.pdf" with n = 2 becomes "report (2).pdf".
  const std::string number = n == 1 ? std::string() : fmt::format(" ({})", n);
  std::string tail = parts.extension ? "." + *parts.extension : std::string();
  if (number.size() + tail.size() >= kMaxFileNameBytes) {
    // Happens only when number and extension leave no byte for the stem. The 2 taken off are the
    // dot and one byte kept for the stem: with " (2)" the extension is cut to 255 - 4 - 2 = 249
    // bytes.
    tail = tail.empty() ? tail : "." + cut_to_bytes(*parts.extension, kMaxFileNameBytes - number.size() - 2);
  }
  // Cannot wrap below zero, since the step above has made number and tail together shorter than
  // the limit.
  const std::size_t room = kMaxFileNameBytes - number.size() - tail.size();
  return cut_to_bytes(parts.stem, room) + number + tail;
}

// The bound of both naming loops. It ends the search in a folder where every candidate is taken.
constexpr int kLastNumber = 999;

// Carries file_exists as its code, the same code as a single taken name, but it is returned only
// after the last number has been tried.
SaveError every_name_taken() {
  return SaveError{std::make_error_code(std::errc::file_exists), "every numbered name for this file is already taken"};
}

SaveError save_error(int code) {
  const std::error_code error(code, std::generic_category());
  return SaveError{error, os_error_text(error)};
}

// Writes all bytes to a new file of exactly this path (EEXIST when the name is taken).
Result<void, SaveError> write_new(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the test for an existing file and its creation one step, so a file that another
  // program creates at the same moment is not overwritten. The mode 0666 is narrowed by the
  // process's umask, and O_CLOEXEC keeps the descriptor out of programs started with exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(save_error(errno));
  std::string_view rest = bytes;
  // write may take fewer bytes than asked, so the loop goes on with what is left. Empty input
  // skips the loop and leaves an empty file.
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    // A signal interrupted the call before it wrote anything, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // The error is kept before close and unlink run, as both can change errno. A result of 0
      // sets no errno, so EIO stands for it; going on instead could loop without end.
      const SaveError error = save_error(written < 0 ? errno : EIO);
      ::close(fd);
      if (::unlink(path.c_str()) != 0) {
        spdlog::error("[SAVE_DOWNLOAD] Could not remove a half-written file: {}",
                      os_error_text(std::error_code(errno, std::generic_category())));
      }
      return fail(error);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some file systems report a failed write only at close, so a failure here also means that the
  // content may be incomplete and the file is removed.
  if (::close(fd) != 0) {
    const SaveError error = save_error(errno);
    if (::unlink(path.c_str()) != 0) {
      spdlog::error("[SAVE_DOWNLOAD] Could not remove a half-written file: {}",
                    os_error_text(std::error_code(errno, std::generic_category())));
    }
    return fail(error);
  }
  return {};
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Services

PathServices program_path_services() {
  PathServices paths;
  // A relative path is ignored, since it would depend on the folder the program was started in.
  // download_dir then stays empty and downloads_dir falls back to the home folder.
  if (const char* download = std::getenv("XDG_DOWNLOAD_DIR"); download != nullptr && download[0] == '/') {
    paths.download_dir = std::filesystem::path(download);
  }
  // An empty HOME counts as unset, and the user database is asked instead. If that has no entry
  // either, home stays empty and downloads_dir reports the failure.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    paths.home = std::filesystem::path(home);
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    paths.home = std::filesystem::path(entry->pw_dir);
  }
  return paths;
}

// Slashes are stripped on both sides of the joint, so exactly one stands there: base "x//" and
// path "/a" give "x/api/a".
std::string KnowledgeFileServices::web_api(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string base = web_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/" + std::string(path);
}

KnowledgeFileServices program_knowledge_file_services() {
  KnowledgeFileServices services;
  // The token is a callback, asked again by each command, while the web address on the next line
  // is read once, when the services are made.
  services.access_token = [] { return get_valid_access_token(); };
  services.web_base = environment().web_base();
  return services;
}

// ---------------------------------------------------------------------------------------------------
// PDF export

const PdfClient& pdf_client() {
  // Made once, also when several first calls race (a function-local static), and never changed.
  static const PdfClient client{};
  return client;
}

AppResult<Json> checked_body(std::string_view text) {
  // The size is checked before parsing, so an oversized text costs no parsing work.
  if (text.size() > kMaxPrintRequestBytes) return fail(AppError::validation("the document is too large to print"));
  auto parsed = parse_json_noting_repeats(text);
  if (!parsed || !parsed.value().value.is_object()) {
    return fail(AppError::validation("a print request must be a JSON object"));
  }
  return std::move(parsed).value().value;
}

AppResult<std::string> pdf_url(std::string_view web_base) {
  const auto base = WebUrl::parse(web_base);
  if (!base) return fail(AppError::config("the web server address is not a URL"));
  // Resolved as a relative reference against the parsed address, whereas web_api joins plain text.
  // An unusable web address is thus found here, as a Config error, before a token is asked for.
  const auto resolved = base->resolve("api/knowledge/pdf");
  if (!resolved) return fail(AppError::config("the web server address is not a URL"));
  return resolved->text();
}

// Tests status, then type, then length, and returns the first failure. knowledge_pdf uses it
// twice: on the head with the declared length, and on the finished answer with the bytes received.
AppResult<void> accepted_answer(std::uint16_t status, const std::optional<std::string>& content_type,
                                std::optional<std::uint64_t> length) {
  if (status < 200 || status > 299) return fail(AppError::document_http(status));
  const std::string type = content_type ? to_lower_ascii(trim_unicode(*content_type)) : std::string();
  // The type is compared in lower case and by its start, so "Application/PDF" and a type followed
  // by parameters pass. 15 is the length of "application/pdf".
  if (!content_type || type.size() < 15 || !type.starts_with("application/pdf")) {
    return fail(AppError::network("the server answered without a PDF"));
  }
  // An undeclared length passes here; the body callback of knowledge_pdf then holds the limit.
  if (length && *length > kMaxPdfAnswerBytes) return fail(AppError::network("the PDF is larger than accepted"));
  return {};
}

// Status 200, 5120 bytes and 1.5 s give "[KNOWLEDGE_PDF] -> 200 5120 bytes 1500 ms". Without a
// status and length it reads "[KNOWLEDGE_PDF] -> no answer 30 ms". Parts of a millisecond are cut
// off.
std::string request_log_line(std::optional<std::uint16_t> status, std::optional<std::uint64_t> length,
                             std::chrono::nanoseconds elapsed) {
  const std::string shown_status = status ? std::to_string(*status) : "no answer";
  const std::string shown_length = length ? fmt::format(" {} bytes", *length) : std::string();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return fmt::format("[KNOWLEDGE_PDF] -> {}{} {} ms", shown_status, shown_length, ms);
}

AppResult<std::string> knowledge_pdf(const KnowledgeFileServices& services, std::string_view body) {
  // Body, address and token are checked in this order, so a faulty body fails before the token
  // callback is called and before anything is sent.
  const Json request_body = TRY(checked_body(body));
  const std::string url = TRY(pdf_url(services.web_base));
  const std::string token = TRY(services.access_token());

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.set("Authorization", "Bearer " + token);
  request.headers.set("Content-Type", "application/json");
  // std::map keeps the keys of every object in ascending byte order: the compact text is canonical.
  request.body = to_json_text(request_body);
  request.timeout = pdf_client().timeout;
  request.ca_file = services.ca_file;

  // The answer is judged by its head before any body is read, and its size is held to the limit while
  // it arrives: an oversized PDF is never collected.
  std::string pdf;
  // Filled by the two callbacks below when they stop the transfer. head_status records that a head
  // arrived at all, which later separates a broken answer from no answer.
  std::optional<AppError> refusal;
  std::optional<std::uint16_t> head_status;
  request.on_head = [&](const HttpResponse& head) {
    head_status = static_cast<std::uint16_t>(head.status);
    auto accepted =
        accepted_answer(*head_status, visible_ascii(head.headers.get("Content-Type")), declared_length(head.headers));
    if (!accepted) refusal = accepted.error();
    // An accepted declared length is within the limit: the PDF is read into one buffer of that size.
    if (auto length = declared_length(head.headers); !refusal && length) pdf.reserve(*length);
    // Returning false ends the transfer; the reason is already in refusal.
    return !refusal.has_value();
  };
  request.on_body = [&](std::string_view bytes) {
    // The check runs before each append, so pdf never grows past the limit and the subtraction
    // cannot wrap. With a limit of 100 and 90 bytes held, a piece of 10 is taken and one of 11
    // refused.
    if (bytes.size() > kMaxPdfAnswerBytes - pdf.size()) {
      refusal = AppError::network("the PDF is larger than accepted");
      return false;
    }
    pdf.append(bytes);
    return true;
  };

  const auto started = Clock::now();
  auto answer = http_perform(request);
  const auto elapsed = Clock::now() - started;
  // refusal is looked at before answer, because it holds the real reason when a callback stopped
  // the transfer.
  if (refusal && pdf.empty() && head_status) {
    // Refused by its head: logged, the body never read.
    spdlog::warn("{}", request_log_line(head_status, std::nullopt, elapsed));
    return fail(*refusal);
  }
  if (refusal) return fail(*refusal); // refused by the bytes received
  if (!answer) {
    // A head arrived and was accepted, but the body broke off. The bytes collected so far are
    // dropped, not returned as a PDF.
    if (head_status) return fail(AppError::network("the PDF could not be read"));
    spdlog::warn("{}", request_log_line(std::nullopt, std::nullopt, elapsed));
    if (answer.error().kind == HttpErrorKind::Timeout) return fail(AppError::network("the PDF request timed out"));
    return fail(AppError::network("the PDF request could not reach the server"));
  }
  const HttpResponse& response = answer.value();
  const auto status = static_cast<std::uint16_t>(response.status);
  // This second check uses the number of bytes received in place of the declared length.
  TRY(accepted_answer(status, visible_ascii(response.headers.get("Content-Type")), pdf.size()));
  spdlog::info("{}", request_log_line(status, pdf.size(), elapsed));
  return pdf;
}

// ---------------------------------------------------------------------------------------------------
// File upload

AppResult<UploadResponse> upload_knowledge_file(const KnowledgeFileServices& services, FileUpload upload) {
  spdlog::info("[UPLOAD_KNOWLEDGE_FILE] Starting upload: {} ({} bytes, {})", upload.file_name, upload.bytes.size(),
               upload.file_type);
  // An error of the token callback is handed on unchanged here, unlike in refresh_signed_url and
  // download_knowledge_file, which answer Unauthorized for any cause.
  const std::string token = TRY(services.access_token());
  spdlog::debug("[UPLOAD_KNOWLEDGE_FILE] Got valid access token");
  const std::string url = services.web_api("knowledge/upload");

  // Checked before the request is built, so a faulty type is a Validation error and nothing is
  // sent.
  if (auto fault = mime_type_fault(upload.file_type)) {
    spdlog::error("[UPLOAD_KNOWLEDGE_FILE] Failed to set MIME type: {}", *fault);
    return fail(AppError::validation("Invalid MIME type: " + *fault));
  }
  HttpRequest request;
  // No limit on the whole upload, as its time depends on the file's size and the line. A stalled
  // send and a slow answer body have limits of their own below.
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = services.connect_timeout;
  request.send_stall_timeout = services.upload_stall_timeout;
  request.body_timeout = services.upload_answer_body_timeout;
  request.ca_file = services.ca_file;
  request.method = "POST";
  request.url = url;
  request.headers.set("Authorization", "Bearer " + token);
  // The file name goes into the part as given; the HTTP layer writes it as browsers do, with '"', CR and
  // LF escaped, so a name can never end its header or add one.
  request.multipart.push_back(
      MultipartPart{"file", std::move(upload.bytes), std::move(upload.file_name), std::move(upload.file_type)});
  request.multipart.push_back(MultipartPart{"organizationId", std::move(upload.organization_id), {}, {}});
  // upload.file_name has been moved from by now, so the name for the last log line is copied back
  // from the file part, which was added first.
  const std::string file_name = *request.multipart.front().filename;

  spdlog::debug("[UPLOAD_KNOWLEDGE_FILE] Making POST request to {}", url);
  auto answer = http_perform(request);
  if (!answer && answer.error().status == 0) {
    const HttpError error = without_query(answer.error());
    spdlog::error("[UPLOAD_KNOWLEDGE_FILE] Network error: {}", error.message);
    // Once the request has been sent, the server may have stored the file although no answer came.
    // The caller gets the "not confirmed" text, so that it does not take the upload for a plain
    // failure.
    if (error.stages.sent) return fail(AppError::network(std::string(kUploadNotConfirmed) + ": " + error.message));
    return fail(AppError::network("Upload request failed: " + error.message));
  }
  // The status is known in two cases: a complete answer, or an error after the head had arrived.
  const long status = answer ? answer.value().status : answer.error().status;
  spdlog::debug("[UPLOAD_KNOWLEDGE_FILE] Response status: {}", status);
  if (status < 200 || status > 299) {
    const std::string text = refusal_text(answer);
    spdlog::error("[UPLOAD_KNOWLEDGE_FILE] Upload failed ({}): {}", status, text);
    // A refusal by the server is an ordinary result with success off and the server's text, not an
    // AppError. Callers must look at both.
    return UploadResponse{false, text, std::nullopt};
  }
  if (!answer) {
    // The web platform accepted the file before its answer broke off (cut mid-body, or too slow): the
    // file may well be stored.
    const HttpError error = without_query(answer.error());
    spdlog::error("[UPLOAD_KNOWLEDGE_FILE] Failed to read response: {}", error.message);
    return fail(AppError::network(std::string(kUploadNotConfirmed) + ": " + error.message));
  }
  const std::string& body = answer.value().body;
  spdlog::debug("[UPLOAD_KNOWLEDGE_FILE] Response: {} bytes", body.size());
  auto parsed = parse_json_noting_repeats(body);
  if (!parsed) {
    spdlog::error("[UPLOAD_KNOWLEDGE_FILE] Failed to parse JSON: {}", parsed.error().to_string());
    return fail(AppError::internal("Invalid JSON response: " + parsed.error().to_string()));
  }
  const Json& value = parsed.value().value;
  std::optional<UploadDocumentMetadata> document;
  // A 2xx answer without an entry still counts as a success, with no document. Once an entry is
  // there, all four of its texts are required, and "entry": null fails with "Missing entry.id".
  if (!value.is_object() || !value.contains("entry")) {
    spdlog::warn("[UPLOAD_KNOWLEDGE_FILE] No entry object in response (success but no metadata)");
  } else {
    const Json& entry = value["entry"];
    const auto text_of = [&](const char* key) -> AppResult<std::string> {
      // contains has to come before the index: entry is const, so indexing cannot add a missing
      // key and requires that it exists.
      if (!entry.is_object() || !entry.contains(key) || !entry[key].is_string()) {
        return fail(AppError::internal(fmt::format("Missing entry.{}", key)));
      }
      return entry[key].get<std::string>();
    };
    UploadDocumentMetadata metadata;
    metadata.id = TRY(text_of("id"));
    metadata.title = TRY(text_of("title"));
    metadata.file_type = TRY(text_of("file_type"));
    metadata.original_file_url = TRY(text_of("original_file_url"));
    document = std::move(metadata);
  }
  spdlog::info("[UPLOAD_KNOWLEDGE_FILE] ✅ Upload successful: {} (document: {})", file_name,
               document ? document->id : std::string("none"));
  return UploadResponse{true, std::nullopt, std::move(document)};
}

// ---------------------------------------------------------------------------------------------------
// Signed links

AppResult<RefreshSignedUrlResponse> refresh_signed_url(const KnowledgeFileServices& services,
                                                       std::string_view document_id) {
  spdlog::info("[REFRESH_SIGNED_URL] Refreshing signed URL for document: {}", shown_id(document_id));
  spdlog::debug("[REFRESH_SIGNED_URL] Getting valid access token...");
  auto token = services.access_token();
  // The cause goes to the log only; the caller sees Unauthorized whatever went wrong.
  if (!token) {
    spdlog::error("[REFRESH_SIGNED_URL] Failed to get access token: {}", token.error().message());
    return fail(AppError::unauthorized());
  }
  spdlog::debug("[REFRESH_SIGNED_URL] ✅ Got access token (length: {})", token.value().size());
  const std::string url =
      services.web_api(fmt::format("knowledge/documents/{}/refresh-url", percent_encode_path_segment(document_id)));
  spdlog::info("[REFRESH_SIGNED_URL] API URL: {}", url);

  HttpRequest request = unlimited_request(services);
  request.method = "POST";
  request.url = url;
  request.headers.set("Authorization", "Bearer " + token.value());
  request.headers.set("Content-Type", "application/json");
  auto answer = http_perform(request);
  // Status 0 means that no answer head arrived. A broken body with a known status goes on, so that
  // a refusal is still reported as one.
  if (!answer && answer.error().status == 0) {
    const HttpError error = without_query(answer.error());
    spdlog::error("[REFRESH_SIGNED_URL] Network error: {}", error.message);
    return fail(AppError::network("Network error: " + error.message));
  }
  const long status = answer ? answer.value().status : answer.error().status;
  spdlog::info("[REFRESH_SIGNED_URL] Response status: {}", status);
  if (status < 200 || status > 299) {
    spdlog::error("[REFRESH_SIGNED_URL] API returned error status: {}", status);
    const std::string text = refusal_text(answer);
    spdlog::error("[REFRESH_SIGNED_URL] Error response body: {}", text);
    spdlog::error("[REFRESH_SIGNED_URL] Failed ({}): {}", status, text);
    return fail(AppError::network("Failed to refresh URL: " + text));
  }
  if (!answer) {
    const HttpError error = without_query(answer.error());
    spdlog::error("[REFRESH_SIGNED_URL] Failed to read response: {}", error.message);
    return fail(AppError::network("Failed to read response: " + error.message));
  }
  const std::string& body = answer.value().body;
  spdlog::info("[REFRESH_SIGNED_URL] Response: {} bytes", body.size());
  auto parsed = parse_json_noting_repeats(body);
  if (!parsed) {
    // Without a reported position the end of the body is taken. The log line gets the place and
    // the size, not the body's content.
    const auto [line, column] = line_and_column(body, parsed.error().position.value_or(body.size()));
    spdlog::error("[REFRESH_SIGNED_URL] Failed to parse JSON at line {} column {} ({} bytes)", line, column,
                  body.size());
    return fail(AppError::internal("Invalid JSON response: " + parsed.error().to_string()));
  }
  const Json& value = parsed.value().value;
  if (!value.is_object() || !value.contains("url") || !value["url"].is_string()) {
    return fail(AppError::internal("Missing url in response"));
  }
  // Only an integer within the signed 64-bit range: a fraction, a text or a larger number is missing.
  const Json expires = value.contains("expiresAt") ? value["expiresAt"] : Json();
  // The unsigned case is compared with the signed maximum before the value is read as signed
  // below: 9223372036854775807 passes, one more counts as missing. Negative integers fit as they
  // are.
  const bool integer =
      expires.is_number_integer() &&
      (!expires.is_number_unsigned() ||
       expires.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!integer) return fail(AppError::internal("Missing expiresAt in response"));
  RefreshSignedUrlResponse reply;
  reply.url = value["url"].get<std::string>();
  reply.expires_at = value["expiresAt"].get<std::int64_t>();
  spdlog::info("[REFRESH_SIGNED_URL] ✅ Signed URL refreshed successfully");
  return reply;
}

// ---------------------------------------------------------------------------------------------------
// Downloads

namespace {

// Where the link's body goes while it arrives: a partial file in the download folder, created with the
// first bytes, and the first failure of the file work (which stops the transfer).
struct DownloadSink {
  // Where the partial file is created for. The finished file may get another name, since
  // commit_as_new_file numbers it when this one is taken.
  std::filesystem::path target;
  std::optional<PartFile> file;
  // Set by open or take. The download checks it before the HTTP result, because a file error is
  // what stopped the transfer.
  std::optional<std::error_code> failure;

  // May be called again and again: the first success creates the file and later calls only confirm
  // it. take calls it for each piece, and the download calls it once more at the end.
  bool open() {
    if (file) return true;
    auto created = PartFile::create(target);
    if (!created) {
      failure = created.error();
      return false;
    }
    file.emplace(std::move(created).value());
    return true;
  }
  // The result is the body callback's answer: false stops the transfer, with the reason in
  // failure.
  bool take(std::string_view bytes) {
    if (!open()) return false;
    if (auto written = file->write(bytes); !written) {
      failure = written.error();
      return false;
    }
    return true;
  }
};

} // namespace

// Works with two requests. The first asks the web platform, with the token, for a JSON answer
// holding a link and perhaps a file name; the second fetches the link itself, without the token,
// into a DownloadSink. Only after the second has ended with a complete 2xx answer does the file
// get its final name.
AppResult<std::filesystem::path> download_knowledge_file(const KnowledgeFileServices& services,
                                                         std::string_view document_id) {
  const std::string shown = shown_id(document_id);
  spdlog::info("[DOWNLOAD_FILE] Starting download for document: {}", shown);
  auto token = services.access_token();
  if (!token) {
    spdlog::error("[DOWNLOAD_FILE] Failed to get access token: {}", token.error().message());
    return fail(AppError::unauthorized());
  }
  const std::string url =
      services.web_api(fmt::format("knowledge/documents/{}/download", percent_encode_path_segment(document_id)));

  HttpRequest request;
  request.url = url;
  request.connect_timeout = services.download_connect_timeout;
  request.timeout = services.download_timeout;
  request.ca_file = services.ca_file;
  request.headers.set("Authorization", "Bearer " + token.value());
  auto answer = http_perform(request);
  if (!answer && answer.error().status == 0) {
    const HttpError error = without_query(answer.error());
    spdlog::error("[DOWNLOAD_FILE] Network error requesting URL: {}", error.message);
    return fail(AppError::network("Network error: " + error.message));
  }
  const long status = answer ? answer.value().status : answer.error().status;
  if (status < 200 || status > 299) {
    const std::string text = refusal_text(answer);
    spdlog::error("[DOWNLOAD_FILE] API error ({}): {}", status, text);
    return fail(AppError::network("Download failed: " + text));
  }
  // A body that broke off is reported as invalid JSON here, where refresh_signed_url has a Network
  // error for it.
  if (!answer) {
    const HttpError error = without_query(answer.error());
    spdlog::error("[DOWNLOAD_FILE] Invalid JSON: {}", error.message);
    return fail(AppError::internal("Invalid JSON response: " + error.message));
  }
  auto parsed = parse_json_noting_repeats(answer.value().body);
  if (!parsed) {
    spdlog::error("[DOWNLOAD_FILE] Invalid JSON: {}", parsed.error().to_string());
    return fail(AppError::internal("Invalid JSON response: " + parsed.error().to_string()));
  }
  const Json& value = parsed.value().value;
  if (!value.is_object() || !value.contains("url") || !value["url"].is_string()) {
    return fail(AppError::internal("Missing url in response"));
  }
  const std::string link = value["url"].get<std::string>();
  // The name is optional: a missing one, or one that is not a string, becomes "document" and does
  // not fail the download.
  const std::string suggested = value.contains("filename") && value["filename"].is_string()
                                    ? value["filename"].get<std::string>()
                                    : std::string("document");

  // The link carries its own access grant: it must be a web address, and it never gets the token.
  const auto parsed_link = WebUrl::parse(link);
  if (!parsed_link || (parsed_link->scheme() != "http" && parsed_link->scheme() != "https")) {
    spdlog::error("[DOWNLOAD_FILE] Network error fetching file: not an http or https link");
    return fail(AppError::network("Failed to fetch file: not an http or https link"));
  }
  // The folder comes first, so that the body can stream into a partial file there instead of being
  // held whole in memory.
  const std::filesystem::path folder = TRY(downloads_dir(services.paths()));
  // The suggested name comes from the answer and may hold path separators. safe_file_name turns
  // them into dashes, so the joined path stays inside the folder: "../a.pdf" becomes "a.pdf" and
  // "/etc/x" becomes "etc-x".
  const std::string name = safe_file_name(suggested);
  DownloadSink sink{folder / name, std::nullopt, std::nullopt};

  HttpRequest fetch;
  fetch.url = link;
  fetch.connect_timeout = services.download_connect_timeout;
  fetch.timeout = services.download_timeout;
  fetch.ca_file = services.ca_file;
  fetch.on_body = [&sink](std::string_view bytes) { return sink.take(bytes); };
  auto fetched = http_perform(fetch);
  // Checked before the HTTP result: when the disk fails, the transfer ends because take returned
  // false, and a network message would hide the real cause.
  if (sink.failure) {
    const std::string text = os_error_text(*sink.failure);
    spdlog::error("[DOWNLOAD_FILE] Write failed: {}", text);
    return fail(AppError::internal("Could not save file: " + text));
  }
  if (!fetched && fetched.error().status == 0) {
    const HttpError error = without_query(fetched.error());
    spdlog::error("[DOWNLOAD_FILE] Network error fetching file: {}", error.message);
    return fail(AppError::network("Failed to fetch file: " + error.message));
  }
  const long link_status = fetched ? fetched.value().status : fetched.error().status;
  if (link_status < 200 || link_status > 299) {
    // Only a 2xx answer is the file: the body of any other answer never lands on the disk.
    const std::string text = status_error(HttpResponse{link_status, {}, {}, false}, link).message;
    spdlog::error("[DOWNLOAD_FILE] Storage returned an error: {}", text);
    return fail(AppError::network("Storage error: " + text));
  }
  if (!fetched) {
    const HttpError error = without_query(fetched.error());
    spdlog::error("[DOWNLOAD_FILE] Failed to read bytes: {}", error.message);
    return fail(AppError::network("Failed to read file: " + error.message));
  }
  // An empty file brings no bytes: its partial file is made here.
  if (!sink.open()) {
    const std::string text = os_error_text(*sink.failure);
    spdlog::error("[DOWNLOAD_FILE] Write failed: {}", text);
    return fail(AppError::internal("Could not save file: " + text));
  }
  const std::uint64_t size = sink.file->size();
  // The returned path is the one to show or open, since it can carry a number that name does not
  // have.
  auto saved = commit_as_new_file(*sink.file, folder, name);
  if (!saved) {
    spdlog::error("[DOWNLOAD_FILE] Write failed: {}", saved.error().message);
    return fail(AppError::internal("Could not save file: " + saved.error().message));
  }
  spdlog::info("[DOWNLOAD_FILE] ✅ Saved {} bytes for document {}", size, shown);
  return std::move(saved).value();
}

// ---------------------------------------------------------------------------------------------------
// Saved files

AppResult<std::filesystem::path> downloads_dir(const PathServices& paths) {
  // A configured download folder wins over "Downloads" in the home folder. With neither there is
  // no fallback, and the command fails.
  std::filesystem::path folder;
  if (paths.download_dir) {
    folder = *paths.download_dir;
  } else if (paths.home) {
    folder = *paths.home / "Downloads";
  } else {
    spdlog::error("[SAVE_DOWNLOAD] Cannot resolve Downloads folder: {}", "no home folder");
    return fail(AppError::internal("Downloads folder is not available"));
  }
  std::error_code error;
  // Metadata that can be read means the folder is there: it is taken as it is.
  if (std::filesystem::exists(std::filesystem::status(folder, error))) return folder;
  // Also makes missing parent folders. The call resets error, so a "not found" left by the status
  // query above does not count as a failure.
  std::filesystem::create_directories(folder, error);
  if (error) {
    spdlog::error("[SAVE_DOWNLOAD] Cannot create Downloads folder: {}", os_error_text(error));
    return fail(AppError::internal("Cannot create Downloads folder: " + os_error_text(error)));
  }
  return folder;
}

// Works on whole characters in a fixed order: drop, replace, trim both ends, cut to 120, trim the
// end again. The result is never empty and holds no path separator.
std::string safe_file_name(std::string_view name) {
  const std::string text = decode_utf8_lossy(name);
  std::u32string chars;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_char(text, at);
    at += c.length;
    // A control, or a character that hides itself or turns the text around it: "Rechnung\u202efdp.sh"
    // would show as "Rechnunghs.pdf".
    if (is_control(c.code_point) || is_hidden_character(c.code_point)) continue;
    // Slash, backslash and colon separate paths or drives on common systems, so each becomes a
    // dash and the words around it stay apart.
    chars.push_back(c.code_point == '/' || c.code_point == ':' || c.code_point == '\\' ? U'-' : c.code_point);
  }
  const auto trim_end = [&chars] {
    while (!chars.empty() && (is_white_space(chars.back()) || chars.back() == U'.')) chars.pop_back();
  };
  std::size_t start = 0;
  // Leading dots would make a hidden file, and a leading dash can be read as an option by
  // command-line tools. Dashes at the end are kept.
  while (start < chars.size() && (is_white_space(chars[start]) || chars[start] == U'.' || chars[start] == U'-')) {
    ++start;
  }
  chars.erase(0, start);
  trim_end();
  // Counts characters, not bytes: 120 characters can take up to 480 bytes, so numbered_name still
  // has to hold the byte limit. The cut can leave a blank or dot at the end, hence the second
  // trim.
  if (chars.size() > 120) chars.resize(120);
  trim_end();
  // Reached when nothing usable is left: "../" turns into "..-", and all three characters are
  // stripped.
  if (chars.empty()) return "document";
  std::string out;
  for (const char32_t c : chars) append_utf8(out, c);
  return out;
}

Result<std::filesystem::path, SaveError> save_new_file(const std::filesystem::path& folder, std::string_view name,
                                                       std::string_view bytes) {
  const NameParts parts = split_name(name);
  // n = 1 is the name itself; a taken name goes on with 2 to 999.
  for (int n = 1; n <= kLastNumber; ++n) {
    const std::filesystem::path path = folder / numbered_name(parts, n);
    auto written = write_new(path, bytes);
    if (written) return path;
    // Only a taken name leads to the next number. Any other error, such as a full disk or a
    // missing permission, would meet the next name as well and is returned at once.
    if (written.error().code != std::errc::file_exists) return fail(written.error());
  }
  return fail(every_name_taken());
}

// The counterpart of save_new_file for content already written to a partial file: each try only
// gives that file a name. The same PartFile is tried again after a taken name, so commit_as_new
// must leave it usable in that case.
Result<std::filesystem::path, SaveError> commit_as_new_file(PartFile& file, const std::filesystem::path& folder,
                                                            std::string_view name) {
  const NameParts parts = split_name(name);
  for (int n = 1; n <= kLastNumber; ++n) {
    const std::filesystem::path path = folder / numbered_name(parts, n);
    auto committed = file.commit_as_new(path);
    if (committed) return path;
    if (committed.error() != std::errc::file_exists) {
      return fail(SaveError{committed.error(), os_error_text(committed.error())});
    }
  }
  return fail(every_name_taken());
}

AppResult<std::filesystem::path> save_pdf_into(const std::filesystem::path& folder, std::string_view name,
                                               std::string_view bytes) {
  if (bytes.empty()) return fail(AppError::validation("The PDF is empty"));
  if (bytes.size() > kMaxSavedPdfBytes) {
    return fail(AppError::validation(fmt::format("The PDF is larger than {} MB", kMaxSavedPdfBytes / 1'048'576)));
  }
  std::string_view stem = name;
  // Removes an ending in any letter case, so "Plan.PDF" is saved as "Plan.pdf" and not
  // "Plan.PDF.pdf".
  if (stem.size() >= 4 && to_lower_ascii(stem.substr(stem.size() - 4)) == ".pdf") stem.remove_suffix(4);
  // The ending is added after the cleaning, so the cut to 120 characters cannot remove it. An
  // empty name becomes "document.pdf".
  const std::string file_name = safe_file_name(stem) + ".pdf";
  auto saved = save_new_file(folder, file_name, bytes);
  if (!saved) {
    spdlog::error("[SAVE_DOWNLOAD] Write failed: {}", saved.error().message);
    return fail(AppError::internal("Could not save file: " + saved.error().message));
  }
  return std::move(saved).value();
}

// The header is held to visible ASCII, so other characters have to arrive percent-encoded:
// "%C3%A9" is decoded to "é". A "+" stays a plus sign. The decoded name can still hold a slash or
// a control character; save_pdf_into cleans it.
AppResult<std::string> file_name_from_headers(const HttpHeaders& headers) {
  const auto value = visible_ascii(headers.get("x-file-name"));
  if (!value) return fail(AppError::validation("The file name is missing"));
  std::string decoded;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const std::string& text = *value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hexadecimal digits after it is kept as it stands, so "100%" and "%zz" pass
    // unchanged. The bounds test comes first and guards both reads.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // The first digit counts sixteen times: "%2F" gives 2 * 16 + 15 = 47, which is "/".
      decoded.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  // Checked after decoding, because the escapes can form any bytes: "%FF" alone is no valid UTF-8.
  if (!is_valid_utf8(decoded)) return fail(AppError::validation("The file name is not readable"));
  return decoded;
}

// A null body means that the PDF did not come as raw bytes; an empty one is refused later by
// save_pdf_into. Name and folder are settled before anything is written, so a bad header leaves no
// file behind.
AppResult<std::filesystem::path> knowledge_save_download(const KnowledgeFileServices& services,
                                                         const std::string* raw_body, const HttpHeaders& headers) {
  if (raw_body == nullptr) return fail(AppError::validation("Expected the PDF as raw bytes"));
  const std::string name = TRY(file_name_from_headers(headers));
  const std::filesystem::path folder = TRY(downloads_dir(services.paths()));
  auto saved = TRY(save_pdf_into(folder, name, *raw_body));
  spdlog::info("[SAVE_DOWNLOAD] ✅ Saved a PDF of {} bytes", raw_body->size());
  return saved;
}

std::string path_text(const std::filesystem::path& path) {
  // A path on Linux is a row of bytes that need not be UTF-8. The text is meant for showing, and
  // for such a path it may no longer name the same file.
  return decode_utf8_lossy(path.native());
}

} // namespace corvella::knowledge
