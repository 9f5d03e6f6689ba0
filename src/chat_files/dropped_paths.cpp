/*
 * Turns the paths of a drop into a flat list of files plus a list of rejections with their
 * reasons. Plain files pass straight through, while a folder is walked depth first, with its own
 * files before those of its subfolders and each group in natural order. One Walk record is shared
 * by the whole recursion, so the entry budget covers the tree and not each folder. Going over it
 * discards everything found in that folder, but other dropped paths are unaffected.
 */
#include "chat_files/dropped_paths.hpp"

#include <algorithm>
#include <system_error>

#include <spdlog/spdlog.h>

#include "util/letter_case.hpp"
#include "util/text.hpp"

namespace corvella::chat_files {

namespace fs = std::filesystem;

std::string name_of(const fs::path& path) {
  fs::path last = path.filename();
  // "/a/b/" has an empty file name; its last component is still "b".
  if (last.empty() && path.has_relative_path()) last = path.parent_path().filename();
  // A path such as "/" has no last component at all, so the whole path serves as the name.
  return decode_utf8_lossy(last.empty() ? path.string() : last.string());
}

std::string label_within(const fs::path& dropped, const fs::path& dir) {
  // A folder dropped as "/a/Forms/" is the folder "/a/Forms": its labels begin with "Forms" too.
  fs::path root = dropped;
  while (root.filename().empty() && root.has_relative_path()) root = root.parent_path();
  const fs::path base = root.has_parent_path() && root.parent_path() != root ? root.parent_path() : root;
  // For a drop of "/a/Forms/" the base is "/a", so the folder "/a/Forms/Tax" is labelled
  // "Forms/Tax".
  const fs::path relative = dir.lexically_relative(base);
  // An empty result or a leading ".." means dir does not lie under the base; its bare name is used
  // then.
  if (relative.empty() || *relative.begin() == "..") return name_of(dir);
  return decode_utf8_lossy(relative.generic_string());
}

namespace {

bool is_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// The run of ASCII digits that starts at `at`, and where it ends.
std::string_view digit_run(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(at, end - at);
}

// The run's value, or none when it does not fit 128 bits.
std::optional<unsigned __int128> value_of(std::string_view run) {
  unsigned __int128 value = 0;
  const unsigned __int128 limit = ~static_cast<unsigned __int128>(0);
  for (char c : run) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before it can happen. Scaled down to a limit of 255: at value 25 the
    // digit 5 passes, as (255 - 5) / 10 is 25, while the digit 6 gives 24 and is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::weak_ordering compare_runs(std::string_view a, std::string_view b) {
  const auto va = value_of(a);
  const auto vb = value_of(b);
  if (va && vb) {
    // Leading zeros do not count: "007" and "7" are equivalent.
    if (*va == *vb) return std::weak_ordering::equivalent;
    return *va < *vb ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  // Used when at least one run is too big for a number: the shorter run comes first, and equal
  // lengths compare digit by digit.
  if (a.size() != b.size()) return a.size() < b.size() ? std::weak_ordering::less : std::weak_ordering::greater;
  const int c = a.compare(b);
  return c == 0 ? std::weak_ordering::equivalent : c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
}

// The full lower-case mapping of one character as UTF-8; byte order of UTF-8 is code point order, and
// a mapping that is a prefix of the other compares first, as element-wise comparison would.
std::string lower_of(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c >= U'A' && c <= U'Z' ? c + 32 : c));
  std::string one;
  append_utf8(one, c);
  return to_lower_unicode(one);
}

} // namespace

std::weak_ordering natural_cmp(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    if (i >= a.size() && j >= b.size()) return std::weak_ordering::equivalent;
    if (i >= a.size()) return std::weak_ordering::less;
    if (j >= b.size()) return std::weak_ordering::greater;
    const Utf8Char ca = decode_utf8_char(a, i);
    const Utf8Char cb = decode_utf8_char(b, j);
    // Runs are compared as numbers only where both sides have a digit, so "file2" comes before
    // "file10": the letters match, then 2 is less than 10. A digit facing a letter is compared as
    // a character.
    if (is_digit(ca.code_point) && is_digit(cb.code_point)) {
      const std::string_view ra = digit_run(a, i);
      const std::string_view rb = digit_run(b, j);
      if (const auto order = compare_runs(ra, rb); order != 0) return order;
      i += ra.size();
      j += rb.size();
      continue;
    }
    const std::string la = lower_of(ca.code_point);
    const std::string lb = lower_of(cb.code_point);
    if (const int c = la.compare(lb); c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
    i += ca.length;
    j += cb.length;
  }
}

