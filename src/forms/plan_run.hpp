#pragma once

// Running a held form plan: the connector rehearses the import of the form the plan cache holds under a
// plan id (it writes nothing), and its report reaches the window as a run of the forms-import recipe.
// When a visible form of the active practice already has the plan's Kürzel, the run ends with the
// existing-form question, so the person can choose what to do.
//
// A run keeps no state: it takes no import slot, leaves the plan held (it can be run again) and sends
// all its events (started, the lines, finished) before it returns. Its log lines name the plan's Kürzel
// and counts, never the plan's pages or the connection's password.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "connections/launch_settings.hpp"
#include "errors/app_error.hpp"
#include "forms/existing_form.hpp"
#include "forms/plan_cache.hpp"
#include "util/event_sink.hpp"
#include "vireon/sidecar.hpp"

namespace corvella::forms {

inline constexpr std::string_view kFormsPlanTool = "vireon_forms_plan";
inline constexpr std::string_view kNothingPlanned = "the form import reported no events; nothing was planned";

// The active practice connection's inputs, password included; none when no connection is active.
using ConnectionInputs = std::function<AppResult<std::optional<connections::SidecarEnvInputs>>()>;

// What a run reaches; every member is required. The pointers must outlive the run.
struct PlanRunSources {
  PlanCache* plans = nullptr;
  // Called, never started: a run without a running connector fails.
  vireon::VireonSidecar* connector = nullptr;
  ConnectionInputs connection;
  ExistingFormLimits check;
};

// Runs the plan held under `plan_id`, its events to `events`; answers the number of line events sent.
// Config "that form plan is no longer available (plan_id '...'); parse the PDF again" when none is
// held, and the connector call's error unchanged (Config "vireon sidecar is not connected; ..." without
// a connector), each before any event; Config kNothingPlanned, after the events, when no line was sent.
// A failed existing-form check is logged and the run goes on without the question.
AppResult<std::size_t> run_forms_plan(std::string_view plan_id, const PlanRunSources& sources, EventSink& events);

} // namespace corvella::forms
