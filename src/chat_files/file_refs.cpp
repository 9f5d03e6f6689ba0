/*
 * Keeps a table of short ids standing for files on disk, so that callers can pass an id around and
 * have it turned back into a path. Registration first examines each file without the table, then
 * enters the results under its lock, reusing an entry with equal content where it may. An entry
 * starts without a chat and is bound to the first one that resolves it. The Locked methods share
 * the entries and must run while the lock is held; entries leave by idling too long, by the cap
 * for each surface or by explicit release. The remaining functions read files in bounded pieces to
 * recognise PDFs, hash contents and prepare previews.
 */
#include "chat_files/file_refs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "connections/launch_settings.hpp"
#include "util/digest.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella::chat_files {

namespace {

constexpr std::string_view kPdfMagic = "%PDF-";
constexpr std::string_view kPdfMedia = "application/pdf";
constexpr std::string_view kDocxMedia = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// An open file descriptor, closed when it goes.
class Fd {
 public:
  // Takes ownership of the descriptor, which is why copying is deleted: two owners would close the
  // same number twice, and by then it could belong to another file.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens a path for reading only when it is a regular file (links followed). O_NONBLOCK keeps the open
// itself from waiting for a FIFO's writer; the type check afterwards keeps every later read from waiting.
std::optional<std::pair<int, std::uint64_t>> open_regular(const std::string& path) {
  // The caller owns the returned descriptor and must wrap it in an Fd at once. O_CLOEXEC keeps it
  // out of programs started later, and O_NOCTTY keeps a terminal device from becoming the
  // controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Type and size are taken from the descriptor, not from the path, so they describe the file
  // actually opened even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return std::pair{fd, static_cast<std::uint64_t>(info.st_size)};
}

// One read, retried when a signal interrupted it; -1 on failure.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  // May return fewer bytes than asked for, and 0 at the end of the file, so callers loop until
  // they have enough or see 0.
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The file's size from its metadata, links followed; 0 when it cannot be read.
std::uint64_t size_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// Whether two looks at one open file saw the same file with the same content: any write changes its
// modification or change time, a growth or cut its size.
bool same_state(const struct stat& before, const struct stat& after) {
  return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
         before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
         before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

RefContents unavailable(std::string reason) {
  return RefContents{RefContents::Unavailable{std::move(reason)}};
}

// The media type shown for a file name, by its extension (ASCII letter case ignored); none for a name
// without one (no ".", a leading "." only, nothing after the last ".") or with another one.
std::optional<std::string_view> preview_media_type(std::string_view name) {
  // "Scan.PDF" gives the PDF type and "a.b.docx" the DOCX type, while ".pdf" and "Scan." give
  // none. The content is not looked at.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  const std::string extension = to_lower_ascii(name.substr(dot + 1));
  if (extension == "pdf") return kPdfMedia;
  if (extension == "docx") return kDocxMedia;
  return std::nullopt;
}

} // namespace

// Declares all the given ids applicable; choosing the fitting ones is up to the caller.
FileAction import_forms_action(std::vector<std::string> ref_ids) {
  return FileAction{"vireon.import_forms", "vireon", "localActions.fileActions.vireon.import_forms",
                    std::move(ref_ids)};
}

OrderedJson RefContents::to_json() const {
  OrderedJson out;
  if (const auto* ready = std::get_if<Ready>(&state)) {
    out["status"] = "ready";
    out["name"] = ready->name;
    out["media_type"] = ready->media_type;
    out["base64"] = ready->base64;
  } else {
    out["status"] = "unavailable";
    out["reason"] = std::get<Unavailable>(state).reason;
  }
  return out;
}

// Seconds go into the upper 32 bits and nanoseconds, always below 2^30, into the lower ones, so
// they do not overlap. The product wraps modulo 2^64 and the shift leaves 48 bits, at most 12 hex
// digits. A time before the epoch counts as 0: bump 0 gives "fr_0" and bump 1 gives
// "fr_9e3779b97f4a". Dropping the low 16 bits means different times can share an id, so uniqueness
// rests on new_id.
std::string derive_ref_id(SystemTime wall, std::uint64_t bump) {
  std::uint64_t x = 0;
  const auto since_epoch = wall.time_since_epoch();
  if (since_epoch.count() >= 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    x = (static_cast<std::uint64_t>(seconds.count()) << 32) | static_cast<std::uint64_t>(nanos.count());
  }
  x += bump;
  const std::uint64_t v = (x * 0x9E3779B97F4A7C15ull) >> 16;
  return fmt::format("fr_{:x}", v);
}

// Works from the end of the text without touching the disk. "/a/b/./" loses its slash, then the
// ".", then another slash, and gives "b". An empty path, "/" and a path ending in ".." have no
// usable name and give nothing.
std::optional<std::string> last_component(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    const auto slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = path.substr(start, end - start);
    if (component == ".") {
      end = start;
      continue;
    }
    if (component == "..") return std::nullopt;
    return std::string(component);
  }
  return std::nullopt;
}

// An entry idle for exactly kIdleLimit is already removed. The steady clock keeps changes to the
// system time from expiring entries early or late.
void FileRefTable::Locked::purge(std::chrono::steady_clock::time_point now) {
  std::erase_if(table_->entries_, [now](const auto& item) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - item.second.last_used) >= kIdleLimit;
  });
}

