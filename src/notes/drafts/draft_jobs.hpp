#pragma once

// The file work of the four note-draft commands, each one job: find the drafts root, run one store
// operation on a store built for it, and turn the store's error into the command's AppError.
//
// The commands call these on a worker of the command pool, where blocking work belongs (the program's
// UI thread never waits for a disk flush), through `blocking`.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "notes/drafts/draft_store.hpp"

namespace corvella::notes {

// <per-user data folder>/note-drafts, composed only (nothing is created); File "the data directory is
// unknown" when there is no per-user data folder.
AppResult<std::filesystem::path> drafts_root();

// InvalidId: Validation "<kind> id is not a UUID"; TooLarge: Notes TooLarge; UnknownVersion:
// Validation "draft format <n> is not known"; Io: File with its text.
AppError draft_app_error(const DraftError& error);

// Runs one job and answers its result; a job that ends abnormally (throws) becomes File
// "draft task failed: <description>" instead of taking the worker down.
template <typename T>
AppResult<T> blocking(const std::function<AppResult<T>()>& job) {
  try {
    return job();
  } catch (const std::exception& error) {
    return fail(AppError::file(std::string("draft task failed: ") + error.what()));
  } catch (...) {
    return fail(AppError::file("draft task failed: unknown failure"));
  }
}

AppResult<std::vector<NoteDraft>> note_draft_list_job(std::string_view user_id);
AppResult<std::optional<NoteDraft>> note_draft_read_job(std::string_view user_id, std::string_view note_id);
AppResult<void> note_draft_write_job(std::string_view user_id, const NoteDraft& draft);
AppResult<void> note_draft_clear_job(std::string_view user_id, std::string_view note_id);

} // namespace corvella::notes
