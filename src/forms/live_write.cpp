/*
 * Carries an approved form import from the held plan to a judged write. Before the approval,
 * prepare_if_declared decides whether this road applies and prepare turns plan and answers into a
 * rendered block with its actor. After it, live_write runs its checks in a fixed order: practice,
 * server status, slot, baseline, claim, then send and read-back. The plan's claim in the cache is
 * the state that outlives a call, and it is given back only where nothing was written. live_report
 * and audit_detail then flatten the verdict for its readers.
 */
#include "forms/live_write.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <memory>

#include "connections/active_connection.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"
#include "vireon_change/decision.hpp"
#include "vireon_change/render.hpp"
#include "vireon_change/spec.hpp"

namespace corvella::forms {

namespace change = ::vireon::change;

namespace {

// The instant in the computer's local zone; one outside the calendar is written as the epoch.
std::string local_time_text(std::int64_t now_ms) {
  std::tm local{};
  // Rounds down, where plain division would round toward zero: -1 ms gives 0 - 1 = -1 second,
  // -1000 ms gives -1 with no correction, and 1999 ms gives 1.
  const std::int64_t seconds = now_ms / 1000 - (now_ms % 1000 < 0 ? 1 : 0);
  bool converted = false;
  // Checked before the cast, because a time_t narrower than 64 bits would otherwise change the
  // value silently.
  if (seconds >= std::numeric_limits<std::time_t>::min() && seconds <= std::numeric_limits<std::time_t>::max()) {
    const auto instant = static_cast<std::time_t>(seconds);
    // The calendar ends at the years -262143 and 262143; an instant beyond them is written as the epoch.
    converted = ::localtime_r(&instant, &local) != nullptr && local.tm_year + 1900 >= -262'143 &&
                local.tm_year + 1900 <= 262'143;
  }
  if (!converted) {
    // The fallback is shown in the local zone too, so an hour east of UTC it reads 1970-01-01
    // 01:00:00 +0100.
    const std::time_t epoch = 0;
    ::localtime_r(&epoch, &local);
  }
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &local);
  return std::string(buffer, length);
}

// Owns the list getaddrinfo fills in, so each return from tcp_opens frees it; the pointer stays
// null until a lookup succeeds.
struct AddressList {
  addrinfo* list = nullptr;
  ~AddressList() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
};

// Owns one descriptor for one pass of the address loop; a negative fd means socket() failed and
// there is nothing to close.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether a TCP connection to the host's port opens within `limit`; it is closed at once.
bool tcp_opens(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  // One deadline is shared by the addresses, and it starts before the name lookup: with a limit of
  // 6000 ms and a lookup of 1000 ms, about 5000 ms remain for connecting.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddressList addresses;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses.list) != 0) return false;
  for (const addrinfo* at = addresses.list; at != nullptr; at = at->ai_next) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the poll below can bound the
    // wait.
    Socket socket{::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol)};
    if (socket.fd < 0) continue;
    if (::connect(socket.fd, at->ai_addr, at->ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{socket.fd, POLLOUT, 0};
    // The wait is given all the time that is left, so a timeout ends the whole test instead of
    // moving on to the next address.
    if (::poll(&wait, 1, static_cast<int>(left.count())) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // poll also wakes for a connection that failed; SO_ERROR tells the two apart. A non-zero error
    // lets the loop try the next address.
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return true;
  }
  return false;
}

// What a server that did not confirm it is idle means for the live write.
LiveCode not_idle(const connections::ServerStatus& status, const std::string& host, const LiveServices& services) {
  spdlog::warn("[FORMS] serverstatus did not confirm the server is idle ({}); nothing sent",
               status.error_code ? *status.error_code : std::string("no updateInProgress"));
  const std::string_view code = status.error_code ? std::string_view(*status.error_code) : std::string_view{};
  if (code == connections::server_code::kServerError) return LiveCode{live_code::kServerError};
  if (code == connections::server_code::kNotFound) return LiveCode{live_code::kServerNotFound};
  if (code == connections::server_code::kAuthRejected) return LiveCode{live_code::kServerAuthRejected};
  // Only an unreachable server goes on to the HTTPS port test below; the other codes are settled
  // without opening a further connection.
  if (code != connections::server_code::kUnreachable) return LiveCode{live_code::kServerStatusUnconfirmed};
  // A server that answers only on its HTTPS port is configured otherwise than this interface needs.
  const auto found = connections::practice_host(host);
  // A host that practice_host cannot read leaves nothing to test, so the answer stays plain
  // unreachable.
  if (!found) return LiveCode{live_code::kServerUnreachable};
  if (tcp_opens(found.value().lookup, services.https_port, services.https_limit)) {
    return LiveCode{live_code::kServerHttpsOnly};
  }
  return LiveCode{live_code::kServerUnreachable};
}

// All three parts must match once surrounding white space is trimmed; a difference in letter case
// still counts as another practice.
bool same_practice(const engine::WriteTarget& a, const engine::WriteTarget& b) {
  return trim_unicode(a.kundennummer) == trim_unicode(b.kundennummer) && trim_unicode(a.host) == trim_unicode(b.host) &&
         trim_unicode(a.database) == trim_unicode(b.database);
}

} // namespace

// Connection, target and clock are stored as functions, not values, so each call reads the current
// state. That is how live_write can notice that the active practice changed after
// prepare_if_declared ran. The cache and slot pointers refer to the program's shared instances,
// not to copies.
LiveServices LiveServices::program_default() {
  LiveServices services;
  services.plans = &program_plan_cache();
  services.slot = &program_import_slot();
  services.server = connections::PracticeServerAccess::program_default();
  services.env_inputs = [] { return connections::active_env_inputs(); };
  services.active_target = [] { return connections::active_target(); };
  services.client_version = std::string(connections::program_version());
  services.now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return services;
}

// The two layers of the result mean different things: an empty optional leaves the import to the
// connector, while a failed Result inside it refuses the import. Turning a refusal into an empty
// optional would send a live import down the connector's road.
std::optional<Result<Held, LiveCode>> prepare_if_declared(const LiveServices& services, std::string_view operation,
                                                          const Json& input) {
  if (operation != kFormsImportOperation) return std::nullopt;
  auto inputs = services.env_inputs();
  if (!inputs) {
    // Whether this import would be live is unknown: it is refused rather than sent down the connector's
    // road, where a live connection's import writes nothing.
    spdlog::warn("[FORMS] the active connection could not be read ({}); the import is refused",
                 inputs.error().message());
    return Result<Held, LiveCode>(fail(LiveCode{live_code::kConnectionUnreadable}));
  }
  if (!inputs->has_value()) return std::nullopt;
  const connections::SidecarEnvInputs& active = **inputs;
  if (!active.write_mode || *active.write_mode != kLiveWriteMode) return std::nullopt;
  if (!active.user_kuerzel) return Result<Held, LiveCode>(fail(LiveCode{live_code::kNoIdentity}));
  auto held = prepare(*services.plans, input, services.client_version, *active.user_kuerzel, services.now_ms());
  // The target may be none here; the import is still prepared, and live_write refuses it with
  // kNoTarget unless the target has been filled in by then.
  if (held) held->target = services.active_target();
  return held;
}

// Each step feeds the next: the plan text is read into a spec, the answers decide the spec, and
// the decided spec is rendered for the actor. The first step that fails gives the code. Nothing is
// sent or claimed, so preparing the same plan again is possible while the cache holds it.
Result<Held, LiveCode> prepare(PlanCache& plans, const Json& input, std::string_view client_version,
                               std::string_view user_kuerzel, std::int64_t now_ms) {
  const auto plan_key = input.is_object() ? input.find("plan_id") : input.end();
  // The object test comes first, so that plan_key is dereferenced only when it points at a real
  // member. A missing or non-string id is reported like an expired plan.
  if (!input.is_object() || plan_key == input.end() || !plan_key->is_string()) {
    return fail(LiveCode{live_code::kPlanExpired});
  }
  const std::string plan_id = plan_key->get<std::string>();
  std::vector<change::Answer> answers;
  if (const auto given = input.find("answers"); given != input.end() && given->is_array()) {
    // A failed read leaves the list empty and the decision goes ahead without answers.
    if (auto read = change::read_answers(*given)) answers = std::move(read).value();
  }
  // The plan is only looked up at this point; claim_for_send follows in live_write, after the
  // approval.
  const auto plan = plans.get(plan_id);
  if (!plan) return fail(LiveCode{live_code::kPlanExpired});
  auto spec = change::Spec::read(*plan);
  if (!spec) return fail(LiveCode{live_code::kSpecUnreadable});
  auto decided = change::decide(std::move(spec).value(), answers);
  if (!decided) return fail(LiveCode{decided.error().code});
  auto actor = TRY(actor_for(client_version, user_kuerzel, now_ms));
  // The actor and the block are given the same now_ms, so both describe one instant.
  auto rendered = change::render_form(decided->spec, actor, now_ms);
  if (!rendered) return fail(LiveCode{live_code::kSpecInvalid});
  spdlog::info("[FORMS] {} decided as '{}': {} prefill(s) approved, {} not approved (not written)",
               escaped_text(plan_id), escaped_text(decided->spec.kuerzel), decided->prefills_approved,
               decided->prefills_not_approved);
  Held held;
  held.plan_id = plan_id;
  // Must come before the next line, which moves the rendered block away.
  held.summary = summarise(*rendered);
  held.rendered = std::move(rendered).value();
  held.actor = std::move(actor);
  held.kuerzel = decided->spec.kuerzel;
  held.title = decided->spec.title;
  held.prefills_approved = decided->prefills_approved;
  held.prefills_not_approved = decided->prefills_not_approved;
  return held;
}

// A client id that cannot be composed and a Kürzel that is blank after trimming both end as
// kNoIdentity. The client id matters beyond the block: live_write hands it to read_back_ours to
// find the rows of this import.
Result<change::Actor, LiveCode> actor_for(std::string_view client_version, std::string_view user_kuerzel,
                                          std::int64_t now_ms) {
  auto client_id = connections::compose_client_id(client_version, user_kuerzel);
  if (!client_id) return fail(LiveCode{live_code::kNoIdentity});
  const std::string_view kuerzel = trim_unicode(user_kuerzel);
  if (kuerzel.empty()) return fail(LiveCode{live_code::kNoIdentity});
  return change::Actor{std::string(kuerzel), std::move(*client_id), local_time_text(now_ms)};
}

// Looks for an existing entry with the same class and kind and raises its count, otherwise appends
// one. Insert A, Update B, Insert A gives A/Insert with 2, then B/Update with 1.
std::vector<engine::PlannedChange> summarise(const change::Rendered& rendered) {
  std::vector<engine::PlannedChange> out;
  for (const change::Change& entry : rendered.changes) {
    auto same = std::find_if(out.begin(), out.end(), [&](const engine::PlannedChange& planned) {
      return planned.class_name == entry.class_ && planned.kind == entry.changeClass;
    });
    if (same != out.end()) {
      ++same->count;
    } else {
      out.push_back(engine::PlannedChange{entry.class_, entry.changeClass, 1});
    }
  }
  return out;
}

// Gives verdict_complete the counts that the rows read back are compared with. Changes other than
// Insert and Update, and an Update without a new state, add nothing.
Counts expected_rows(const change::Rendered& rendered) {
  Counts out;
  for (const change::Change& entry : rendered.changes) {
    if (entry.changeClass == "Insert") {
      ++out.created[entry.class_];
    } else if (entry.changeClass == "Update" && entry.jsonOfNewState) {
      // An update that names nothing but the entity leaves no row.
      auto state = parse_json(*entry.jsonOfNewState);
      // For example, {"ident":7} and {} count no row, while {"ident":7,"x":1} counts one. Text
      // that does not parse, or parses to something other than an object, is counted as well.
      const bool says_more = !state || !state->is_object() ||
                             std::any_of(state->items().begin(), state->items().end(),
                                         [](const auto& item) { return item.key() != "ident"; });
      if (says_more) ++out.updated[entry.class_];
    }
  }
  return out;
}

// The checks are ordered so that a refusal up to the baseline leaves the plan unclaimed and free
// to be sent later. From the claim onwards each way out has to settle whether the claim stays.
Verdict live_write(const LiveServices& services, Held held, const connections::SidecarEnvInputs& inputs) {
  // The practice on the card, and the connection the inputs reach, must both still be the active one.
  const std::optional<engine::WriteTarget> active = services.active_target();
  if (!active || !held.target) return LiveCode{live_code::kNoTarget};
  const engine::WriteTarget& target = *held.target;
  // The block goes to target.host, while the baseline and the read-back go through inputs; if the
  // two named different databases, the verdict would judge the wrong one.
  if (!same_practice(*active, target) || trim_unicode(inputs.host) != trim_unicode(target.host) ||
      trim_unicode(inputs.database) != trim_unicode(target.database)) {
    spdlog::warn("[FORMS] the active practice is no longer the one the person approved; nothing sent");
    return LiveCode{verify_code::kPracticeChanged};
  }

  const connections::ServerStatus status = connections::server_status(target.host, services.server);
  if (status.update_in_progress == true) return LiveCode{live_code::kServerUpdating};
  // Idle must be stated outright: a status that is ok but carries no revision or no update flag is
  // treated as unconfirmed, not as idle.
  if (!status.ok || !status.revision || status.update_in_progress != false) {
    return not_idle(status, target.host, services);
  }

  // Held until this function returns, whichever way.
  std::optional<ImportLease> lease = services.slot->acquire();
  if (!lease) return LiveCode{live_code::kImportInFlight};

  // Read before the send, so that the read-back has a point to start from, and before the claim,
  // so that a failure here does not use up the plan.
  auto baseline = baseline_revision(inputs, target.kundennummer, services.verify);
  if (!baseline) return baseline.error();

  // This is what limits a plan to one send. The slot alone would not: it is free again once the
  // first import returns, and a repeat would then get past it.
  switch (services.plans->claim_for_send(held.plan_id)) {
    case Claim::NotHeld:
      return LiveCode{live_code::kPlanExpired};
    case Claim::AlreadySent:
      return LiveCode{live_code::kPlanAlreadySent};
    case Claim::Claimed:
      break;
  }

  // An overload other than the one above: it takes the host and the changes, and gives what send
  // needs.
  auto put = prepare(target.host, held.rendered.changes, services.client_version, services.server.port);
  if (!put) {
    // Nothing left the program, so the plan may be sent again.
    services.plans->release_claim(held.plan_id);
    return put.error();
  }
  const std::optional<std::uint16_t> answered = send(*put, services.server, services.send_limit);
  // Runs whatever send answered, even without a status, because the database shows what was
  // written and the answer alone does not.
  const ReadBack rows = read_back_ours(inputs, *baseline, held.actor.client_id, services.verify);
  Outcome verdict = verdict_complete(answered, rows, expected_rows(held.rendered));
  // Only a refusal with nothing written gives the claim back. With any other outcome rows may
  // exist, so the claim stays and a repeat ends as kPlanAlreadySent.
  if (std::holds_alternative<outcome::RefusedNothingWritten>(verdict)) services.plans->release_claim(held.plan_id);
  return verdict;
}

// A refusal code and a judged outcome share one record. For a refusal, only the code and
// safe_to_retry are filled in.
LiveReport live_report(const Verdict& verdict) {
  if (const auto* refused = std::get_if<LiveCode>(&verdict)) {
    LiveReport report;
    report.outcome = refused->code;
    // Only a plan already claimed may have been written by the earlier send.
    report.safe_to_retry = refused->code != live_code::kPlanAlreadySent;
    return report;
  }
  const Outcome& judged = std::get<Outcome>(verdict);
  LiveReport report;
  report.outcome = outcome_code(judged);
  // Only Landed sets imported and only RefusedNothingWritten sets safe_to_retry, the same outcome
  // for which live_write releases the claim; the two must stay in step. The other outcomes keep
  // both false, and ReadBackFailed and NoResponse add no details.
  std::visit(Overloaded{
                 [&](const outcome::Landed& landed) {
                   report.imported = true;
                   report.ident = landed.ident;
                 },
                 [&](const outcome::WroteButNotFound& wrote) { report.status = wrote.status; },
                 [&](const outcome::RefusedNothingWritten& refused) {
                   report.safe_to_retry = true;
                   report.status = refused.status;
                 },
                 [&](const outcome::WroteDespiteRefusal& wrote) {
                   report.ident = wrote.ident;
                   report.status = wrote.status;
                 },
                 [](const outcome::ReadBackFailed&) {},
                 [&](const outcome::ManyOfOurs& many) { report.idents = many.idents; },
                 [](const outcome::NoResponse&) {},
                 [&](const outcome::Incomplete& incomplete) {
                   report.ident = incomplete.ident;
                   report.mismatches = incomplete.mismatches;
                 },
             },
             judged);
  return report;
}

// Adds the form's names afterwards, since a verdict does not carry them; the caller takes them
// from the Held.
LiveReport named(LiveReport report, std::string_view kuerzel, std::string_view title) {
  report.kuerzel = std::string(kuerzel);
  report.title = std::string(title);
  return report;
}

// Picks one of three shapes: an ident with its mismatches, a list of idents, or an ident and a
// status as far as they are present. The first two return early, so a status is not written with
// them.
std::string audit_detail(const LiveReport& report) {
  std::string out(report.outcome);
  if (report.mismatches && report.ident) {
    out += " ident=" + std::to_string(*report.ident) + " found/expected=";
    for (std::size_t i = 0; i < report.mismatches->size(); ++i) {
      const CountMismatch& mismatch = (*report.mismatches)[i];
      if (i > 0) out += ',';
      // One entry reads kind:class:found/expected, so 1/2 at its end means one row was found where
      // two were expected; entries are joined by commas.
      out += std::string(to_text(mismatch.kind)) + ":" + mismatch.entity_type + ":" + std::to_string(mismatch.found) +
             "/" + std::to_string(mismatch.expected);
    }
    return out;
  }
  if (report.idents) {
    out += " idents=";
    for (std::size_t i = 0; i < report.idents->size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string((*report.idents)[i]);
    }
    return out;
  }
  if (report.ident) out += " ident=" + std::to_string(*report.ident);
  if (report.status) out += " status=" + std::to_string(*report.status);
  return out;
}

} // namespace corvella::forms
