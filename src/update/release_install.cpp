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
      return fail("the archive's link " + entry.path + " points outside its folder (" + entry.link_target + ")");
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
        if (!written) return fail("cannot write " + entry.path + ": " + written.error().message);
        if (::chmod(path.c_str(), entry.mode) != 0)
          return fail("cannot write " + entry.path + ": " + system_text(errno));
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
      return fail("cannot create the link " + entry.path + ": " + system_text(errno));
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

// Puts the staged folder in the installation's place. The old installation ends up at the staging
// path, to be removed by the caller.
Result<void, InstallError> swap_in(const fs::path& staging, const fs::path& install_dir) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) {
    return fail("cannot move the new installation into place: " + system_text(errno));
  }
  // A file system without an atomic exchange: two renames, the old installation restored when the
  // second fails.
  const fs::path previous = staging.string() + "-previous";
  if (::rename(install_dir.c_str(), previous.c_str()) != 0) {
    return fail("cannot move the old installation aside: " + system_text(errno));
  }
  if (::rename(staging.c_str(), install_dir.c_str()) != 0) {
    const int code = errno;
    ::rename(previous.c_str(), install_dir.c_str());
    return fail("cannot move the new installation into place: " + system_text(code));
  }
  std::error_code error;
  if (::rename(previous.c_str(), staging.c_str()) != 0) fs::remove_all(previous, error);
  return {};
}

} // namespace

namespace {

Result<void, InstallError> install(const std::vector<ArchiveEntry>& entries, const InstallTarget& target) {
  if (!target.install_dir.is_absolute() || !target.install_dir.has_filename()) {
    return fail("the installation folder " + target.install_dir.string() + " is not an absolute folder path");
  }
  TRY(check_own_installation(target.install_dir));
  StagingFolder staging(TRY(make_staging_folder(target.install_dir)));
  TRY(write_members(entries, staging.path()));
  TRY(check_program(staging.path(), target.program_name));
  TRY(write_marker(staging.path()));

  // The new folder gets the permissions the installation had.
  struct stat info {};
  if (::stat(target.install_dir.c_str(), &info) == 0)
    ::chmod(staging.path().c_str(), info.st_mode & 07777);
  else
    ::chmod(staging.path().c_str(), 0755);
  sync_folder(staging.path());

  TRY(swap_in(staging.path(), target.install_dir));
  sync_folder(target.install_dir.parent_path());
  // The staging path now holds the old installation; StagingFolder removes it. A failure to remove
  // it leaves a hidden folder behind but does not touch the new installation.
  return {};
}

} // namespace

Result<void, InstallError> install_release(const std::vector<ArchiveEntry>& entries, const InstallTarget& target) {
  return install(entries, target);
}

} // namespace corvella::update