// The id is not reserved here: the caller must insert it under the same lock, or a second call
// could return the same one.
std::string FileRefTable::Locked::new_id() const {
  // Two registrations that read the same clock value would derive the same id; a held id is never
  // shared or replaced, the next one is derived instead.
  const SystemTime wall = table_->clocks_.wall();
  for (std::uint64_t bump = 0;; ++bump) {
    std::string id = derive_ref_id(wall, bump);
    if (!table_->entries_.contains(id)) return id;
  }
}

// Each pass removes one entry until the surface is within its limit. Entries not yet bound to a
// chat go first, the least recently used leading; bound ones follow only when no other is left.
// The protected id is never chosen, and if it is the only candidate the loop ends.
void FileRefTable::Locked::enforce_cap(const std::string& surface, const std::string& protected_id) {
  auto& entries = table_->entries_;
  for (;;) {
    const auto count =
        std::count_if(entries.begin(), entries.end(), [&](const auto& item) { return item.second.surface == surface; });
    if (static_cast<std::size_t>(count) <= kRefsPerSurface) return;
    auto pick = [&](bool unbound_only) {
      auto best = entries.end();
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        const Entry& entry = it->second;
        if (entry.surface != surface || it->first == protected_id) continue;
        if (unbound_only && entry.chat) continue;
        if (best == entries.end() || entry.last_used < best->second.last_used) best = it;
      }
      return best;
    };
    auto victim = pick(true);
    if (victim == entries.end()) victim = pick(false);
    if (victim == entries.end()) return;
    entries.erase(victim);
  }
}

