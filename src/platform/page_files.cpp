/*
 * Admits dropped paths as roots and runs the pages' reads against them. A path goes from run
 * through path_argument to resolve, which resolves its links and compares the result with roots_;
 * only then does the operation itself run. Line reading spans several calls: run opens a stream
 * and returns its id, and next_line advances it until the end is reached or close_reader removes
 * it. One mutex guards both the roots and the readers.
 */
#include "platform/page_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace corvella::platform {
namespace {

namespace fs = std::filesystem;

// Whether `path` is `root` or lies below it, component by component ("/a/bc" is not below "/a/b").
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue; // the empty last component of a path ending in "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

FileReadError io_error(std::string_view what, const fs::path& path, const std::error_code& error) {
  return FileReadError{fmt::format("failed to {} {}: {}", what, path.string(), error.message())};
}

Result<std::string, FileReadError> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(FileReadError{fmt::format("failed to open {}", path.string())});
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(FileReadError{fmt::format("failed to read {}", path.string())});
  return bytes;
}

// In a listing `status` has followed links while `symlink` describes the entry itself, so a link
// to a folder has both isDirectory and isSymlink true.
Json entry_kind(const fs::file_status& status, bool symlink) {
  return Json{
      {"isFile", fs::is_regular_file(status)}, {"isDirectory", fs::is_directory(status)}, {"isSymlink", symlink}};
}

} // namespace

void PageFiles::admit_dropped(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  for (const std::string& dropped : paths) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(dropped, error);
    // A path that cannot be resolved is skipped and the others are still admitted. Links must be
    // resolved here just as in resolve, because the two results are compared.
    if (error || !resolved.is_absolute()) continue;
    const bool folder = fs::is_directory(resolved, error);
    roots_.push_back({std::move(resolved), folder});
  }
}

Result<fs::path, FileReadError> PageFiles::resolve(std::string_view path) const {
  const fs::path asked(path);
  if (path.empty() || !asked.is_absolute()) {
    return fail(FileReadError{fmt::format("forbidden path: {} (an absolute path is needed)", path)});
  }
  std::error_code error;
  // weakly_canonical accepts a path whose last parts do not exist, so "exists" can answer false
  // for a missing file in a dropped folder. With a plain folder "/d", "/d/../e" is judged as "/e".
  fs::path resolved = fs::weakly_canonical(asked, error);
  if (error) return fail(FileReadError{fmt::format("forbidden path: {}", path)});
  // Taken after the disk work above, so a slow path does not hold up drops or line readers.
  std::lock_guard lock(mutex_);
  const bool admitted = std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) {
    return root.folder ? is_within(resolved, root.path) : resolved == root.path;
  });
  if (!admitted) return fail(FileReadError{fmt::format("forbidden path: {}", path)});
  return resolved;
}

Result<fs::path, FileReadError> PageFiles::path_argument(const Json& args) const {
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
    return fail(FileReadError{"missing required key path"});
  }
  // Paths relative to a base folder of the application are not part of what the pages may read.
  if (args.contains("options") && args["options"].is_object() && args["options"].contains("baseDir") &&
      !args["options"]["baseDir"].is_null()) {
    return fail(FileReadError{"forbidden path: base folders are not readable"});
  }
  return resolve(args["path"].get<std::string>());
}

Result<Json, FileReadError> PageFiles::run(std::string_view operation, const Json& args) {
  // Handled before the path check because it carries a reader id, not a path; the path was checked
  // when the reader was opened.
  if (operation == "read_text_file_lines_next") return next_line(args);
  const bool is_read = operation == "exists" || operation == "stat" || operation == "read_dir" ||
                       operation == "read_file" || operation == "read_text_file" || operation == "read_text_file_lines";
  if (!is_read)
    return fail(FileReadError{fmt::format("the file operation {} is not allowed: files are read-only", operation)});
  const fs::path path = TRY(path_argument(args));
  std::error_code error;

  if (operation == "exists") return Json(fs::exists(path, error));
  if (operation == "stat") {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      return fail(io_error("stat", path, std::error_code(errno, std::generic_category())));
    }
    const auto status = fs::status(path, error);
    // `path` already has its links resolved, so isSymlink is false even when the page asked about
    // a link.
    Json answer = entry_kind(status, false);
    answer["size"] = static_cast<std::uint64_t>(info.st_size);
    // Whole milliseconds: 5 s and 250000000 ns give 5250.
    answer["mtime"] = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    answer["readonly"] = ::access(path.c_str(), W_OK) != 0;
    return answer;
  }
  if (operation == "read_dir") {
    Json entries = Json::array();
    std::vector<std::pair<std::string, Json>> found;
    // A failing step sets `error` instead of throwing and ends the loop; the check below then
    // discards the entries found so far, so no partial listing is returned.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      Json entry = entry_kind(it->status(ignored), it->is_symlink(ignored));
      entry["name"] = it->path().filename().string();
      found.emplace_back(it->path().filename().string(), std::move(entry));
    }
    if (error) return fail(io_error("read the folder", path, error));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, entry] : found) entries.push_back(std::move(entry));
    return entries;
  }
  if (operation == "read_file") {
    const std::string bytes = TRY(read_all(path));
    Json answer = Json::array();
    // unsigned char keeps the numbers within 0 to 255; a signed char would turn byte 200 into -56.
    for (unsigned char byte : bytes) answer.push_back(byte);
    return answer;
  }
  if (operation == "read_text_file") return Json(TRY(read_all(path)));

  // read_text_file_lines
  auto reader = std::make_unique<std::ifstream>(path);
  if (!*reader) return fail(FileReadError{fmt::format("failed to open {}", path.string())});
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_reader_++;
  readers_.emplace(id, std::move(reader));
  return Json(id);
}

Result<Json, FileReadError> PageFiles::next_line(const Json& args) {
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) {
    return fail(FileReadError{"missing required key rid"});
  }
  const auto id = args["rid"].get<std::uint64_t>();
  // Held through the read as well, so close_reader on another thread cannot destroy the stream
  // while getline is using it.
  std::lock_guard lock(mutex_);
  auto it = readers_.find(id);
  if (it == readers_.end()) return fail(FileReadError{fmt::format("no line reader {}", id)});
  std::string line;
  // A file holding "a\r\nb" gives ["a", false], ["b", false] and then [null, true]; the last line
  // counts even without a line break.
  if (std::getline(*it->second, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Json::array({line, false});
  }
  // The end removes the reader, so a further call with this id fails with "no line reader".
  readers_.erase(it);
  return Json::array({nullptr, true});
}

bool PageFiles::close_reader(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return readers_.erase(id) > 0;
}

} // namespace corvella::platform
