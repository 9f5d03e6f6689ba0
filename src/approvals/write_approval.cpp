#include "approvals/write_approval.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <variant>

#include "auth/signed_in_access.hpp"
#include "connections/active_connection.hpp"
#include "engine/engine_state.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace corvella::approvals {

namespace {

constexpr std::string_view kRequestEvent = "vireon-write-approval-request";

// What the model reads when nothing was written, and why. The sentence is in the data too, because the
// model is given the data instead of the content whenever there is data.
engine::ToolResult not_written(std::string_view outcome, std::string sentence, std::string_view tool_name,
                               const engine::WriteProposal& proposal) {
  Json inner = Json::object();
  inner["outcome"] = outcome;
  inner["written"] = false;
  inner["message"] = sentence;
  inner["tool_name"] = tool_name;
  inner["proposal"] = Json(proposal.to_json());
  return engine::ToolResult{false, std::move(sentence), Json{{"write_approval", std::move(inner)}}};
}

// Keys in ascending order, as every assembled payload is written.
OrderedJson request_payload(const engine::StreamingContext& context, std::string_view request_id,
                            std::string_view tool_name, const engine::WriteProposal& proposal) {
  OrderedJson payload = OrderedJson::object();
  payload["proposal"] = proposal.to_json();
  payload["request_id"] = request_id;
  payload["session_id"] = context.session_id;
  payload["tool_name"] = tool_name;
  return payload;
}

enum class Ending { Answered, TimedOut, Dropped };

// The rows a change block creates: its "Insert" entries.
std::uint32_t inserted_rows(const std::vector<engine::PlannedChange>& summary) {
  std::uint64_t rows = 0;
  for (const auto& change : summary) {
    if (change.kind == "Insert") rows += change.count;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, UINT32_MAX));
}

// The approved live send of a prepared form import, into the practice the card showed.
engine::ToolResult live_send(const WriteApprovalServices& services, std::string_view tool_name,
                             const engine::WriteProposal& proposal, const std::string& organization_id,
                             forms::Held held) {
  const std::string kuerzel = held.kuerzel;
  const std::string title = held.title;
  const std::string host = held.target ? std::string(trim_unicode(held.target->host)) : std::string();
  forms::Verdict verdict = forms::LiveCode{forms::live_code::kNoTarget};
  // The connection is read again: one that no longer declares the live mode gets nothing sent.
  auto inputs = services.live->env_inputs();
  if (!inputs) {
    spdlog::warn("[FORMS] the active connection could not be read ({}); nothing sent", inputs.error().message());
    verdict = forms::LiveCode{forms::live_code::kConnectionUnreadable};
  } else if (inputs->has_value() && (*inputs)->write_mode && *(*inputs)->write_mode == forms::kLiveWriteMode) {
    verdict = forms::live_write(*services.live, std::move(held), **inputs);
  }
  forms::LiveReport report = forms::named(forms::live_report(verdict), kuerzel, title);
  // A server that could not be reached is named by the host and port the send tried.
  if (report.outcome == forms::live_code::kServerUnreachable && !host.empty()) {
    report.server_host = host;
    report.server_port = services.live->server.port;
  }
  const std::string detail = forms::audit_detail(report);
  // The approval's row counted the rows planned; this one follows it with what the send did: the rows it
  // created when the form landed, none when it did not.
  engine::WriteProposal result = proposal;
  if (!report.imported) result.created = 0;
  if (auto audited = record_write_audit(services, tool_name, result, report.imported ? "succeeded" : "failed",
                                        organization_id, detail);
      !audited) {
    spdlog::error("[16c] the live write's outcome was not audited: {}", audited.error().message());
  }
  spdlog::info("[FORMS] live write outcome: {}", detail);
  return engine::ToolResult{report.imported, detail, Json(report.to_json())};
}

} // namespace

