#pragma once

// What a drop from the system stands for: dropped folders walked into the files they hold, and what
// could not be taken, named for the person. Only metadata is read here, never a file's contents.
//
//   auto drop = expand_dropped_paths({"/home/a/Formulare", "/home/a/Brief.pdf"});
//   // drop.files: the folder's files depth first in natural order, then "/home/a/Brief.pdf"
//
// A walk looks at most 2000 entries (hidden ones, whose names begin with ".", are skipped and not
// counted) and 16 levels below the dropped folder; symbolic links inside a dropped folder are never
// followed, while a dropped link itself is.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::chat_files {

inline constexpr std::size_t kWalkMaxDepth = 16;
inline constexpr std::size_t kWalkBudget = 2000;

// One dropped path, or one part of a dropped folder, that cannot be taken. `code` is one of
// "folder_too_deep", "folder_unreadable", "folder_too_large", "empty_folder", "missing", "unreadable".
struct RejectedPath {
  std::string name;
  std::string code;
  std::optional<std::uint64_t> count;
  std::string reason;

  // Keys "name", "code", "count" (null when none), "reason" in that order.
  static constexpr auto json_fields() {
    using R = RejectedPath;
    return record::describe<R>("RejectedPath", Wording::Named, record::required("name", &R::name),
                               record::required("code", &R::code), record::nullable("count", &R::count),
                               record::required("reason", &R::reason));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const RejectedPath&) const = default;
};

struct ExpandedDrop {
  std::vector<std::string> files;
  std::vector<RejectedPath> rejected;

  // Keys "files", "rejected".
  static constexpr auto json_fields() {
    using R = ExpandedDrop;
    return record::describe<R>("ExpandedDrop", Wording::Named, record::required("files", &R::files),
                               record::required("rejected", &R::rejected));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ExpandedDrop&) const = default;
};

// One refusal met while walking a dropped folder.
struct WalkRejection {
  std::string code;
  std::string name;
  std::optional<std::uint64_t> count;
  bool operator==(const WalkRejection&) const = default;
};

struct Walked {
  std::vector<std::string> files;
  std::vector<WalkRejection> rejected;
};

// The last component of the path as text (invalid UTF-8 replaced); the whole path when it has none.
std::string name_of(const std::filesystem::path& path);

// `dir` relative to the parent of `root` (to `root` itself when it has no parent), so the label begins
// with the dropped folder's own name ("Forms/2023/old"); name_of(dir) when dir lies elsewhere.
std::string label_within(const std::filesystem::path& root, const std::filesystem::path& dir);

// Natural order of names: runs of ASCII digits compare by value ("Form 2" before "form 10"), other
// characters by their full lower-case mapping, so names differing only in case or leading zeros are equal.
std::weak_ordering natural_cmp(std::string_view a, std::string_view b);

// Walks one dropped folder: its files depth first, a folder's own files before its subfolders', each
// folder's entries in natural order. More than 2000 entries refuse the whole folder.
Walked walk_folder(const std::filesystem::path& root);

// Expands the dropped paths in their order: folders become their files, anything else is taken as it
// is; what cannot be read or walked is listed in `rejected`.
ExpandedDrop expand_dropped_paths(const std::vector<std::string>& paths);

} // namespace corvella::chat_files
