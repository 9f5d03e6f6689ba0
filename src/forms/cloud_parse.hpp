#pragma once

// The cloud parse of one form PDF: after the consent check the web platform hands out an upload ticket,
// the PDF is uploaded to the parse service the ticket names (with the ticket's own bearer token, never
// the person's), and a parsed form is held in the plan cache under a new plan id. A refusal by the
// parser and a failure code of the services come back inside the result; problems on this side (no
// usable file, no consent, not a PDF, too large, network or protocol faults) are Config errors.
//
//   auto result = parse_pdf({"fr_1a2b", session_id, grant_id}, program_parse_sources());
//   // {"file","pages","plan_id"} | {"file","refused":{"code","message"}} |
//   {"error_code","file","max_bytes"?,"ok":false}
//
// The ticket's upload address must be https (plain http only to 127.0.0.1 in a development build); no
// redirect is followed, and no error text or log line holds its query.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "errors/app_error.hpp"
#include "forms/consent.hpp"
#include "forms/pdf_inspection.hpp"
#include "forms/plan_cache.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::forms {

inline constexpr std::chrono::seconds kParseConnectTimeout{15};
inline constexpr std::chrono::seconds kParseRequestTimeout{65};
// The most of a parse answer held: a parsed form carries every page background as base64 text.
inline constexpr std::size_t kParseAnswerLimit = 64 * 1024 * 1024;

// The ticket answer: the address to upload to and the bearer token for that upload. Read from an
// object or the array [upload_url, token]; a key given twice is refused.
struct TicketResponse {
  std::string upload_url;
  std::string token;

  static constexpr auto json_fields() {
    using R = TicketResponse;
    return record::describe<R>("struct TicketResponse", Wording::Serde, record::required("upload_url", &R::upload_url),
                               record::required("token", &R::token))
        .or_array(Arity::Exact);
  }
  static Result<TicketResponse, JsonError> read_text(std::string_view text);
};

struct ParseOutcome {
  struct Parsed {
    Json spec;
  };
  struct Refused {
    std::string code;
    std::string message;
  };
  struct Failed {
    std::string code;
    std::optional<std::uint64_t> max_bytes;
  };
  std::variant<Parsed, Refused, Failed> state;
};

// The parse service's answer to the upload, by status: 200 parsed (or an error text when it is not
// JSON, has no spec or a spec without pages), 422 refused (never an error), anything else failed.
Result<ParseOutcome, std::string> interpret_parse_response(std::uint16_t status, std::string_view body);

// The failure code of a body: "code" (or "error" only when "code" is absent), 1 to 40 characters of
// a-z, 0-9 and "_"; "max_bytes" when it is a non-negative integer.
std::optional<std::pair<std::string, std::optional<std::uint64_t>>> failure_code(std::string_view body);

// {"error_code", "file", "max_bytes" (only when given), "ok": false}.
OrderedJson failure_value(std::string_view code, std::optional<std::uint64_t> max_bytes, std::string_view label);

// The display name, or "(unnamed)" when it is empty or white space only.
std::string file_label(std::string_view display_name);

// application/x-www-form-urlencoded: ASCII letters, digits, "*", "-", ".", "_" kept, space as "+",
// every other byte as "%XX".
std::string form_urlencoded(std::string_view text);

struct ParseRequest {
  std::string ref_id;
  std::string session_id;
  std::string grant_id;
};

// What a parse uses of the rest of the program.
struct ParseSources {
  chat_files::FileRefTable* refs = nullptr;
  StoredPdfFetch fetch;
  GrantTable* grants = nullptr;
  PlanCache* plans = nullptr;
  // The person's access token, renewed when close to expiry; its error ends the parse unchanged.
  std::function<AppResult<std::string>()> access_token;
  // The web platform's API address of a path ("forms/parse-ticket").
  std::function<std::string(std::string_view path)> web_api;
  // Plain http upload addresses on 127.0.0.1 are accepted (development builds only).
  bool allow_loopback_http = false;
};

// forms_parse_pdf.
AppResult<OrderedJson> parse_pdf(const ParseRequest& request, const ParseSources& sources);

} // namespace corvella::forms
