#pragma once

// The pages' read-only view of local files: only what the person dropped on one of the program's
// windows during this run, a dropped file itself and a dropped folder with everything below it. Paths
// are compared after links are resolved, so a link inside a dropped folder that leads elsewhere leads
// nowhere. Nothing is ever written.
//
// The reads answer the pages' file operations (facility "fs"), each as the JSON value the page gets:
//   exists     {path}  -> true / false
//   stat       {path}  -> {"isFile","isDirectory","isSymlink","size","mtime" (ms since 1970),"readonly"}
//   read_dir   {path}  -> [{"name","isFile","isDirectory","isSymlink"}, ...] by name
//   read_file  {path}  -> [byte, ...]
//   read_text_file {path} -> text
//   read_text_file_lines {path} -> a reader id; read_text_file_lines_next {rid} -> [line or null, done]
//   (a reader ends at the end of its file, or when the page closes it: close_reader)
//
// Thread-safe: drops arrive on the main thread, reads run on any.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::platform {

// Why a read was refused or failed; the text goes to the page.
struct FileReadError {
  std::string message;
};

class PageFiles {
 public:
  // Files and folders dropped on a window: readable from now on, for the rest of the run.
  void admit_dropped(const std::vector<std::string>& paths);

  // The path with links resolved when it lies within what was dropped; a refusal otherwise.
  Result<std::filesystem::path, FileReadError> resolve(std::string_view path) const;

  // Runs one read ("exists", "read_file", ...) with the page's arguments. Fails for an operation that is
  // not a read (the page's file access is read-only) and for a path outside the dropped files.
  Result<Json, FileReadError> run(std::string_view operation, const Json& args);

  // Ends a line reader; false when there is none with this id.
  bool close_reader(std::uint64_t id);

 private:
  struct Root {
    std::filesystem::path path;
    bool folder = false;
  };
  Result<std::filesystem::path, FileReadError> path_argument(const Json& args) const;
  Result<Json, FileReadError> next_line(const Json& args);

  mutable std::mutex mutex_;
  std::vector<Root> roots_;
  std::map<std::uint64_t, std::unique_ptr<std::ifstream>> readers_;
  std::uint64_t next_reader_ = 1;
};

} // namespace corvella::platform
