/*
 * Bridges the note-draft store and the commands, whose failures are AppErrors. Each job passes a
 * lambda to on_store, which builds a fresh DraftStore, runs the lambda at once and sends a failure
 * through draft_app_error. Nothing is kept between jobs, so the data directory is looked up anew
 * on every call.
 */
#include "notes/drafts/draft_jobs.hpp"

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "util/overloaded.hpp"

namespace corvella::notes {

namespace {

// The store on the current root, the store's error as an AppError.
template <typename T, typename Operation>
AppResult<T> on_store(Operation&& operation) {
  // An unknown data directory ends the job here, before the operation runs; TRY passes that
  // AppError on unchanged.
  const DraftStore store(TRY(drafts_root()));
  auto result = operation(store);
  if (!result) return fail(draft_app_error(result.error()));
  // A void result has no value to move out, so the two cases need separate returns, chosen at
  // compile time.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

} // namespace

AppResult<std::filesystem::path> drafts_root() {
  const auto data = data_dir_path();
  if (!data) return fail(AppError::file("the data directory is unknown"));
  return *data / "note-drafts";
}

AppError draft_app_error(const DraftError& error) {
  return std::visit(Overloaded{
                        [](const DraftError::InvalidId& e) {
                          return AppError::validation(fmt::format("{} id is not a UUID", e.kind));
                        },
                        [](const DraftError::TooLarge&) { return AppError::notes(NotesFailure::TooLarge); },
                        [](const DraftError::UnknownVersion& e) {
                          return AppError::validation(fmt::format("draft format {} is not known", e.version));
                        },
                        [](const DraftError::Io& e) { return AppError::file(e.message); },
                    },
                    error.reason);
}

AppResult<std::vector<NoteDraft>> note_draft_list_job(std::string_view user_id) {
  return on_store<std::vector<NoteDraft>>([&](const DraftStore& store) { return store.list(user_id); });
}

AppResult<std::optional<NoteDraft>> note_draft_read_job(std::string_view user_id, std::string_view note_id) {
  // A missing draft is a success holding an empty optional, so callers must tell it from an error.
  return on_store<std::optional<NoteDraft>>([&](const DraftStore& store) { return store.read(user_id, note_id); });
}

AppResult<void> note_draft_write_job(std::string_view user_id, const NoteDraft& draft) {
  return on_store<void>([&](const DraftStore& store) { return store.write(user_id, draft); });
}

AppResult<void> note_draft_clear_job(std::string_view user_id, std::string_view note_id) {
  return on_store<void>([&](const DraftStore& store) { return store.clear(user_id, note_id); });
}

} // namespace corvella::notes
