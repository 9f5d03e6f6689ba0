/*
 * Opens one session before the send and another after it, and turns what they return into a single
 * Outcome. baseline_revision confirms the practice and reads the highest revision over the same
 * session; read_back_ours must later get that revision, since its query takes only rows above it.
 * verdict_complete first lets verdict_recovered judge the form rows and the status, then compares
 * counts for a Landed result alone. The judging functions work on their arguments only, so they
 * need no database. A read that fails part way yields a failure, not a partial list.
 */
#include "forms/change_verify.hpp"

#include <spdlog/spdlog.h>

#include <charconv>

#include "connections/ssl_mode.hpp"
#include "forms/pg_answer.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace corvella::forms {

namespace {

constexpr std::string_view kFormClass = "Formulartyp";

struct SessionFailure {
  std::string code; // a connect failure code or "bad_ssl_mode"; never the inputs
};

// A session to the connection's database in its own transport mode, its queries bounded by the
// statement limit and spoken in UTF8 (the customer number and the client id are compared as UTF-8).
Result<pg::ConnPtr, SessionFailure> open_session(const connections::SidecarEnvInputs& inputs,
                                                 const VerifyLimits& limits) {
  // Parsed before any connection is tried, so an unknown transport word ends here without traffic.
  const auto mode = connections::parse_ssl_mode(inputs.ssl_mode);
  if (!mode) return fail(SessionFailure{connections::probe_code::kBadSslMode});
  const connections::ProbeParams params{inputs.host,     inputs.port,     inputs.database,
                                        inputs.username, inputs.password, inputs.ssl_mode};
  auto session = connections::try_connect(params, *mode, limits.connect);
  if (!session) return fail(SessionFailure{session.error().code});
  // Both settings go in one string, which PQsendQuery allows and PQsendQueryParams would not. They
  // hold for the session, so the later queries run under them too.
  const std::string setup =
      "SET statement_timeout = " + std::to_string(limits.statement.count()) + "; SET client_encoding = 'UTF8'";
  // With the default limits the server cancels a statement after 10 s and this side waits 11 s. A
  // slow query therefore normally ends with the server's own error, and the local deadline is left
  // for a server that has gone silent.
  const auto deadline = pg::Clock::now() + limits.statement + limits.answer_grace;
  if (PQsendQuery(session->get(), setup.c_str()) != 1 || !collect_answer(session->get(), deadline)) {
    return fail(SessionFailure{connections::probe_code::kOther});
  }
  return std::move(session).value();
}

// SQL NULL becomes none, which keeps it apart from an empty string.
std::optional<std::string> text_at(const PGresult* rows, int row, int column) {
  if (PQgetisnull(rows, row, column) == 1) return std::nullopt;
  return std::string(PQgetvalue(rows, row, column), static_cast<std::size_t>(PQgetlength(rows, row, column)));
}

// The whole cell must be a number that fits: "42" gives 42, while NULL, an empty cell, "42x" and a
// value beyond 64 bits give none.
std::optional<std::int64_t> integer_at(const PGresult* rows, int row, int column) {
  const auto text = text_at(rows, row, column);
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

void unreachable_before_send(std::string_view reason) {
  spdlog::warn("[FORMS] practice database unreachable before the send ({}); nothing sent", reason);
}

} // namespace

std::string_view to_text(ChangeKind kind) {
  return kind == ChangeKind::Create ? "Create" : "Update";
}

OrderedJson write_change_kind(const ChangeKind& kind) {
  return OrderedJson(to_text(kind));
}

// There is no catch-all lambda, so a new Outcome alternative does not compile until it gets a code
// here. The views point at string literals and outlive the outcome.
std::string_view outcome_code(const Outcome& outcome) {
  return std::visit(
      Overloaded{
          [](const outcome::Landed&) { return std::string_view("live_landed"); },
          [](const outcome::WroteButNotFound&) { return std::string_view("verify_wrote_but_not_found"); },
          [](const outcome::RefusedNothingWritten&) { return std::string_view("verify_refused_nothing_written"); },
          [](const outcome::WroteDespiteRefusal&) { return std::string_view("verify_wrote_despite_refusal"); },
          [](const outcome::ReadBackFailed&) { return std::string_view("verify_read_back_failed"); },
          [](const outcome::ManyOfOurs&) { return std::string_view("verify_many_of_ours"); },
          [](const outcome::NoResponse&) { return std::string_view("verify_no_response"); },
          [](const outcome::Incomplete&) { return std::string_view("verify_incomplete"); },
      },
      outcome);
}

Result<std::int64_t, LiveCode> baseline_revision(const connections::SidecarEnvInputs& inputs,
                                                 std::string_view expected_kundennummer, const VerifyLimits& limits) {
  auto session = open_session(inputs, limits);
  if (!session) {
    unreachable_before_send(session.error().code);
    return fail(LiveCode{verify_code::kNoBaseline});
  }
  // The session closes when `session` goes, on every path.
  auto kundennummer = connections::read_kundennummer(session->get());
  // Checked before the baseline is asked for, on the same session, so a revision is returned only
  // for the practice that was confirmed. A number that could not be read is passed on as none and
  // refused as unconfirmed.
  if (auto refused = confirm_practice(expected_kundennummer,
                                      kundennummer ? std::optional<std::string>(*kundennummer) : std::nullopt)) {
    return fail(*refused);
  }
  const auto deadline = pg::Clock::now() + limits.statement + limits.answer_grace;
  if (PQsendQuery(session->get(), std::string(kBaselineQuery).c_str()) != 1) {
    return fail(LiveCode{verify_code::kNoBaseline});
  }
  // A statement that hit its timeout arrives as an error result, not as a missing one, hence the
  // status test. An empty table still passes, because COALESCE yields one row holding 0.
  const PgResultPtr rows = collect_answer(session->get(), deadline);
  if (!rows || PQresultStatus(rows.get()) != PGRES_TUPLES_OK || PQntuples(rows.get()) < 1 ||
      PQnfields(rows.get()) < 1) {
    return fail(LiveCode{verify_code::kNoBaseline});
  }
  const auto baseline = integer_at(rows.get(), 0, 0);
  if (!baseline) return fail(LiveCode{verify_code::kNoBaseline});
  return *baseline;
}

// The blank test comes first, so a blank expected number cannot match a blank one in the database.
// " 100234 " confirms "100234", but "0100234" does not: the numbers are compared as text.
std::optional<LiveCode> confirm_practice(std::string_view expected, const std::optional<std::string>& found) {
  const std::string_view wanted = trim_unicode(expected);
  if (wanted.empty() || !found) return LiveCode{verify_code::kPracticeUnconfirmed};
  if (trim_unicode(*found) != wanted) return LiveCode{verify_code::kPracticeChanged};
  return std::nullopt;
}

ReadBack read_back_ours(const connections::SidecarEnvInputs& inputs, std::int64_t baseline, std::string_view client_id,
                        const VerifyLimits& limits) {
  auto session = open_session(inputs, limits);
  if (!session) return fail(ReadBackFailure{});
  // These strings must stay alive until the query is sent, since `values` holds bare pointers into
  // them. Passing them as parameters keeps the client id out of the SQL text.
  const std::string revision = std::to_string(baseline);
  const std::string client(client_id);
  const char* const values[] = {revision.c_str(), client.c_str()};
  const auto deadline = pg::Clock::now() + limits.statement + limits.answer_grace;
  if (PQsendQueryParams(session->get(), std::string(kReadBackQuery).c_str(), 2, nullptr, values, nullptr, nullptr, 0) !=
      1) {
    return fail(ReadBackFailure{});
  }
  const PgResultPtr rows = collect_answer(session->get(), deadline);
  if (!rows || PQresultStatus(rows.get()) != PGRES_TUPLES_OK || PQnfields(rows.get()) < 3) {
    return fail(ReadBackFailure{});
  }
  // No rows at all is a success with both lists empty, which the verdicts read as nothing written;
  // that is why each real failure has to return ReadBackFailure instead.
  Recovered out;
  for (int row = 0; row < PQntuples(rows.get()); ++row) {
    auto dtype = text_at(rows.get(), row, 0);
    auto entity_type = text_at(rows.get(), row, 1);
    const auto ident = integer_at(rows.get(), row, 2);
    // One unreadable cell drops the whole read: leaving the row out could make a written block
    // look unwritten.
    if (!dtype || !entity_type || !ident) return fail(ReadBackFailure{});
    auto& into = *dtype == "Create" ? out.created : out.updated;
    into.push_back(Created{std::move(*entity_type), *ident});
  }
  return out;
}

Counts counts(const Recovered& recovered) {
  Counts out;
  for (const Created& row : recovered.created) ++out.created[row.entity_type];
  for (const Created& row : recovered.updated) ++out.updated[row.entity_type];
  return out;
}

// Both maps are merged by type first, so a type known to one side only is still compared. Expected
// {A:2, B:1} against found {A:2, C:3} gives B with 1 and 0, then C with 0 and 3.
std::vector<CountMismatch> differences(const std::map<std::string, std::uint64_t>& expected,
                                       const std::map<std::string, std::uint64_t>& found, ChangeKind kind) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> both;
  for (const auto& [type, count] : expected) both[type].first = count;
  for (const auto& [type, count] : found) both[type].second = count;
  std::vector<CountMismatch> out;
  for (const auto& [type, pair] : both) {
    if (pair.first != pair.second) out.push_back(CountMismatch{kind, type, pair.first, pair.second});
  }
  return out;
}

