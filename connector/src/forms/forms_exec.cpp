#include "forms/forms_exec.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "forms/form_statements.hpp"
#include "security/practice_identity.hpp"
#include "settings/vireon_config.hpp"
#include "vireon_change/render.hpp"
#include "write/statements.hpp"

namespace corvella::connector::forms {

namespace change = vireon::change;

namespace {

constexpr std::string_view kKuerzelTakenQuery =
    "SELECT ident FROM formulartyp WHERE visible AND lower(kuerzel) = lower($1) LIMIT 1";
constexpr std::string_view kNotifyClients =
    "UPDATE serverstatus SET schemaversion = schemaversion + interval '1 millisecond'";

// An approved call must still talk to the practice the person approved: the write guard's check of
// the Kundennummer, host and database. Unlike the write tools' envelope, a form write answers an
// unreadable Kundennummer with the read's own failure text.
Result<void, WriteError> check_approved_practice(VireonConnection& connection,
                                                 const std::optional<WriteExpectation>& expect) {
  auto allowed = guard_commit(true, expect, identity_sources(connection));
  if (allowed) return {};
  const GuardRefusal& refusal = allowed.error();
  return fail(WriteError(refusal.identity ? refusal.identity->text() : refusal.text()));
}

// Live mode: the change block is rendered for the acting user to prove it can be; nothing is written.
Result<FormWriteResult, WriteError> render_only(const change::Spec& form, std::uint64_t now_ms,
                                                std::optional<vireon::change::WriteTarget> target) {
  auto actor = build_actor(VireonConfig::from_env(), now_ms);
  if (!actor) return fail(WriteError(std::string(to_text(actor.error()))));
  auto rendered = change::render_form(form, *actor, static_cast<std::int64_t>(now_ms));
  if (!rendered) return fail(WriteError(change::to_text(rendered.error())));
  FormWriteResult out;
  out.dry_run = false;
  out.target = std::move(target);
  return out;
}

// The connector's own SQL, in one transaction on the shared session.
Result<FormWriteResult, WriteError> write_rows(VireonConnection& connection, const change::Spec& form, bool dry_run,
                                               std::uint64_t now_ms,
                                               std::optional<vireon::change::WriteTarget> target) {
  // The same checks the live path's renderer makes, so NaN or off-page geometry, an unknown modus or
  // duplicate placeholders reach the database by neither path; the text is the renderer's.
  if (auto valid = change::validate(form); !valid) {
    return fail(WriteError(change::to_text(change::RenderError{change::render_error::InvalidSpec{valid.error()}})));
  }
  auto planned = change::plan_new_form(form, now_ms);
  if (!planned) return fail(WriteError(std::move(planned).error().message));
  const std::vector<change::PlannedOp>& plan = *planned;
  if (const auto missing = change::missing_steps(form, plan); !missing.empty()) {
    return fail(WriteError("refusing to write an incomplete form: missing step(s) " + change::to_text(missing)));
  }
  // Nothing an earlier call left open on the shared session survives into this write.
  (void)connection.end_open_transaction(kTransactionStatementLimit);
  if (auto begun = run_transaction_statement(connection, "BEGIN"); !begun)
    return fail(WriteError("BEGIN failed: " + begun.error().message));
  auto inner = write_inner(connection, form, plan, dry_run);
  if (!inner) {
    if (auto rolled_back = run_transaction_statement(connection, "ROLLBACK"); !rolled_back) {
      spdlog::warn("ROLLBACK after a failed form write also failed: {}", rolled_back.error().message);
    }
    return fail(std::move(inner).error());
  }
  FormWriteResult out;
  out.dry_run = dry_run;
  out.created = dry_run ? 0 : 1;
  out.statements = std::move(inner->statements);
  out.clients_notified = inner->clients_notified;
  out.target = std::move(target);
  return out;
}

} // namespace

Result<FormWriteResult, WriteError> write_form(VireonConnection& connection, const change::Spec& form, bool dry_run,
                                               const std::optional<WriteExpectation>& expect, std::uint64_t now_ms) {
  if (!dry_run) TRY(check_approved_practice(connection, expect));
  std::optional<vireon::change::WriteTarget> target =
      acting_target(VireonConfig::from_env(), read_kundennummer(connection));
  // A rehearsal always runs the connector's own SQL and rolls back, whatever the write mode says.
  if (dry_run) return write_rows(connection, form, true, now_ms, std::move(target));
  const std::optional<WriteMode> mode = VireonConfig::from_env().write_mode;
  if (!mode) return fail(WriteError(std::string(kWriteModeNotDeclared)));
  if (*mode == WriteMode::Live) return render_only(form, now_ms, std::move(target));
  return write_rows(connection, form, false, now_ms, std::move(target));
}

Result<InnerWrite, WriteError> write_inner(VireonConnection& connection, const change::Spec& form,
                                           const std::vector<change::PlannedOp>& plan, bool dry_run) {
  if (TRY(kuerzel_taken(connection, form.kuerzel))) {
    return fail(
        WriteError(fmt::format("a visible form with Kürzel '{}' already exists; nothing was written", form.kuerzel)));
  }
  InnerWrite out;
  for (const auto& op : plan) {
    RenderedStatement statement = TRY(render(op));
    std::vector<PgParam> params;
    params.reserve(statement.values.size());
    for (const auto& value : statement.values) params.push_back(forms::bind(value));
    out.statements.push_back(PlannedStatement{statement.sql, std::move(statement.shown)});
    if (auto ran = connection.run(statement.sql, params, kTransactionStatementLimit); !ran) {
      return fail(WriteError("a planned statement failed: " + ran.error().message));
    }
  }
  if (dry_run) {
    TRY(run_transaction_statement(connection, "ROLLBACK"));
    return out;
  }
  TRY(notify_clients(connection, out.statements));
  out.clients_notified = true;
  TRY(run_transaction_statement(connection, "COMMIT"));
  return out;
}

Result<bool, QueryError> kuerzel_taken(VireonConnection& connection, std::string_view kuerzel) {
  const PgRows rows = TRY(connection.query(kKuerzelTakenQuery, {PgParam::of_text(std::string(kuerzel))}));
  return !rows.rows.empty();
}

Result<void, DbError> notify_clients(VireonConnection& connection, std::vector<PlannedStatement>& statements) {
  if (auto ran = connection.run(kNotifyClients, {}, kTransactionStatementLimit); !ran) {
    return fail(std::move(ran).error());
  }
  statements.push_back(PlannedStatement{std::string(kNotifyClients), {}});
  return {};
}

} // namespace corvella::connector::forms
