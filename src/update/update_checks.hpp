#pragma once

// The three ways the program looks for a newer release:
// - check_for_update: the background check the update checker runs. It never fails towards its
//   caller; every outcome is logged and a newer release is announced with "update-available", again
//   on every check that finds it.
// - check_for_update_on_request: the front end's check. Answers the description of the newer release,
//   or nothing when the program is up to date; emits nothing.
// - download_and_install: checks again, downloads the newer release with an "update-progress" event
//   per received piece, and installs it once its signature is accepted. One download or installation
//   runs at a time. The new program runs after a restart.
//
// Failures carry the texts the front end shows ("Updater not available: ...", "Update check failed:
// ...", "Failed to check for update: ...", "No update available", "Failed to download update: ...").

#include <optional>
#include <string>

#include "update/update_payloads.hpp"
#include "update/updater.hpp"
#include "util/cancellation.hpp"
#include "util/event_sink.hpp"
#include "util/result.hpp"

namespace corvella::update {

// A check or download the front end asked for that failed; the text is shown as it is.
struct UpdateRequestError {
  std::string message;
};

void check_for_update(const UpdaterSetup& setup, EventSink& events,
                      const std::optional<CancellationToken>& cancel = {});

Result<std::optional<UpdateAvailablePayload>, UpdateRequestError> check_for_update_on_request(
    const UpdaterSetup& setup);

Result<void, UpdateRequestError> download_and_install(const UpdaterSetup& setup, EventSink& events);

} // namespace corvella::update