// The order of the tests is the rule: a failed read-back outweighs any status, then the number of
// created forms decides, then other rows, and the status alone only when no row was found.
Outcome verdict_recovered(std::optional<std::uint16_t> status, const ReadBack& read_back) {
  if (!read_back) return outcome::ReadBackFailed{};
  std::vector<std::int64_t> idents;
  for (const Created& row : read_back->created) {
    if (row.entity_type == kFormClass) idents.push_back(row.ident);
  }
  // Only 2xx counts as accepted. A 302 is a refusal here, as the send does not follow redirects.
  const bool accepted = status && *status >= 200 && *status <= 299;
  if (idents.size() > 1) return outcome::ManyOfOurs{std::move(idents)};
  if (idents.size() == 1) {
    // A missing status is no refusal: one form and no answer is Landed, one form and a 504 is
    // WroteDespiteRefusal.
    if (status && !accepted) return outcome::WroteDespiteRefusal{idents.front(), *status};
    return outcome::Landed{idents.front()};
  }
  // No form, but rows of this client after the baseline: something of the block was written, so it is
  // not safe to send again.
  if (!read_back->created.empty() || !read_back->updated.empty()) return outcome::WroteButNotFound{status};
  // From here on no row was found: a 200 gives WroteButNotFound, a 503 RefusedNothingWritten, and
  // no answer NoResponse.
  if (accepted) return outcome::WroteButNotFound{};
  if (status) return outcome::RefusedNothingWritten{*status};
  return outcome::NoResponse{};
}

Outcome verdict_complete(std::optional<std::uint16_t> status, const ReadBack& read_back, const Counts& expected) {
  if (!read_back) return outcome::ReadBackFailed{};
  const Counts found = counts(*read_back);
  Outcome verdict = verdict_recovered(status, read_back);
  // Points into `verdict`, so `verdict` must stay unchanged until the ident has been copied into
  // Incomplete below. Any other outcome is returned as it is, without a count comparison.
  const auto* landed = std::get_if<outcome::Landed>(&verdict);
  if (landed == nullptr) return verdict;
  // Creations and updates are compared apart, so one missing "Create" is not evened out by one
  // extra "Update" of the same type. Creation mismatches come first in the list.
  std::vector<CountMismatch> mismatches = differences(expected.created, found.created, ChangeKind::Create);
  for (auto& mismatch : differences(expected.updated, found.updated, ChangeKind::Update)) {
    mismatches.push_back(std::move(mismatch));
  }
  if (mismatches.empty()) return verdict;
  return outcome::Incomplete{std::move(mismatches), landed->ident};
}

} // namespace corvella::forms
