#pragma once

// Saving a downloaded recording: the body goes, chunk by chunk, into the util's partial file beside the
// chosen file; only a complete file, synced to the disk, is renamed over the chosen one. Whatever fails
// on the way, the partial file is removed and the chosen file stays as it was. Every failure of the file
// work is the one answer not_saved.

#include <filesystem>

#include "errors/app_error.hpp"
#include "util/atomic_file.hpp"

namespace corvella::recordings {

// File "the recording could not be saved there".
AppError not_saved();

// The partial file's path for the target (see corvella::part_path); not_saved when the target has no
// folder or no file name.
AppResult<std::filesystem::path> part_path(const std::filesystem::path& target);

} // namespace corvella::recordings