engine::WriteExpectation expectation_of(const engine::WriteTarget& target) {
  return engine::WriteExpectation{std::string(trim_unicode(target.kundennummer)),
                                  std::string(trim_unicode(target.host)), std::string(trim_unicode(target.database))};
}

WriteApprovalServices program_write_approval_services(const engine::ToolRegistry& tools) {
  WriteApprovalServices services;
  services.broker = &engine::engine_state().write_approvals;
  services.authenticated_client = &get_authenticated_client;
  services.execute_approved = [&tools](std::string_view operation, Json input, engine::WriteExpectation approval) {
    return tools.execute_approved(operation, std::move(input), std::move(approval));
  };
  services.active_expectation = [] { return connections::active_write_expectation(); };
  services.active_target = [] { return connections::active_target(); };
  services.live = forms::LiveServices::program_default();
  return services;
}

AppResult<void> record_write_audit(const WriteApprovalServices& services, std::string_view tool_name,
                                   const engine::WriteProposal& proposal, std::string_view outcome,
                                   const std::optional<std::string>& organization_id,
                                   const std::optional<std::string>& error_message) {
  if (!organization_id) {
    spdlog::info("[16c] '{}' {} with no organisation — not recorded", tool_name, outcome);
    return {};
  }
  const supabase::SupabaseClient client = TRY(services.authenticated_client());
  Json statements = Json::array();
  for (const auto& statement : proposal.statements) statements.push_back(Json(statement.to_json()));
  Json params = Json::object();
  params["p_organization_id"] = *organization_id;
  params["p_tool_name"] = tool_name;
  params["p_statements"] = std::move(statements);
  params["p_outcome"] = outcome;
  params["p_rows_created"] = proposal.created;
  params["p_rows_skipped"] = proposal.skipped;
  params["p_error_message"] = error_message ? Json(*error_message) : Json(nullptr);
  TRY(client.rpc_body("vireon_record_write", to_json_text(params)));
  return {};
}

