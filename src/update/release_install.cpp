#include "update/release_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace corvella::update {

namespace fs = std::filesystem;

namespace {

std::string system_text(int code) {
  return std::strerror(code);
}

// Removes the staging folder unless it became the installation.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

Result<fs::path, InstallError> make_staging_folder(const fs::path& install_dir) {
  std::string pattern =
      (install_dir.parent_path() / ("." + install_dir.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("cannot prepare the installation beside " + install_dir.string() + ": " + system_text(errno));
  }
  return fs::path(pattern);
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<void, InstallError> make_folder(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return fail("cannot create " + path.string() + ": " + error.message());
  return {};
}

// Every link, resolved by the system through all the others, must end inside `root`. Checked only once
// the whole tree stands: a link written early can be harmless on its own and lead out through a link
// the archive lists after it ("out -> s/s/.." before "s -> ."), which no check of the link alone sees.
Result<void, InstallError> check_links_stay_inside(const std::vector<ArchiveEntry>& entries, const fs::path& root) {
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return fail("cannot read " + root.string() + ": " + error.message());
  for (const auto& entry : entries) {
    if (entry.kind != ArchiveEntryKind::Symlink) continue;
    // The target as written, from the link's folder: resolving the link itself would stop at a
    // dangling one and never look at where it leads.
    const fs::path resolved = fs::weakly_canonical((root / entry.path).parent_path() / entry.link_target, error);
    const auto [root_end, unused] = std::mismatch(real_root.begin(), real_root.end(), resolved.begin(), resolved.end());
    if (error || root_end != real_root.end()) {
      return fail("the archive's link " + escaped_text(entry.path) + " points outside its folder (" +
                  escaped_text(entry.link_target) + ")");
    }
  }
  return {};
}

// Writes every member into `root`: folders and files first, links last, so that no member is ever
// written through a link of the archive.
Result<void, InstallError> write_members(const std::vector<ArchiveEntry>& entries, const fs::path& root) {
  std::vector<std::pair<fs::path, unsigned>> folders{{root, 0755}};
  for (const auto& entry : entries) {
    const fs::path path = root / entry.path;
    switch (entry.kind) {
      case ArchiveEntryKind::Directory:
        TRY(make_folder(path));
        folders.emplace_back(path, entry.mode | 0700);
        break;
      case ArchiveEntryKind::File: {
        TRY(make_folder(path.parent_path()));
        auto written = write_file_atomically(path, entry.data, 0600);
        if (!written) return fail("cannot write " + escaped_text(entry.path) + ": " + written.error().message);
        if (::chmod(path.c_str(), entry.mode) != 0)
          return fail("cannot write " + escaped_text(entry.path) + ": " + system_text(errno));
        break;
      }
      case ArchiveEntryKind::Symlink:
        break;
    }
  }
  for (const auto& entry : entries) {
    if (entry.kind != ArchiveEntryKind::Symlink) continue;
    const fs::path path = root / entry.path;
    TRY(make_folder(path.parent_path()));
    if (::symlink(entry.link_target.c_str(), path.c_str()) != 0) {
      return fail("cannot create the link " + escaped_text(entry.path) + ": " + system_text(errno));
    }
  }
  TRY(check_links_stay_inside(entries, root));
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    ::chmod(it->first.c_str(), it->second);
    sync_folder(it->first);
  }
  return {};
}

Result<void, InstallError> check_program(const fs::path& root, const std::string& program_name) {
  struct stat info {};
  const fs::path program = root / program_name;
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return fail("the release archive holds no program " + program_name);
  }
  return {};
}

Result<void, InstallError> check_own_installation(const fs::path& install_dir) {
  struct stat info {};
  const fs::path marker = install_dir / kInstallationMarker;
  if (::lstat(marker.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("the program is not installed in a folder of its own (" + install_dir.string() + " holds no " +
                std::string(kInstallationMarker) + "), so it is not replaced");
  }
  return {};
}

Result<void, InstallError> write_marker(const fs::path& root) {
  auto written = write_file_atomically(root / kInstallationMarker, "", 0644);
  if (!written) return fail("cannot write " + std::string(kInstallationMarker) + ": " + written.error().message);
  return {};
}

// The names an update gives its own work beside the installation: the staging folder (which holds the
// old installation once the two traded places), the previous installation, the download.
std::vector<std::string> leftover_prefixes(const fs::path& install_dir) {
  const std::string base = "." + install_dir.filename().string();
  return {base + ".update-", base + ".previous-", base + ".download-"};
}

void remove_leftovers_beside(const fs::path& install_dir) {
  std::error_code error;
  const auto prefixes = leftover_prefixes(install_dir);
  std::vector<fs::path> found;
  for (auto it = fs::directory_iterator(install_dir.parent_path(), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (const auto& prefix : prefixes)
      if (name.starts_with(prefix) && name.size() > prefix.size()) found.push_back(it->path());
  }
  // remove_all takes a link itself away, never what it points to.
  for (const auto& path : found) fs::remove_all(path, error);
}

int exchange_folders(const fs::path& first, const fs::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
}

// Puts the staged folder in the installation's place with one exchange, so that the installation
// folder holds a whole program at every moment: the old one until the exchange, the new one after it.
// The old installation ends up at the staging path, to be removed by the caller. A file system that
// cannot exchange two folders is refused: replacing the folder there takes two renames, between which
// there is no program to start.
Result<void, InstallError> swap_in(const fs::path& staging, const fs::path& install_dir, const InstallSeams& seams) {
  const int code = seams.exchange ? seams.exchange(staging, install_dir) : exchange_folders(staging, install_dir);
  if (code == 0) return {};
  if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
    return fail("cannot replace the installation: the file system of " + install_dir.parent_path().string() +
                " cannot exchange two folders at once, and replacing " + install_dir.filename().string() +
                " there would leave no program to start for a moment");
  }
  return fail("cannot move the new installation into place: " + system_text(code));
}

// The folder that is replaced: the installation folder, or the folder it leads to when it is a
// symbolic link (the link stays as it is and leads to the new installation).
Result<fs::path, InstallError> real_installation(const fs::path& install_dir) {
  std::error_code error;
  const fs::path real = fs::canonical(install_dir, error);
  if (error) return fail("cannot read the installation folder " + install_dir.string() + ": " + error.message());
  if (!fs::is_directory(real, error) || !real.has_filename() || real == real.root_path()) {
    return fail("the installation folder " + install_dir.string() + " is not a folder");
  }
  return real;
}

void step_done(const InstallSeams& seams, std::string_view step) {
  if (seams.after_step) seams.after_step(step);
}

} // namespace

namespace {

Result<void, InstallError> install(const std::vector<ArchiveEntry>& entries, const InstallTarget& target,
                                   const InstallSeams& seams) {
  if (!target.install_dir.is_absolute() || !target.install_dir.has_filename()) {
    return fail("the installation folder " + target.install_dir.string() + " is not an absolute folder path");
  }
  const fs::path install_dir = TRY(real_installation(target.install_dir));
  TRY(check_own_installation(install_dir));
  // What an interrupted update left behind goes before anything new is made.
  remove_leftovers_beside(install_dir);
  StagingFolder staging(TRY(make_staging_folder(install_dir)));
  TRY(write_members(entries, staging.path()));
  TRY(check_program(staging.path(), target.program_name));
  TRY(write_marker(staging.path()));

  // The new folder gets the permissions the installation had, without write for group and others.
  struct stat info {};
  if (::stat(install_dir.c_str(), &info) == 0)
    ::chmod(staging.path().c_str(), (info.st_mode & 0755) | 0700);
  else
    ::chmod(staging.path().c_str(), 0755);
  sync_folder(staging.path());
  step_done(seams, "staged");

  TRY(swap_in(staging.path(), install_dir, seams));
  sync_folder(install_dir.parent_path());
  step_done(seams, "exchanged");
  // The staging path now holds the old installation; StagingFolder removes it. A failure to remove
  // it (or an end of the program first) leaves a hidden folder behind, which the next start or update
  // removes, but does not touch the new installation.
  return {};
}

} // namespace

Result<void, InstallError> install_release(const std::vector<ArchiveEntry>& entries, const InstallTarget& target,
                                           const InstallSeams& seams) {
  return install(entries, target, seams);
}

void remove_update_leftovers(const fs::path& install_dir) {
  if (!install_dir.is_absolute() || !install_dir.has_filename()) return;
  auto real = real_installation(install_dir);
  if (!real || !check_own_installation(*real)) return;
  remove_leftovers_beside(*real);
  if (install_dir.parent_path() != real->parent_path() || install_dir.filename() != real->filename())
    remove_leftovers_beside(install_dir);
}

} // namespace corvella::update
