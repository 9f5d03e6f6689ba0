/*
 * Takes a PDF by reference, has a remote service parse it and holds the resulting form in the plan
 * cache. parse_pdf runs the steps in a fixed order: obtain the bytes, check the grant against
 * their digest, check type and size, fetch a ticket with the access token, upload with the
 * ticket's own token, interpret the answer, store the spec. Local refusals and broken exchanges
 * come back as an AppError. A refusal or failure code from the services is instead a successful
 * result whose JSON describes it. The remaining functions read those answers or build these
 * values.
 */
#include "forms/cloud_parse.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "chat_files/dropped_paths.hpp"
#include "http/http.hpp"
#include "http/url.hpp"
#include "util/text.hpp"

namespace corvella::forms {

namespace {

constexpr std::string_view kStoredPdfPrefix = "msg:";
constexpr std::string_view kPdfMagic = "%PDF-";
constexpr std::string_view kFileNotApprovedText = "file_not_approved";

// The PDF in hand: its display name, the bytes to send (at most the size limit and one byte more),
// the full length and the digest of the full content.
struct PdfInHand {
  std::string name;
  std::string bytes;
  std::uint64_t length = 0;
  std::string digest;
};

// A reference starting with "msg:" is fetched as stored bytes, any other is resolved to a path and
// read from disk. Each failure gives none, so the caller reports the same refusal whichever step
// failed.
std::optional<PdfInHand> obtain(const ParseRequest& request, const ParseSources& sources) {
  if (std::string_view(request.ref_id).starts_with(kStoredPdfPrefix)) {
    auto stored = sources.fetch(request.ref_id, request.session_id);
    if (!stored) return std::nullopt;
    // Length and digest are taken while `stored->bytes` is still filled; the move on the next line
    // empties it.
    PdfInHand pdf{std::move(stored->name), {}, stored->bytes.size(), hash_bytes(stored->bytes)};
    pdf.bytes = std::move(stored->bytes);
    return pdf;
  }
  const auto path = sources.refs->resolve(request.ref_id, request.session_id);
  if (!path) return std::nullopt;
  // Bounded so that a huge file is not held in memory. A shortened head is never uploaded, because
  // parse_pdf refuses by the full length.
  auto read = chat_files::read_bounded(*path, kPdfSizeLimit + 1);
  if (!read) return std::nullopt;
  const auto name = chat_files::last_component(*path);
  return PdfInHand{name ? chat_files::name_of(*name) : std::string(), std::move(read->head), read->length,
                   std::move(read->digest)};
}

// Accepts 1 to 40 characters of a-z, 0-9 and underscore: "too_large" passes, "Too large" does not.
// Prose in an error body thus does not end up as an error code.
bool is_failure_code(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 40) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Whether the ticket's upload address may be used: https, or http to 127.0.0.1 when allowed.
bool acceptable_upload_url(std::string_view text, bool allow_loopback_http) {
  const auto url = WebUrl::parse(text);
  // An address carrying user info is refused even over https.
  if (!url || url->has_user_info()) return false;
  if (url->scheme() == "https") return true;
  return allow_loopback_http && url->scheme() == "http" && url->host() == "127.0.0.1";
}

// Shared by the ticket and the upload request. Both carry a bearer token, so redirects stay off
// and the token goes only to the address given here.
HttpRequest request_base(std::string url) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.connect_timeout = kParseConnectTimeout;
  request.timeout = kParseRequestTimeout;
  request.follow_redirects = false;
  return request;
}

} // namespace

Result<TicketResponse, JsonError> TicketResponse::read_text(std::string_view text) {
  const auto parsed = TRY(parse_json_noting_repeats(text));
  // json_fields must supply an array form, as it is dereferenced here: a ticket may come as an
  // object or as an array.
  static constexpr auto description = json_fields();
  const auto reader = TRY(RecordReader::object_or_array(parsed.value, description.name, record::keys<TicketResponse>(),
                                                        description.wording, *description.array_form))
                          .noting_repeats(parsed.repeats, "");
  return record::read_fields<TicketResponse>(reader);
}

std::optional<std::pair<std::string, std::optional<std::uint64_t>>> failure_code(std::string_view body) {
  const auto parsed = parse_json(body);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const Json& value = parsed.value();
  // "error" is looked at only when "code" is absent. A body with "code": 5 and "error": "busy"
  // therefore gives none.
  const auto code = value.contains("code") ? value.find("code") : value.find("error");
  if (code == value.end() || !is_failure_code(*code)) return std::nullopt;
  std::optional<std::uint64_t> max_bytes;
  const auto limit = value.find("max_bytes");
  if (limit != value.end() && limit->is_number_unsigned()) max_bytes = limit->get<std::uint64_t>();
  // Covers a non-negative limit held as a signed integer. A negative, fractional or textual limit
  // is ignored and the code is still returned.
  if (limit != value.end() && limit->is_number_integer() && !limit->is_number_unsigned() &&
      limit->get<std::int64_t>() >= 0)
    max_bytes = static_cast<std::uint64_t>(limit->get<std::int64_t>());
  return std::pair{code->get<std::string>(), max_bytes};
}