// A file shorter than the five bytes of the mark reaches its end inside the loop and is no PDF.
// The mark must stand at the very start.
bool starts_like_a_pdf(const std::string& path) {
  const auto opened = open_regular(path);
  if (!opened) return false;
  Fd fd(opened->first);
  std::string head(kPdfMagic.size(), '\0');
  std::size_t have = 0;
  while (have < head.size()) {
    const ssize_t got = read_some(fd.get(), head.data() + have, head.size() - have);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return head == kPdfMagic;
}

// Hashes and counts the whole file but holds only its first `keep` bytes and one chunk in memory.
// A read error discards everything, so a result never describes part of a file.
std::optional<BoundedRead> read_bounded(const std::string& path, std::size_t keep) {
  const auto opened = open_regular(path);
  if (!opened) return std::nullopt;
  Fd fd(opened->first);
  BoundedRead out;
  Sha256 digest;
  std::string buffer(kHashChunk, '\0');
  for (;;) {
    const ssize_t got = read_some(fd.get(), buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    // With keep 10 and 8 bytes already held, a piece of 100 bytes adds just 2; substr copes with
    // shorter pieces.
    if (out.head.size() < keep) out.head.append(piece.substr(0, keep - out.head.size()));
    out.length += piece.size();
    digest.update(piece);
  }
  out.digest = to_hex(digest.finish());
  return out;
}

std::optional<std::string> content_hash_of(const std::string& path) {
  auto read = read_bounded(path, 0);
  if (!read) return std::nullopt;
  return std::move(read->digest);
}

// A file that cannot be opened or read, or is not a regular one, is still a result, with no hash
// and is_pdf false. Only a change during reading is an error.
Result<ExaminedFile, ChangedWhileRead> examine_file(const std::string& path) {
  // The size is looked up by path first, so a file whose metadata is readable but whose content is
  // not still reports its size.
  ExaminedFile out{path, size_of(path), false, std::nullopt};
  const int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return out;
  Fd fd(raw);
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) return out;
  out.bytes = static_cast<std::uint64_t>(before.st_size);

  Sha256 digest;
  std::string head;
  std::string buffer(kHashChunk, '\0');
  for (;;) {
    const ssize_t got = read_some(fd.get(), buffer.data(), buffer.size());
    if (got < 0) return out;
    if (got == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    if (head.size() < kPdfMagic.size()) head.append(piece.substr(0, kPdfMagic.size() - head.size()));
    digest.update(piece);
  }
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0) return out;
  // Compared before the hash and the PDF flag are set, because bytes read across a change could
  // mix two states of the file.
  if (!same_state(before, after)) return fail(ChangedWhileRead{last_component(path).value_or(path)});
  out.is_pdf = head == kPdfMagic;
  out.content_hash = to_hex(digest.finish());
  return out;
}

Result<std::vector<FileRef>, ChangedWhileRead> FileRefTable::register_paths(const std::vector<std::string>& paths,
                                                                            const std::string& surface) {
  std::vector<ExaminedFile> files;
  files.reserve(paths.size());
  // All files are read and hashed before the lock is taken, so slow disks do not hold up other
  // users of the table. The first file that changed while being read ends the call with nothing
  // registered.
  for (const std::string& path : paths) files.push_back(TRY(examine_file(path)));
  return lock().register_examined(std::move(files), surface);
}

// Returns one reference for each file, in the same order. Purging comes first so that an expired
// entry is not revived by a match.
std::vector<FileRef> FileRefTable::Locked::register_examined(std::vector<ExaminedFile> files,
                                                             const std::string& surface) {
  const auto now = table_->clocks_.uptime();
  purge(now);
  std::vector<FileRef> out;
  out.reserve(files.size());
  for (ExaminedFile& file : files) {
    const std::string& path = file.path;
    FileRef ref{"", last_component(path).value_or(path), file.bytes};
    const bool is_pdf = file.is_pdf;
    std::optional<std::string> hash = std::move(file.content_hash);
    if (hash) {
      // Only an unbound entry may be reused, since a bound one answers a single chat. Two equal
      // files in one batch, "a.pdf" and "b.pdf", get the same id but keep their own names in the
      // result; the entry holds the path of "a.pdf". Files without a hash skip this and get their
      // own entry.
      auto same = std::find_if(table_->entries_.begin(), table_->entries_.end(), [&](const auto& item) {
        const Entry& entry = item.second;
        return entry.surface == surface && !entry.chat && entry.content_hash == hash;
      });
      if (same != table_->entries_.end()) {
        same->second.last_used = now;
        spdlog::debug("[REFS] same content already registered on this surface, reusing {}", same->first);
        ref.ref_id = same->first;
        out.push_back(std::move(ref));
        continue;
      }
    }
    ref.ref_id = new_id();
    table_->entries_.emplace(ref.ref_id, Entry{path, surface, std::nullopt, std::move(hash), now, is_pdf});
    out.push_back(std::move(ref));
  }
  // Runs once after the whole batch, with the last id exempt from removal.
  if (!out.empty()) enforce_cap(surface, out.back().ref_id);
  return out;
}

// The first chat to ask becomes the owner: after chat A has resolved an id, B gets nothing and A
// still gets the path. The use time is renewed before the chat is compared, so a refused request
// also postpones expiry.
std::optional<std::string> FileRefTable::Locked::resolve(std::string_view ref_id, std::string_view chat) {
  const auto now = table_->clocks_.uptime();
  purge(now);
  auto it = table_->entries_.find(ref_id);
  if (it == table_->entries_.end()) return std::nullopt;
  Entry& entry = it->second;
  entry.last_used = now;
  if (!entry.chat) {
    entry.chat = std::string(chat);
    return entry.path;
  }
  if (*entry.chat == chat) return entry.path;
  return std::nullopt;
}

// Gives the path whatever chat the entry belongs to and binds none, but renews the use time as
// resolve does.
std::optional<std::string> FileRefTable::Locked::peek(std::string_view ref_id) {
  const auto now = table_->clocks_.uptime();
  purge(now);
  auto it = table_->entries_.find(ref_id);
  if (it == table_->entries_.end()) return std::nullopt;
  it->second.last_used = now;
  return it->second.path;
}

std::vector<FileAction> FileRefTable::Locked::actions_for(const std::vector<std::string>& ref_ids, bool ready) {
  purge(table_->clocks_.uptime());
  if (!ready) return {};
  std::vector<std::string> kept;
  for (const std::string& id : ref_ids) {
    // Ids of this form name PDFs stored in chat messages, which have no entry here, so they pass
    // without a lookup. Table ids begin with "fr_" and cannot be mistaken for them.
    if (id.starts_with("msg:")) {
      kept.push_back(id);
      continue;
    }
    auto it = table_->entries_.find(id);
    if (it != table_->entries_.end() && it->second.is_pdf) kept.push_back(id);
  }
  // No fitting file means no action at all, not an action with an empty list.
  if (kept.empty()) return {};
  return {import_forms_action(std::move(kept))};
}

// Goes through resolve, so displaying a file also binds an unbound reference to this chat.
RefContents FileRefTable::Locked::read_for_display(std::string_view ref_id, std::string_view chat) {
  const auto path = resolve(ref_id, chat);
  if (!path) return unavailable("not_held");
  std::string name = last_component(*path).value_or("");
  const auto media_type = preview_media_type(name);
  if (!media_type) return unavailable("not_previewable");

  // The size is judged on the opened file itself, and the read stops one byte past the limit, so a file
  // that grows after the check is still refused rather than read whole.
  auto opened = open_regular(*path);
  if (!opened) return unavailable("unreadable");
  Fd fd(opened->first);
  if (opened->second > kPreviewLimit) return unavailable("too_large");
  std::string bytes;
  // The spare byte lets the end be seen without growing: a file of 100 bytes gets 101, the first
  // read can fill 100 and the next returns 0. With no room left, a read of size 0 would also
  // return 0 and look like the end.
  bytes.resize(static_cast<std::size_t>(opened->second) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() > kPreviewLimit) return unavailable("too_large");
      // Reached only when the file outgrew its size at opening. Doubling stops at one byte past
      // the limit, and filling that byte proves the file too large.
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kPreviewLimit + 1));
    }
    const ssize_t got = read_some(fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0) return unavailable("unreadable");
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > kPreviewLimit) return unavailable("too_large");
  bytes.resize(have);
  return RefContents{RefContents::Ready{std::move(name), std::string(*media_type), base64_encode(bytes)}};
}

