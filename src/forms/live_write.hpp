#pragma once

// The live road of an approved form import. When the active practice connection declares the write
// mode "live", the application writes the form itself instead of the connector: before the person is
// asked, the held plan is decided with the person's answers and rendered as a change block (Held);
// after the approval, live_write checks that the practice server is idle, takes the one-at-a-time
// import slot, confirms the practice and reads its baseline, claims the plan (one send per plan),
// sends the block, reads back what this client wrote and judges it. live_report turns the verdict into
// the record the model, the log and the audit receive, and says whether repeating it is safe.
//
// The practice written to is the one on the approval card: Held keeps it, and a live write whose
// active connection names another practice refuses before anything is sent.
//
//   auto prepared = prepare_if_declared(services, "vireon_forms_import", input);   // none, Held or a code
//   Verdict verdict = live_write(services, std::move(held), inputs);
//   LiveReport report = named(live_report(verdict), held.kuerzel, held.title);

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connections/launch_settings.hpp"
#include "connections/server_status.hpp"
#include "engine/write_proposal.hpp"
#include "errors/app_error.hpp"
#include "forms/change_send.hpp"
#include "forms/change_verify.hpp"
#include "forms/import_slot.hpp"
#include "forms/plan_cache.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "vireon_change/change_block.hpp"

namespace corvella::forms {

inline constexpr std::string_view kFormsImportOperation = "vireon_forms_import";
inline constexpr std::string_view kLiveWriteMode = "live";

namespace live_code {
inline constexpr std::string_view kNoIdentity = "live_no_identity";
inline constexpr std::string_view kPlanExpired = "live_plan_expired";
inline constexpr std::string_view kSpecUnreadable = "live_spec_unreadable";
inline constexpr std::string_view kSpecInvalid = "live_spec_invalid";
inline constexpr std::string_view kNoTarget = "live_no_target";
// The active connection could not be read, so whether it is live is unknown: nothing is sent either way.
inline constexpr std::string_view kConnectionUnreadable = "live_connection_unreadable";
inline constexpr std::string_view kServerUpdating = "live_server_updating";
inline constexpr std::string_view kServerError = "live_server_error";
inline constexpr std::string_view kServerNotFound = "live_server_not_found";
inline constexpr std::string_view kServerAuthRejected = "live_server_auth_rejected";
inline constexpr std::string_view kServerUnreachable = "live_server_unreachable";
inline constexpr std::string_view kServerHttpsOnly = "live_server_https_only";
inline constexpr std::string_view kServerStatusUnconfirmed = "live_server_status_unconfirmed";
inline constexpr std::string_view kImportInFlight = "live_import_in_flight";
inline constexpr std::string_view kPlanAlreadySent = kLivePlanAlreadySent;
} // namespace live_code

// What the live road reads and where it sends; the program's are those of program_default(), tests
// point them at their own cache, slot, fake practice server and database.
struct LiveServices {
  PlanCache* plans = nullptr;
  ImportSlot* slot = nullptr;
  // The practice server's port, key and status limit.
  connections::PracticeServerAccess server;
  std::chrono::milliseconds send_limit = kSendLimit;
  // The port of the test for a server that answers over HTTPS only, and its connection limit.
  std::uint16_t https_port = 8443;
  std::chrono::milliseconds https_limit{6'000};
  VerifyLimits verify;
  // The active connection's inputs (none without one).
  std::function<AppResult<std::optional<connections::SidecarEnvInputs>>()> env_inputs;
  // The active practice as a write names it.
  std::function<std::optional<engine::WriteTarget>()> active_target;
  std::string client_version;
  // Milliseconds since the Unix epoch.
  std::function<std::int64_t()> now_ms;

  static LiveServices program_default();
};

// A prepared live import: everything the send needs, made before the person is asked.
struct Held {
  std::string plan_id;
  ::vireon::change::Rendered rendered;
  ::vireon::change::Actor actor;
  // One entry per (class, kind) of the block, in order of first appearance: the card's planned changes.
  std::vector<engine::PlannedChange> summary;
  std::string kuerzel;
  std::string title;
  std::uint64_t prefills_approved = 0;
  std::uint64_t prefills_not_approved = 0;
  // The practice the approval card shows; the only one this import may reach.
  std::optional<engine::WriteTarget> target;
};

// None: the connector writes (another operation, no active connection, or a write mode other than
// exactly "live"). Else the Held, or a refusal code (live_no_identity without a user Kürzel, prepare's
// codes). The Held names the active practice; the approval replaces it by the one its card shows.
std::optional<Result<Held, LiveCode>> prepare_if_declared(const LiveServices& services, std::string_view operation,
                                                          const Json& input);

// The held plan "plan_id" decided with "answers" (an array that does not read counts as none) and
// rendered for the actor. Codes: live_plan_expired, live_spec_unreadable, the decision's codes,
// live_no_identity, live_spec_invalid.
Result<Held, LiveCode> prepare(PlanCache& plans, const Json& input, std::string_view client_version,
                               std::string_view user_kuerzel, std::int64_t now_ms);

// The acting user: the trimmed Kürzel, the composed client id and the instant in local time
// ("%Y-%m-%d %H:%M:%S %z", whole seconds; an instant outside the calendar becomes the epoch).
Result<::vireon::change::Actor, LiveCode> actor_for(std::string_view client_version, std::string_view user_kuerzel,
                                                    std::int64_t now_ms);

std::vector<engine::PlannedChange> summarise(const ::vireon::change::Rendered& rendered);

// The rows the block should leave in `change`: every insert as created; an update as updated when its
// new state says more than its "ident" (a new state that is no JSON object counts too).
Counts expected_rows(const ::vireon::change::Rendered& rendered);

// A refusal before the send, or the verdict of the read-back.
using Verdict = std::variant<LiveCode, Outcome>;

// The guarded send of a prepared import into the held practice. Blocking; it runs to its end (each
// step is bounded by its own limit) and frees the import slot on every path out.
Verdict live_write(const LiveServices& services, Held held, const connections::SidecarEnvInputs& inputs);

struct LiveReport {
  std::string_view outcome;
  bool imported = false;
  bool safe_to_retry = false;
  std::optional<std::int64_t> ident;
  std::optional<std::uint16_t> status;
  std::optional<std::vector<std::int64_t>> idents;
  std::optional<std::vector<CountMismatch>> mismatches;
  std::optional<std::string> kuerzel;
  std::optional<std::string> title;
  // The practice server that could not be reached, by its host and port.
  std::optional<std::string> server_host;
  std::optional<std::uint16_t> server_port;

  // The members in order; absent ones left out.
  static constexpr auto json_fields() {
    using R = LiveReport;
    return record::describe<R>(
        "struct LiveReport", Wording::Serde, record::required("outcome", &R::outcome),
        record::required("imported", &R::imported), record::required("safe_to_retry", &R::safe_to_retry),
        record::optional("ident", &R::ident), record::optional("status", &R::status),
        record::optional("idents", &R::idents), record::optional("mismatches", &R::mismatches),
        record::optional("kuerzel", &R::kuerzel), record::optional("title", &R::title),
        record::optional("server_host", &R::server_host), record::optional("server_port", &R::server_port));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const LiveReport&) const = default;
};

LiveReport live_report(const Verdict& verdict);
LiveReport named(LiveReport report, std::string_view kuerzel, std::string_view title);
// One line for the audit record: the outcome and the fields that explain it.
std::string audit_detail(const LiveReport& report);

} // namespace corvella::forms