OrderedJson failure_value(std::string_view code, std::optional<std::uint64_t> max_bytes, std::string_view label) {
  // Built on the fly: keys in ascending order.
  OrderedJson out = OrderedJson::object();
  out["error_code"] = code;
  out["file"] = label;
  // The key is left out, not written as null, when the service named no limit.
  if (max_bytes) out["max_bytes"] = *max_bytes;
  out["ok"] = false;
  return out;
}

std::string file_label(std::string_view display_name) {
  // Trimming only decides whether the name is blank; a name with outer spaces is returned with
  // them.
  if (trim_unicode(display_name).empty()) return "(unnamed)";
  return std::string(display_name);
}

std::string form_urlencoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Works byte by byte on the UTF-8 text, so "ü 1.pdf" becomes "%C3%BC+1.pdf". The unsigned type
    // matters: a negative char would be formatted with a minus sign.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

// The status picks the reading: 200 must hold a usable form, 422 is a refusal whatever its body
// looks like, and the rest is a failure with a code. Only an unusable 200 gives the error side of
// the Result.
Result<ParseOutcome, std::string> interpret_parse_response(std::uint16_t status, std::string_view body) {
  if (status == 200) {
    const auto parsed = parse_json(body);
    if (!parsed)
      return fail(fmt::format("the parse service returned a 200 that is not JSON: {}", parsed.error().message));
    const Json& value = parsed.value();
    const auto spec = value.is_object() ? value.find("spec") : value.end();
    if (spec == value.end() || spec->is_null())
      return fail(std::string("the parse service returned a 200 with no spec in it"));
    const auto pages = spec->is_object() ? spec->find("pages") : spec->end();
    // parse_pdf counts and stores the pages without checking again, so a non-empty array must be
    // assured here.
    if (pages == spec->end() || !pages->is_array() || pages->empty())
      return fail(std::string("the parse service returned a form with no pages"));
    return ParseOutcome{ParseOutcome::Parsed{*spec}};
  }
  if (status == 422) {
    const auto parsed = parse_json(body);
    // A body that is not JSON becomes null, so both texts below fall back to their defaults
    // instead of failing.
    const Json value = parsed ? parsed.value() : Json(nullptr);
    const Json* refusal = nullptr;
    if (value.is_object() && value.contains("refusal")) refusal = &value["refusal"];
    // Each key falls back on its own: a refusal with a "code" but no "message" keeps its code and
    // gets the default sentence.
    auto text_of = [&](std::string_view key, std::string fallback) {
      if (refusal && refusal->is_object()) {
        const auto found = refusal->find(key);
        if (found != refusal->end() && found->is_string()) return found->get<std::string>();
      }
      return fallback;
    };
    return ParseOutcome{
        ParseOutcome::Refused{text_of("code", "unknown"), text_of("message", "this PDF cannot be read as a form")}};
  }
  // Reached by every status other than 200 and 422, other 2xx included: a 204 with an empty body
  // ends as service_unavailable.
  if (auto failure = failure_code(body)) {
    return ParseOutcome{ParseOutcome::Failed{std::move(failure->first), failure->second}};
  }
  spdlog::warn("[FORMS] HTTP {} with no code in the body; reporting as unavailable", status);
  return ParseOutcome{ParseOutcome::Failed{"service_unavailable", std::nullopt}};
}