namespace {

// A write made ready for the card: the proposal as shown, the practice it names, and the live form
// import decided and rendered before the person is asked.
struct Prepared {
  engine::WriteProposal proposal;
  Json stripped_input;
  engine::WriteExpectation shown;
  std::optional<forms::Held> held;
};

// The write as the card will show it, or the result of a write that cannot be shown for approval.
std::variant<Prepared, engine::ToolResult> prepare_for_card(const WriteApprovalServices& services,
                                                            std::string_view tool_name, engine::WriteProposal proposal,
                                                            Json stripped_input) {
  // A live form import is decided and rendered before the person is asked, so the card shows what will
  // be sent; one that cannot be prepared is refused without a card.
  std::optional<forms::Held> held;
  if (services.live) {
    if (auto prepared = forms::prepare_if_declared(*services.live, tool_name, stripped_input)) {
      if (!*prepared) {
        spdlog::warn("[FORMS] the import was refused before the dialog: {}", prepared->error().code);
        const forms::LiveReport report = forms::live_report(forms::Verdict{prepared->error()});
        return engine::ToolResult{false, forms::audit_detail(report), Json(report.to_json())};
      }
      held = std::move(*prepared).value();
      proposal.statements.clear();
      proposal.changes = held->summary;
      // The connector's rehearsal creates nothing; the rows this import creates are the block's inserts.
      proposal.created = inserted_rows(held->summary);
    }
  }

  // The practice the card names is the one the approved repeat must reach; a rehearsal that named none
  // is shown with the active practice.
  if (!proposal.target && services.active_target) proposal.target = services.active_target();
  if (!proposal.target) {
    spdlog::warn("[16c] '{}' names no practice, so it cannot be shown for approval; nothing was written", tool_name);
    return not_written("no_target",
                       "The practice this change is meant for is not known, so it could not be shown for approval. "
                       "Nothing was written to the practice database.",
                       tool_name, proposal);
  }
  const engine::WriteExpectation shown = expectation_of(*proposal.target);
  // The live send reaches the practice on the card, never another one.
  if (held) held->target = proposal.target;
  // The customer number is what an approved write is checked against; without it no write could ever
  // be applied, so the person is not asked.
  if (shown.kundennummer.empty()) {
    spdlog::warn("[16c] '{}' names a practice without a customer number; nothing was written", tool_name);
    return not_written("no_customer_number",
                       "The practice connection has no customer number (Kundennummer), so this change cannot be "
                       "checked against the practice it is meant for and was not applied. Nothing was written. Ask "
                       "the person to enter the customer number in the practice connection settings.",
                       tool_name, proposal);
  }
  return Prepared{std::move(proposal), std::move(stripped_input), shown, std::move(held)};
}

// How the card ended when the person did not approve it: the outcome and the sentence for each write it
// showed, and whether the refusal is audited (with the organisation it is attributed to).
struct NotApproved {
  std::string_view outcome;
  std::string sentence;
  bool audited = false;
  std::optional<std::string> organization_id;
};

// Shows one card with `payload` and waits for the person: the organisation of the approval, or how the
// card ended without one.
std::variant<std::string, NotApproved> ask(const WriteApprovalServices& services, std::string_view tool_name,
                                           const engine::StreamingContext& context, const std::string& request_id,
                                           const OrderedJson& payload) {
  engine::DecisionReceiver answer = services.broker->register_request(request_id, context.session_id);
  try {
    context.events->emit(kRequestEvent, payload);
  } catch (const std::exception& error) {
    services.broker->cancel(request_id);
    spdlog::error("[16c] could not present the approval dialog: {}", error.what());
    return NotApproved{"not_shown",
                       "The approval dialog could not be shown, so nothing was written to the practice database."};
  }

  const auto deadline = std::chrono::steady_clock::now() + services.timeout;
  std::optional<engine::Decision> decision = answer.receive_for(services.timeout);
  if (!decision) {
    services.broker->cancel(request_id);
    if (std::chrono::steady_clock::now() >= deadline) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(services.timeout).count();
      spdlog::warn("[16c] nobody answered the approval for '{}' within {}s — treating as DENIED; nothing was written",
                   tool_name, seconds);
      return NotApproved{"timed_out",
                         "Nobody answered the approval in time, so nothing was written to the practice database."};
    }
    spdlog::warn("[16c] approval for '{}' was never answered", tool_name);
    return NotApproved{"never_answered",
                       "The approval request was closed without an answer, so nothing was written to the practice "
                       "database."};
  }

  if (const auto* denied = std::get_if<engine::Decision::Denied>(&decision->answer)) {
    if (denied->withdrawn) {
      return NotApproved{"withdrawn",
                         "The person cancelled the operation before answering, so nothing was written to the practice "
                         "database.",
                         true, denied->organization_id};
    }
    return NotApproved{"denied",
                       "The person declined this change, so nothing was written to the practice database. Do not "
                       "propose it again unless they ask.",
                       true, denied->organization_id};
  }
  return std::get<engine::Decision::Approved>(decision->answer).organization_id;
}

// The result of one shown write the person did not approve; a refusal is audited first.
engine::ToolResult refused(const WriteApprovalServices& services, std::string_view tool_name,
                           const engine::WriteProposal& proposal, const NotApproved& ending) {
  if (ending.audited) {
    if (auto audited =
            record_write_audit(services, tool_name, proposal, "denied", ending.organization_id, std::nullopt);
        !audited) {
      spdlog::error(
          "[16c] the DENIED write for '{}' was not audited: {} — the refusal happened, the record of it did "
          "not",
          tool_name, audited.error().message());
    }
  }
  return not_written(ending.outcome, ending.sentence, tool_name, proposal);
}

