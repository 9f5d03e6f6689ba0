#include "forms/existing_form.hpp"

#include <libpq-fe.h>

#include <memory>

#include "connections/ssl_mode.hpp"
#include "forms/pg_answer.hpp"
#include "pg/connect.hpp"
#include "util/text.hpp"

namespace corvella::forms {

namespace {

using connections::FailureCode;

constexpr const char* kVisibleFormQuery = "SELECT ident FROM formulartyp WHERE visible AND kuerzel = $1 LIMIT 1";

Result<bool, FailureCode> query_visible_form(pg_conn* session, std::string_view kuerzel,
                                             const ExistingFormLimits& limits) {
  const auto deadline = pg::Clock::now() + limits.statement + limits.answer_grace;
  // The server ends the query at the limit; the Kürzel is compared as UTF-8 whatever the server's default.
  const std::string setup =
      "SET statement_timeout = " + std::to_string(limits.statement.count()) + "; SET client_encoding = 'UTF8'";
  if (PQsendQuery(session, setup.c_str()) != 1 || !collect_answer(session, deadline)) {
    return fail(FailureCode{std::string(kKuerzelCheckFailed)});
  }
  const std::string value(kuerzel);
  const char* const values[] = {value.c_str()};
  if (PQsendQueryParams(session, kVisibleFormQuery, 1, nullptr, values, nullptr, nullptr, 0) != 1) {
    return fail(FailureCode{std::string(kKuerzelCheckFailed)});
  }
  const PgResultPtr rows = collect_answer(session, deadline);
  if (!rows || PQresultStatus(rows.get()) != PGRES_TUPLES_OK)
    return fail(FailureCode{std::string(kKuerzelCheckFailed)});
  return PQntuples(rows.get()) > 0;
}

} // namespace

Result<bool, FailureCode> kuerzel_already_used(const connections::SidecarEnvInputs& inputs, std::string_view kuerzel,
                                               const ExistingFormLimits& limits) {
  // A blank host would reach a local socket instead of the practice.
  if (trim_unicode(inputs.host).empty() || trim_unicode(inputs.database).empty() ||
      trim_unicode(inputs.username).empty()) {
    return fail(FailureCode{connections::probe_code::kIncomplete});
  }
  if (inputs.port == 0) return fail(FailureCode{connections::probe_code::kBadPort});
  const auto mode = connections::parse_ssl_mode(inputs.ssl_mode);
  if (!mode) return fail(FailureCode{connections::probe_code::kBadSslMode});

  const connections::ProbeParams params{inputs.host,     inputs.port,     inputs.database,
                                        inputs.username, inputs.password, inputs.ssl_mode};
  auto session = TRY(connections::try_connect(params, *mode, limits.connect));
  // The session closes when `session` goes, on every path.
  return query_visible_form(session.get(), kuerzel, limits);
}

std::string existing_form_question(std::string_view kuerzel, std::string_view title) {
  // Written out in this key order, which is the run-event format's ascending byte order.
  OrderedJson question = OrderedJson::object();
  question["event"] = "question";
  question["file"] = kuerzel;
  question["kind"] = "existing_form";
  question["suggested"] = kuerzel;
  question["title"] = title;
  question["v"] = 1;
  return to_json_text(question) + "\n";
}

} // namespace corvella::forms