std::size_t FileRefTable::Locked::release_ids(const std::vector<std::string>& ref_ids) {
  std::size_t removed = 0;
  // Unknown and repeated ids add nothing: releasing the same held id twice in one list counts 1.
  for (const std::string& id : ref_ids) removed += table_->entries_.erase(id);
  return removed;
}

std::size_t FileRefTable::Locked::release_surface(std::string_view surface) {
  return std::erase_if(table_->entries_, [&](const auto& item) { return item.second.surface == surface; });
}

// Neither purges nor renews the use time. The pointer is good only while the lock is held and the
// entry stays in the table; an unknown id gives null.
const FileRefTable::Entry* FileRefTable::Locked::find(std::string_view ref_id) const {
  auto it = table_->entries_.find(ref_id);
  return it == table_->entries_.end() ? nullptr : &it->second;
}

FileRefTable& file_refs() {
  static FileRefTable table;
  return table;
}

bool file_actions_ready() {
  return connections::vireon_is_enabled_and_configured();
}

std::vector<FileAction> actions_for(const std::vector<std::string>& ref_ids) {
  // Readiness is settled before the table is entered, so the settings lookup does not run under
  // its lock.
  const bool ready = file_actions_ready();
  return file_refs().actions_for(ref_ids, ready);
}

} // namespace corvella::chat_files