// The approved write: only into the practice the card showed, only once its "approved" row is in the
// audit log.
engine::ToolResult apply_approved(const WriteApprovalServices& services, std::string_view tool_name, Prepared prepared,
                                  const std::string& organization_id) {
  const engine::WriteProposal& proposal = prepared.proposal;
  // The person approved the practice on the card; a repeat into another one would not be what they saw.
  const std::optional<engine::WriteExpectation> active = services.active_expectation();
  if (!active || *active != prepared.shown) {
    spdlog::warn("[16c] the active practice changed while the approval for '{}' was open — refusing the write",
                 tool_name);
    return not_written("practice_changed",
                       "The active practice changed while the approval was open, so the approved change was not "
                       "applied. Nothing was written. Ask the person to check the active practice before proposing "
                       "it again.",
                       tool_name, proposal);
  }

  if (auto audited = record_write_audit(services, tool_name, proposal, "approved", organization_id, std::nullopt);
      !audited) {
    const std::string text = audited.error().message();
    spdlog::error("[16c] audit insert failed — refusing the write: {}", text);
    return engine::ToolResult{
        false,
        fmt::format("The change was approved but could not be recorded, so it was not applied. Nothing was written. "
                    "({})",
                    text),
        std::nullopt};
  }

  if (prepared.held) return live_send(services, tool_name, proposal, organization_id, std::move(*prepared.held));

  auto run = services.execute_approved(tool_name, prepared.stripped_input, prepared.shown);
  if (run) {
    engine::ToolResult result = std::move(run).value();
    if (!result.success) {
      if (auto audited = record_write_audit(services, tool_name, proposal, "failed", organization_id, result.content);
          !audited) {
        spdlog::error("[16c] approved write was refused and the refusal could not be recorded: {}",
                      audited.error().message());
      }
    }
    return result;
  }
  const std::string failure = run.error().message();
  if (auto audited = record_write_audit(services, tool_name, proposal, "failed", organization_id, failure); !audited) {
    spdlog::error("[16c] approved write failed AND the failure was not audited: audit error {}",
                  audited.error().message());
  }
  spdlog::error("[16c] approved write failed: {}", failure);
  return engine::ToolResult{false, fmt::format("The approved change failed to apply: {}", failure), std::nullopt};
}

// Adds the summary lines of `from` to `into`, one line per class and kind.
void add_changes(std::vector<engine::PlannedChange>& into, const std::vector<engine::PlannedChange>& from) {
  for (const auto& change : from) {
    const auto same = std::find_if(into.begin(), into.end(), [&](const engine::PlannedChange& line) {
      return line.class_name == change.class_name && line.kind == change.kind;
    });
    if (same == into.end()) {
      into.push_back(change);
    } else {
      same->count += change.count;
    }
  }
}

// The card of a batch: the writes of every form together, and each form by its name with its rows.
OrderedJson batch_payload(const engine::StreamingContext& context, std::string_view request_id,
                          std::string_view tool_name, const std::vector<BatchWrite>& writes,
                          const std::vector<const Prepared*>& shown) {
  engine::WriteProposal whole;
  whole.target = shown.front()->proposal.target;
  std::uint64_t created = 0;
  std::uint64_t skipped = 0;
  OrderedJson forms = OrderedJson::array();
  for (std::size_t at = 0; at < shown.size(); ++at) {
    const engine::WriteProposal& proposal = shown[at]->proposal;
    whole.statements.insert(whole.statements.end(), proposal.statements.begin(), proposal.statements.end());
    whole.errors.insert(whole.errors.end(), proposal.errors.begin(), proposal.errors.end());
    add_changes(whole.changes, proposal.changes);
    created += proposal.created;
    skipped += proposal.skipped;
    const forms::Held* held = shown[at]->held ? &*shown[at]->held : nullptr;
    OrderedJson form = OrderedJson::object();
    form["created"] = proposal.created;
    form["kuerzel"] = held ? held->kuerzel : writes[at].kuerzel;
    form["title"] = held ? held->title : writes[at].title;
    forms.push_back(std::move(form));
  }
  whole.created = static_cast<std::uint32_t>(std::min<std::uint64_t>(created, UINT32_MAX));
  whole.skipped = static_cast<std::uint32_t>(std::min<std::uint64_t>(skipped, UINT32_MAX));
  OrderedJson payload = request_payload(context, request_id, tool_name, whole);
  payload["forms"] = std::move(forms);
  return payload;
}

} // namespace

