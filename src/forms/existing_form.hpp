#pragma once

// Whether a form's Kürzel is already taken in the practice: a short session of its own to the active
// connection's practice database (never the connector's), with the transport mode the connection was
// tested with, one bounded query on the visible forms, and the session closed whatever happens. A taken
// Kürzel becomes the one run-event line the application adds to a plan's run: the existing-form question.
//
//   auto used = kuerzel_already_used(inputs, "ANAM");   // true, false, or a code such as "bad_ssl_mode"
//   if (used && *used) lines += existing_form_question("ANAM", "Anamnese");
//
// Nothing here logs: the inputs hold the password.

#include <chrono>
#include <string>
#include <string_view>

#include "connections/failure_code.hpp"
#include "connections/launch_settings.hpp"
#include "connections/probe.hpp"
#include "util/result.hpp"

namespace corvella::forms {

// The failure code of a query that failed, was cancelled by its time limit or did not answer in time.
inline constexpr std::string_view kKuerzelCheckFailed = "kuerzel_check_failed";

struct ExistingFormLimits {
  // The connect, as the connection test bounds it.
  connections::ProbeLimits connect;
  // The server's statement_timeout for the query: a practice that is slow (a lock, a busy server)
  // makes the check fail rather than hold the run.
  std::chrono::milliseconds statement{5'000};
  // How much longer than `statement` this side waits for an answer before it gives the session up (a
  // server that stopped answering altogether).
  std::chrono::milliseconds answer_grace{500};
};

// True when a visible form of the practice has exactly this Kürzel. Failure codes: "incomplete" and
// "bad_port" for a connection without host, database, user name or port; "bad_ssl_mode" for a transport
// word that does not parse; try_connect's codes; kKuerzelCheckFailed.
Result<bool, connections::FailureCode> kuerzel_already_used(const connections::SidecarEnvInputs& inputs,
                                                            std::string_view kuerzel,
                                                            const ExistingFormLimits& limits = {});

// {"event":"question","file":K,"kind":"existing_form","suggested":K,"title":T,"v":1} and a line feed.
std::string existing_form_question(std::string_view kuerzel, std::string_view title);

} // namespace corvella::forms
