#include "update/release_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <system_error>
#include <utility>

#include "util/text.hpp"

namespace corvella::update {

namespace fs = std::filesystem;

namespace {

std::string system_text(int code) {
  return std::strerror(code);
}

// An open file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A folder opened by name inside `parent` without following a link: a link (or anything but a folder)
// standing at that name is refused.
Fd open_folder_at(int parent, const std::string& name) {
  return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string random_suffix() {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix.push_back(kLetters[device() % kLetters.size()]);
  return suffix;
}

// The new installation as it is written: a folder made beside the installation and held open, into
// which every member goes relative to open folders, one name at a time and never through a link, so a
// link planted in it (before or while it is written) sends nothing elsewhere and changes no other
// folder's mode. Whatever stands at its path when it goes (the new folder after a failure, the old
// installation after the exchange) is removed.
class StagingFolder {
 public:
  StagingFolder() = default;
  ~StagingFolder() {
    if (name_.empty()) return;
    std::error_code ignored;
    // remove_all takes a link itself away, never what it points to.
    fs::remove_all(path(), ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // ".<name>.update-XXXXXX" beside the installation, made with mode 0700 and opened.
  Result<void, InstallError> create(const fs::path& install_dir) {
    parent_path_ = install_dir.parent_path();
    parent_ = Fd(::open(parent_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_.open()) return fail(beside_failure(install_dir, errno));
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = "." + install_dir.filename().string() + ".update-" + random_suffix();
      if (::mkdirat(parent_.get(), name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return fail(beside_failure(install_dir, errno));
      }
      name_ = name;
      root_ = open_folder_at(parent_.get(), name_);
      if (!root_.open()) return fail(beside_failure(install_dir, errno));
      return {};
    }
    return fail(beside_failure(install_dir, EEXIST));
  }

  fs::path path() const { return parent_path_ / name_; }
  const std::string& name() const { return name_; }
  int parent() const { return parent_.get(); }
  int root() const { return root_.get(); }

  // Takes one member's header: makes a folder (with its mode), starts a file, or notes a link (links
  // are made last, so that no member is ever written through a link of the archive).
  Result<void, InstallError> begin(const ArchiveEntry& entry) {
    switch (entry.kind) {
      case ArchiveEntryKind::Directory: {
        const Fd folder = TRY(folder_of(parts_of(entry.path), entry.path));
        // Owner access stays, so the members inside can be written.
        if (::fchmod(folder.get(), (entry.mode | 0700) & 0755) != 0) return fail(write_failure(entry.path, errno));
        folders_.push_back(entry.path);
        return {};
      }
      case ArchiveEntryKind::File: {
        auto parts = parts_of(entry.path);
        const std::string leaf = parts.back();
        parts.pop_back();
        file_folder_ = TRY(folder_of(parts, entry.path));
        // A new file, never an existing name: a link or file planted there is refused, not followed.
        file_ =
            Fd(::openat(file_folder_.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file_.open()) return fail(write_failure(entry.path, errno));
        file_entry_ = entry.path;
        file_mode_ = entry.mode;
        return {};
      }
      case ArchiveEntryKind::Symlink:
        links_.push_back(entry);
        return {};
    }
    return {};
  }

  Result<void, InstallError> content(std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t written = ::write(file_.get(), piece.data(), piece.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return fail(write_failure(file_entry_, errno));
      piece.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  // A file's last byte is written: its mode, and onto the disk.
  Result<void, InstallError> end() {
    if (!file_.open()) return {};
    if (::fchmod(file_.get(), file_mode_) != 0 || ::fsync(file_.get()) != 0)
      return fail(write_failure(file_entry_, errno));
    file_ = Fd();
    file_folder_ = Fd();
    return {};
  }

  // The links, each inside its folder as written; then every link, resolved through the others, must
  // end inside the folder; then the folders onto the disk.
  Result<void, InstallError> finish() {
    for (const auto& entry : links_) {
      auto parts = parts_of(entry.path);
      const std::string leaf = parts.back();
      parts.pop_back();
      const Fd folder = TRY(folder_of(parts, entry.path));
      if (::symlinkat(entry.link_target.c_str(), folder.get(), leaf.c_str()) != 0) {
        return fail("cannot create the link " + escaped_text(entry.path) + ": " + system_text(errno));
      }
    }
    TRY(check_links_stay_inside());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      auto folder = folder_of(parts_of(*it), *it);
      if (folder) ::fsync(folder->get());
    }
    ::fsync(root_.get());
    return {};
  }

  // The empty marker file at the top, written whether or not the archive carries one.
  Result<void, InstallError> write_marker() {
    const std::string name(kInstallationMarker);
    const Fd marker(::openat(root_.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!marker.open() || ::fchmod(marker.get(), 0644) != 0 || ::fsync(marker.get()) != 0) {
      return fail("cannot write " + name + ": " + system_text(errno));
    }
    return {};
  }

  Result<void, InstallError> check_program(const std::string& program_name) const {
    struct stat info {};
    if (::fstatat(root_.get(), program_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & S_IXUSR) == 0) {
      return fail("the release archive holds no program " + program_name);
    }
    return {};
  }

 private:
  static InstallError beside_failure(const fs::path& install_dir, int code) {
    return {"cannot prepare the installation beside " + install_dir.string() + ": " + system_text(code)};
  }
  static InstallError write_failure(std::string_view member, int code) {
    if (code == ELOOP || code == ENOTDIR || code == EEXIST) {
      return {"cannot write " + escaped_text(member) + ": something else stands in its place in the new folder"};
    }
    return {"cannot write " + escaped_text(member) + ": " + system_text(code)};
  }

  // The folder of these names below the root, each made when missing and opened without following a
  // link.
  Result<Fd, InstallError> folder_of(const std::vector<std::string>& parts, std::string_view member) const {
    Fd current = Fd(::dup(root_.get()));
    if (!current.open()) return fail(write_failure(member, errno));
    for (const auto& part : parts) {
      if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(write_failure(member, errno));
      Fd next = open_folder_at(current.get(), part);
      if (!next.open()) return fail(write_failure(member, errno));
      current = std::move(next);
    }
    return current;
  }

  // Checked only once the whole tree stands: a link written early can be harmless on its own and lead
  // out through a link the archive lists after it ("out -> s/s/.." before "s -> ."), which no check of
  // the link alone sees.
  Result<void, InstallError> check_links_stay_inside() const {
    std::error_code error;
    const fs::path root = path();
    const fs::path real_root = fs::canonical(root, error);
    if (error) return fail("cannot read " + root.string() + ": " + error.message());
    for (const auto& entry : links_) {
      // The target as written, from the link's folder: resolving the link itself would stop at a
      // dangling one and never look at where it leads.
      const fs::path resolved = fs::weakly_canonical((root / entry.path).parent_path() / entry.link_target, error);
      const auto [root_end, unused] =
          std::mismatch(real_root.begin(), real_root.end(), resolved.begin(), resolved.end());
      if (error || root_end != real_root.end()) {
        return fail("the archive's link " + escaped_text(entry.path) + " points outside its folder (" +
                    escaped_text(entry.link_target) + ")");
      }
    }
    return {};
  }

  fs::path parent_path_;
  Fd parent_;
  std::string name_;
  Fd root_;
  std::vector<std::string> folders_;
  std::vector<ArchiveEntry> links_;
  // The file being written.
  Fd file_folder_;
  Fd file_;
  std::string file_entry_;
  unsigned file_mode_ = 0644;
};

Result<void, InstallError> check_own_installation(const fs::path& install_dir) {
  struct stat info {};
  const fs::path marker = install_dir / kInstallationMarker;
  if (::lstat(marker.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("the program is not installed in a folder of its own (" + install_dir.string() + " holds no " +
                std::string(kInstallationMarker) + "), so it is not replaced");
  }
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

// Puts the staged folder in the installation's place with one exchange (relative to their open parent
// folder), so that the installation folder holds a whole program at every moment: the old one until
// the exchange, the new one after it. The old installation ends up at the staging path, to be removed
// with it. A file system that cannot exchange two folders is refused: replacing the folder there takes
// two renames, between which there is no program to start.
Result<void, InstallError> swap_in(const StagingFolder& staging, const fs::path& install_dir,
                                   const InstallSeams& seams) {
  int code = 0;
  if (seams.exchange) {
    code = seams.exchange(staging.path(), install_dir);
  } else if (::renameat2(staging.parent(), staging.name().c_str(), staging.parent(), install_dir.filename().c_str(),
                         RENAME_EXCHANGE) != 0) {
    code = errno;
  }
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

// Writes the members into the staging folder as it is handed them.
using Unpack = std::function<Result<void, InstallError>(StagingFolder& staging)>;

Result<void, InstallError> install(const Unpack& unpack, const InstallTarget& target, const InstallSeams& seams) {
  if (!target.install_dir.is_absolute() || !target.install_dir.has_filename()) {
    return fail("the installation folder " + target.install_dir.string() + " is not an absolute folder path");
  }
  const fs::path install_dir = TRY(real_installation(target.install_dir));
  TRY(check_own_installation(install_dir));
  // What an interrupted update left behind goes before anything new is made.
  remove_leftovers_beside(install_dir);
  StagingFolder staging;
  TRY(staging.create(install_dir));
  step_done(seams, "created");
  TRY(unpack(staging));
  TRY(staging.finish());
  TRY(staging.check_program(target.program_name));
  TRY(staging.write_marker());

  // The new folder gets the permissions the installation had, without write for group and others.
  struct stat info {};
  const mode_t mode = ::stat(install_dir.c_str(), &info) == 0 ? (info.st_mode & 0755) | 0700 : 0755;
  ::fchmod(staging.root(), mode);
  ::fsync(staging.root());
  step_done(seams, "staged");

  TRY(swap_in(staging, install_dir, seams));
  ::fsync(staging.parent());
  step_done(seams, "exchanged");
  // The staging path now holds the old installation; StagingFolder removes it. A failure to remove
  // it (or an end of the program first) leaves a hidden folder behind, which the next start or update
  // removes, but does not touch the new installation.
  return {};
}

} // namespace

Result<void, InstallError> install_release(const std::vector<ArchiveEntry>& entries, const InstallTarget& target,
                                           const InstallSeams& seams) {
  return install(
      [&](StagingFolder& staging) -> Result<void, InstallError> {
        for (const auto& entry : entries) {
          TRY(staging.begin(entry));
          if (entry.kind == ArchiveEntryKind::File) TRY(staging.content(entry.data));
          TRY(staging.end());
        }
        return {};
      },
      target, seams);
}

Result<void, InstallError> install_release_archive(int fd, const ArchiveLimits& limits, const InstallTarget& target,
                                                   const InstallSeams& seams) {
  return install(
      [&](StagingFolder& staging) -> Result<void, InstallError> {
        // The archive's faults and the writing's reach the receiver's caller as the same kind of text.
        const auto passed_on = [](Result<void, InstallError> done) -> Result<void, ArchiveError> {
          if (!done) return fail(ArchiveError{done.error().message});
          return {};
        };
        MemberReceiver receiver;
        receiver.member = [&](const ArchiveEntry& header) { return passed_on(staging.begin(header)); };
        receiver.content = [&](std::string_view piece) { return passed_on(staging.content(piece)); };
        receiver.member_end = [&] { return passed_on(staging.end()); };
        auto unpacked = unpack_release_archive_open_file(fd, receiver, limits);
        if (!unpacked) return fail(InstallError{unpacked.error().message});
        return {};
      },
      target, seams);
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