engine::ToolResult await_write_approval(const WriteApprovalServices& services, std::string_view tool_name,
                                        engine::WriteProposal proposal, [[maybe_unused]] engine::ToolResult rehearsal,
                                        Json stripped_input, const engine::StreamingContext& context) {
  // The rehearsal is never handed back: what it reported did not happen, and the model must not read it
  // as the outcome.
  auto ready = prepare_for_card(services, tool_name, std::move(proposal), std::move(stripped_input));
  if (auto* result = std::get_if<engine::ToolResult>(&ready)) return std::move(*result);
  Prepared prepared = std::get<Prepared>(std::move(ready));
  const std::string request_id = uuid_v4();
  auto answer =
      ask(services, tool_name, context, request_id, request_payload(context, request_id, tool_name, prepared.proposal));
  if (const auto* ending = std::get_if<NotApproved>(&answer))
    return refused(services, tool_name, prepared.proposal, *ending);
  return apply_approved(services, tool_name, std::move(prepared), std::get<std::string>(answer));
}

std::vector<engine::ToolResult> await_batch_write_approval(const WriteApprovalServices& services,
                                                           std::string_view tool_name, std::vector<BatchWrite> writes,
                                                           const engine::StreamingContext& context) {
  std::vector<std::optional<engine::ToolResult>> results(writes.size());
  std::vector<std::optional<Prepared>> prepared(writes.size());
  // Every form is checked on its own; one that cannot be shown answers without joining the card.
  for (std::size_t at = 0; at < writes.size(); ++at) {
    auto ready = prepare_for_card(services, tool_name, std::move(writes[at].proposal), std::move(writes[at].input));
    if (auto* result = std::get_if<engine::ToolResult>(&ready)) {
      results[at] = std::move(*result);
    } else {
      prepared[at] = std::get<Prepared>(std::move(ready));
    }
  }
  // The card names one practice: a form meant for another one is not on it.
  std::vector<std::size_t> on_card;
  std::vector<const Prepared*> shown;
  std::vector<BatchWrite> named;
  for (std::size_t at = 0; at < writes.size(); ++at) {
    if (!prepared[at]) continue;
    if (!shown.empty() && prepared[at]->shown != shown.front()->shown) {
      spdlog::warn("[16c] a form of the batch names another practice than the batch; nothing of it was written");
      results[at] = not_written("other_practice",
                                "This form is meant for another practice than the rest of the batch, so it was not "
                                "shown for approval. Nothing was written to the practice database.",
                                tool_name, prepared[at]->proposal);
      prepared[at].reset();
      continue;
    }
    on_card.push_back(at);
    shown.push_back(&*prepared[at]);
    named.push_back(BatchWrite{{}, {}, writes[at].kuerzel, writes[at].title});
  }

  if (!on_card.empty()) {
    spdlog::info("[16c] one approval for a batch of {} writes of '{}'", on_card.size(), tool_name);
    const std::string request_id = uuid_v4();
    auto answer =
        ask(services, tool_name, context, request_id, batch_payload(context, request_id, tool_name, named, shown));
    for (const std::size_t at : on_card) {
      if (const auto* ending = std::get_if<NotApproved>(&answer)) {
        results[at] = refused(services, tool_name, prepared[at]->proposal, *ending);
      } else {
        // Each approved form is audited and written in turn, exactly as the card showed it.
        results[at] = apply_approved(services, tool_name, std::move(*prepared[at]), std::get<std::string>(answer));
      }
    }
  }

  std::vector<engine::ToolResult> answered;
  answered.reserve(results.size());
  for (auto& result : results) answered.push_back(std::move(*result));
  return answered;
}

} // namespace corvella::approvals
