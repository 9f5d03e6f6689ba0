/*
 * Carries out the background check, the check on request and the installation, each with an
 * Updater newly created from the setup. The background check reports only through the log and an
 * event, while the other two return their outcome to the caller. An installation does not take
 * over an earlier check's result but checks again, then holds a process-wide slot while it
 * downloads and installs.
 */
#include "update/update_checks.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdint>

namespace corvella::update {

namespace {

// Held while a download or installation runs; a second one is refused rather than queued.
std::atomic<bool> g_installing{false};

// The exchange returns the previous value, so of several simultaneous callers only the one that
// saw false gets the slot. The destructor clears the flag only for that holder; otherwise a
// refused caller would free the slot of the installation still running.
class InstallSlot {
 public:
  InstallSlot() : taken_(!g_installing.exchange(true)) {}
  ~InstallSlot() {
    if (taken_) g_installing = false;
  }
  InstallSlot(const InstallSlot&) = delete;
  InstallSlot& operator=(const InstallSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

UpdateAvailablePayload describe(const FoundUpdate& found) {
  UpdateAvailablePayload payload;
  payload.version = found.version;
  payload.body = found.notes;
  if (found.date) payload.date = render_release_date(*found.date);
  return payload;
}

// An event that cannot be delivered changes nothing about the check or the download.
void emit_quietly(EventSink& events, std::string_view name, const OrderedJson& payload) {
  corvella::emit_quietly(events, name, payload, "[UPDATE]");
}

} // namespace

void check_for_update(const UpdaterSetup& setup, EventSink& events, const std::optional<CancellationToken>& cancel) {
  spdlog::info("[UPDATE] Checking for updates...");
  auto updater = Updater::create(setup);
  if (!updater) {
    spdlog::warn("[UPDATE] Updater not available: {}", updater.error().message);
    return;
  }
  auto found = updater->check(cancel);
  if (!found) {
    // At the default level a failed background check leaves no trace; the next check is the retry.
    spdlog::debug("[UPDATE] Check failed: {}", found.error().message);
    return;
  }
  // Two layers: a failed result was handled above, and an empty optional inside a good result
  // means there is no newer release.
  if (!*found) {
    spdlog::info("[UPDATE] App is up to date");
    return;
  }
  const FoundUpdate& update = **found;
  spdlog::info("[UPDATE] Update available: {} -> {}", update.current_version, update.version);
  emit_quietly(events, kUpdateAvailableEvent, to_ordered_json(describe(update)));
}

Result<std::optional<UpdateAvailablePayload>, UpdateRequestError> check_for_update_on_request(
    const UpdaterSetup& setup) {
  spdlog::info("[UPDATE] Manual update check requested");
  auto updater = Updater::create(setup);
  if (!updater) return fail(UpdateRequestError{"Updater not available: " + updater.error().message});
  auto found = updater->check();
  if (!found) {
    spdlog::warn("[UPDATE] Check failed: {}", found.error().message);
    return fail(UpdateRequestError{"Update check failed: " + found.error().message});
  }
  if (!*found) {
    spdlog::info("[UPDATE] App is up to date");
    // Being up to date is a success with an empty value, so the caller can tell it from a failed
    // check.
    return std::optional<UpdateAvailablePayload>{};
  }
  spdlog::info("[UPDATE] Update available: {}", (*found)->version);
  return std::optional<UpdateAvailablePayload>{describe(**found)};
}

Result<void, UpdateRequestError> download_and_install(const UpdaterSetup& setup, EventSink& events) {
  spdlog::info("[UPDATE] Starting download...");
  auto updater = Updater::create(setup);
  if (!updater) return fail(UpdateRequestError{"Updater not available: " + updater.error().message});
  auto found = updater->check();
  if (!found) return fail(UpdateRequestError{"Failed to check for update: " + found.error().message});
  if (!*found) return fail(UpdateRequestError{"No update available"});

  // Taken only after the check, so a second request still runs its own check and is refused only
  // if that finds an update. The slot is held until the function returns, on failure as well.
  const InstallSlot slot;
  if (!slot.taken()) return fail(UpdateRequestError{"Failed to download update: another update is being installed"});

  std::atomic<std::uint64_t> downloaded{0};
  auto on_piece = [&](std::size_t length, std::optional<std::uint64_t> total) {
    // fetch_add returns the value before the addition, so the length is added again: with 1000
    // bytes counted, a piece of 200 reports 1200.
    const std::uint64_t so_far = downloaded.fetch_add(length) + length;
    emit_quietly(events, kUpdateProgressEvent, to_ordered_json(UpdateProgressPayload{so_far, total}));
  };
  auto on_downloaded = [] { spdlog::info("[UPDATE] Download complete, ready for restart"); };
  auto installed = updater->download_and_install(**found, on_piece, on_downloaded);
  // One call does both steps, so a failed installation carries this download prefix too.
  if (!installed) return fail(UpdateRequestError{"Failed to download update: " + installed.error().message});
  return {};
}

} // namespace corvella::update