namespace {

struct Walk {
  // A reference, so the root path must outlive the walk.
  const fs::path& root;
  Walked walked;
  std::size_t budget = kWalkBudget;
  bool too_large = false;
};

void sort_naturally(std::vector<fs::path>& paths) {
  // Names like "a1" and "A01" are equivalent, and the stable sort keeps such entries in the order
  // the listing gave them.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const fs::path& a, const fs::path& b) { return natural_cmp(name_of(a), name_of(b)) < 0; });
}

void descend(Walk& walk, const fs::path& dir, std::size_t depth) {
  // The root has depth 0, so folders down to kWalkMaxDepth are still listed. A deeper one is
  // rejected alone and the walk goes on with its siblings.
  if (depth > kWalkMaxDepth) {
    walk.walked.rejected.push_back({"folder_too_deep", label_within(walk.root, dir), kWalkMaxDepth});
    return;
  }
  std::error_code ec;
  fs::directory_iterator listing(dir, ec);
  if (ec) {
    walk.walked.rejected.push_back({"folder_unreadable", label_within(walk.root, dir), std::nullopt});
    return;
  }
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    const fs::path& entry = listing->path();
    // Hidden entries are skipped before the budget is touched, so they use none of it.
    if (entry.filename().string().starts_with('.')) continue;
    // Tested before the decrement: exactly kWalkBudget entries still pass, and the next one marks
    // the tree as too large.
    if (walk.budget == 0) {
      walk.too_large = true;
      return;
    }
    --walk.budget;
    std::error_code meta_ec;
    // Does not follow links, so a link back to a parent folder cannot send the walk in circles.
    // Links are neither walked nor listed, but they do use budget.
    const fs::file_status status = fs::symlink_status(entry, meta_ec);
    if (meta_ec) continue;
    if (fs::is_directory(status))
      folders.push_back(entry);
    else if (!fs::is_symlink(status))
      files.push_back(entry);
  }
  sort_naturally(files);
  sort_naturally(folders);
  for (const fs::path& file : files) walk.walked.files.push_back(file.string());
  for (const fs::path& folder : folders) {
    if (walk.too_large) return;
    descend(walk, folder, depth + 1);
  }
}

} // namespace

Walked walk_folder(const fs::path& root) {
  Walk walk{root, {}};
  descend(walk, root, 0);
  // A partial list is not returned: files and earlier rejections give way to this single one.
  if (walk.too_large) return Walked{{}, {{"folder_too_large", name_of(root), kWalkBudget}}};
  if (walk.walked.files.empty()) walk.walked.rejected.push_back({"empty_folder", name_of(root), std::nullopt});
  return std::move(walk.walked);
}

ExpandedDrop expand_dropped_paths(const std::vector<std::string>& paths) {
  ExpandedDrop drop;
  for (const std::string& text : paths) {
    const fs::path path(text);
    std::string name = name_of(path);
    std::error_code ec;
    // Follows links, so a dropped link to a folder is walked, unlike a link found inside one.
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
      const bool missing = ec == std::errc::no_such_file_or_directory;
      drop.rejected.push_back(
          {std::move(name), missing ? "missing" : "unreadable", std::nullopt, "cannot be read: " + ec.message()});
    } else if (fs::is_directory(status)) {
      Walked walked = walk_folder(path);
      for (WalkRejection& r : walked.rejected) {
        // Has to be built before r.code is moved from on the next line.
        std::string reason = r.code + " while walking the dropped folder";
        drop.rejected.push_back({std::move(r.name), std::move(r.code), r.count, std::move(reason)});
      }
      drop.files.insert(drop.files.end(), walked.files.begin(), walked.files.end());
    } else {
      drop.files.push_back(text);
    }
  }
  spdlog::info("[FORMS] a drop expanded to {} file(s), {} rejected", drop.files.size(), drop.rejected.size());
  return drop;
}

} // namespace corvella::chat_files
