/*
 * Turns any failure of the shared path helper into the one not_saved error and passes its path
 * through otherwise.
 */
#include "recordings/save.hpp"

namespace corvella::recordings {

AppError not_saved() {
  return AppError::file("the recording could not be saved there");
}

AppResult<std::filesystem::path> part_path(const std::filesystem::path& target) {
  // Without the qualifier this would call the function itself, without end.
  auto path = corvella::part_path(target);
  if (!path) return fail(not_saved());
  return std::move(path).value();
}

} // namespace corvella::recordings
