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

// An approved call must still talk to the practice the person approved: the same Kundennummer, host
// and database, compared byte for byte. The read's own failure text is the refusal when the
// Kundennummer cannot be read.
Result<void, std::string> check_approved_practice(VireonConnection& connection,
                                                  const std::optional<WriteExpectation>& expect) {
  if (!expect) return fail(std::string(kNoExpectation));
  const std::string kundennummer = TRY(read_kundennummer(connection));
  const VireonConfig config = VireonConfig::from_env();
  if (kundennummer != expect->kundennummer) return fail(std::string(kKundennummerChanged));
  if (config.host != expect->host || config.database != expect->database) return fail(std::string(kTargetChanged));
  return {};
}

// Live mode: the change block is rendered for the acting user to prove it can be; nothing is written.
Result<FormWriteResult, std::string> render_only(const change::FormSpec& form, std::uint64_t now_ms,
                                                 std::optional<FormWriteTarget> target) {
  const change::Actor actor = TRY(build_actor(VireonConfig::from_env(), now_ms));
  auto rendered = change::render_form(change::spec_for_renderer(form), actor, static_cast<std::int64_t>(now_ms));
  if (!rendered) return fail(change::to_text(rendered.error()));
  FormWriteResult out;
  out.dry_run = false;
  out.target = std::move(target);
  return out;
}

// The connector's own SQL, in one transaction on the shared session.
Result<FormWriteResult, std::string> write_rows(VireonConnection& connection, const change::FormSpec& form,
                                                bool dry_run, std::uint64_t now_ms,
                                                std::optional<FormWriteTarget> target) {
  // The same checks the live path's renderer makes, so NaN or off-page geometry, an unknown modus or
  // duplicate placeholders reach the database by neither path; the text is the renderer's.
  if (auto valid = change::validate(form); !valid) {
    return fail(change::to_text(change::RenderError{change::render_error::InvalidSpec{valid.error()}}));
  }
  const std::vector<change::PlannedOp> plan = TRY(change::plan_new_form(form, now_ms));
  if (const auto missing = change::missing_steps(form, plan); !missing.empty()) {
    return fail("refusing to write an incomplete form: missing step(s) " + change::to_text(missing));
  }
  // Nothing an earlier call left open on the shared session survives into this write.
  (void)run_transaction_statement(connection, "ROLLBACK");
  if (auto begun = run_transaction_statement(connection, "BEGIN"); !begun)
    return fail("BEGIN failed: " + begun.error());
  auto inner = write_inner(connection, form, plan, dry_run);
  if (!inner) {
    if (auto rolled_back = run_transaction_statement(connection, "ROLLBACK"); !rolled_back) {
      spdlog::warn("ROLLBACK after a failed form write also failed: {}", rolled_back.error());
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

OrderedJson FormWriteResult::to_json() const {
  OrderedJson out;
  out["dry_run"] = dry_run;
  out["created"] = created;
  out["skipped"] = skipped;
  out["errors"] = errors;
  out["statements"] = OrderedJson::array();
  for (const auto& statement : statements) out["statements"].push_back(statement.to_json());
  out["clients_notified"] = clients_notified;
  out["target"] = target ? target->to_json() : OrderedJson(nullptr);
  return out;
}

Result<FormWriteResult, std::string> write_form(VireonConnection& connection, const change::FormSpec& form,
                                                bool dry_run, const std::optional<WriteExpectation>& expect,
                                                std::uint64_t now_ms) {
  if (!dry_run) TRY(check_approved_practice(connection, expect));
  std::optional<FormWriteTarget> target = acting_target(VireonConfig::from_env(), read_kundennummer(connection));
  // A rehearsal always runs the connector's own SQL and rolls back, whatever the write mode says.
  if (dry_run) return write_rows(connection, form, true, now_ms, std::move(target));
  const std::optional<WriteMode> mode = VireonConfig::from_env().write_mode;
  if (!mode) return fail(std::string(kWriteModeNotDeclared));
  if (*mode == WriteMode::Live) return render_only(form, now_ms, std::move(target));
  return write_rows(connection, form, false, now_ms, std::move(target));
}

Result<InnerWrite, std::string> write_inner(VireonConnection& connection, const change::FormSpec& form,
                                            const std::vector<change::PlannedOp>& plan, bool dry_run) {
  if (TRY(kuerzel_taken(connection, form.kuerzel))) {
    return fail(fmt::format("a visible form with Kürzel '{}' already exists; nothing was written", form.kuerzel));
  }
  InnerWrite out;
  for (const auto& op : plan) {
    RenderedStatement statement = TRY(render(op));
    std::vector<PgParam> params;
    params.reserve(statement.values.size());
    for (const auto& value : statement.values) params.push_back(forms::bind(value));
    out.statements.push_back(PlannedStatement{statement.sql, std::move(statement.shown)});
    if (auto ran = connection.run(statement.sql, params, kTransactionStatementLimit); !ran) {
      return fail("a planned statement failed: " + ran.error().message);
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

Result<bool, std::string> kuerzel_taken(VireonConnection& connection, std::string_view kuerzel) {
  const PgRows rows = TRY(connection.query(kKuerzelTakenQuery, {PgParam::of_text(std::string(kuerzel))}));
  return !rows.rows.empty();
}

Result<void, std::string> notify_clients(VireonConnection& connection, std::vector<PlannedStatement>& statements) {
  if (auto ran = connection.run(kNotifyClients, {}, kTransactionStatementLimit); !ran) {
    return fail(std::move(ran).error().message);
  }
  statements.push_back(PlannedStatement{std::string(kNotifyClients), {}});
  return {};
}

} // namespace corvella::connector::forms