AppResult<OrderedJson> parse_pdf(const ParseRequest& request, const ParseSources& sources) {
  auto pdf = obtain(request, sources);
  if (!pdf) return fail(AppError::config(std::string(kFileNotApprovedText)));

  // The grant is checked against the digest obtained together with the bytes, before anything
  // leaves this machine, and not against the reference alone.
  if (const auto refusal =
          sources.grants->authorise_digest(request.grant_id, request.session_id, request.ref_id, pdf->digest))
    return fail(AppError::config(std::string(*refusal)));

  // The marker must stand at the very first byte. This test precedes the size test, so a large
  // file of another type is reported as not_a_pdf.
  if (pdf->length < kPdfMagic.size() || !std::string_view(pdf->bytes).starts_with(kPdfMagic))
    return fail(AppError::config("not_a_pdf"));
  // A file of exactly the limit passes. The message counts 1048576 bytes as one MB, so 26214400
  // bytes read as "25.0 MB".
  if (pdf->length > kPdfSizeLimit) {
    return fail(AppError::config(fmt::format("that PDF is {:.1f} MB; the parse service accepts up to {} MB",
                                             static_cast<double>(pdf->length) / 1048576.0, kPdfSizeLimit / 1048576)));
  }
  const std::string label = file_label(pdf->name);
  // Escaped for the log lines only; the lookups above used the reference as it came.
  const std::string ref = escaped_text(request.ref_id);
  spdlog::info("[FORMS] parsing {} ({} bytes) remotely", ref, pdf->length);

  // Asked for after the local checks, so a file refused by them costs no token and no request.
  const std::string access_token = TRY(sources.access_token());

  // The ticket.
  HttpRequest ticket_request = request_base(sources.web_api("forms/parse-ticket"));
  ticket_request.headers.set("Authorization", "Bearer " + access_token);
  ticket_request.headers.set("Content-Type", "application/json");
  OrderedJson ticket_body = OrderedJson::object();
  ticket_body["file_name"] = label;
  ticket_body["size_bytes"] = pdf->length;
  ticket_request.body = to_json_text(ticket_body);
  auto ticket_answer = http_perform(ticket_request);
  // No answer at all is an AppError, whereas an answer other than 200 becomes a failure value
  // below.
  if (!ticket_answer) {
    return fail(AppError::config(fmt::format("the import service is unreachable: {}", ticket_answer.error().message)));
  }
  const HttpResponse& ticket_response = ticket_answer.value();
  if (ticket_response.status != 200) {
    auto failure = failure_code(ticket_response.body);
    if (!failure) {
      spdlog::warn("[FORMS] ticket HTTP {} with no code; reporting as unavailable", ticket_response.status);
      failure.emplace("service_unavailable", std::nullopt);
    }
    spdlog::info("[FORMS] {} not authorised by the ticket route: {}", ref, failure->first);
    return failure_value(failure->first, failure->second, label);
  }
  auto ticket = TicketResponse::read_text(ticket_response.body);
  if (!ticket) {
    return fail(AppError::config(
        fmt::format("the import service returned a ticket we cannot read: {}", ticket.error().message)));
  }
  spdlog::info("[FORMS] ticket obtained for {}; uploading", ref);

  // The upload, with the ticket's token only.
  if (!acceptable_upload_url(ticket.value().upload_url, sources.allow_loopback_http)) {
    // Returns before the upload request is built, so neither the PDF nor the ticket's token goes
    // to an address that failed the check.
    return fail(AppError::config("the parse service is unreachable: the upload address is not a secure https address"));
  }
  HttpRequest upload = request_base(ticket.value().upload_url);
  upload.headers.set("Authorization", "Bearer " + ticket.value().token);
  upload.headers.set("content-type", "application/pdf");
  // Encoded because the label may hold non-ASCII characters, which a header value should not carry
  // raw. The ticket body above sent the same label as plain JSON text.
  upload.headers.set("x-file-name", form_urlencoded(label));
  // `pdf->bytes` is not to be used after this move; the label and the length were read before.
  upload.body = std::move(pdf->bytes);
  upload.body_limit = kParseAnswerLimit;
  auto upload_answer = http_perform(upload);
  if (!upload_answer) {
    const HttpError& error = upload_answer.error();
    // A status other than 0 means the head of the answer had arrived, so the service was reached
    // and only its body could not be read. The same holds for a body over the limit.
    if (error.kind == HttpErrorKind::TooLarge || error.status != 0)
      return fail(AppError::config(fmt::format("could not read the parse response: {}", error.message)));
    return fail(AppError::config(fmt::format("the parse service is unreachable: {}", error.message)));
  }
  const HttpResponse& answer = upload_answer.value();
  auto outcome = interpret_parse_response(static_cast<std::uint16_t>(answer.status), answer.body);
  if (!outcome) return fail(AppError::config(outcome.error()));

  if (auto* refused = std::get_if<ParseOutcome::Refused>(&outcome.value().state)) {
    spdlog::info("[FORMS] {} refused by the parser: {}", ref, escaped_text(refused->code));
    OrderedJson out = OrderedJson::object();
    out["file"] = label;
    OrderedJson refusal = OrderedJson::object();
    refusal["code"] = refused->code;
    refusal["message"] = refused->message;
    out["refused"] = std::move(refusal);
    return out;
  }
  if (auto* failed = std::get_if<ParseOutcome::Failed>(&outcome.value().state)) {
    spdlog::info("[FORMS] {} failed: {}", ref, escaped_text(failed->code));
    return failure_value(failed->code, failed->max_bytes, label);
  }
  auto& parsed = std::get<ParseOutcome::Parsed>(outcome.value().state);
  // Counted before the spec is moved into the cache on the next line.
  const std::size_t pages = parsed.spec["pages"].size();
  const std::string plan_id = sources.plans->store(std::move(parsed.spec));
  spdlog::info("[FORMS] {} parsed into {} page(s), held as {}", ref, pages, plan_id);
  // Keys are added in ascending order, like those of failure_value.
  OrderedJson out = OrderedJson::object();
  out["file"] = label;
  out["pages"] = pages;
  out["plan_id"] = plan_id;
  return out;
}

} // namespace corvella::forms
