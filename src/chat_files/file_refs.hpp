#pragma once

// The table of files the person dropped onto the application. Outside the native core a dropped file is
// named only by a short reference id ("fr_" and hexadecimal digits), its name and its size; the path
// stays here.
//
//   auto table = file_refs().lock();                       // one lock for the whole of a command's work
//   auto refs = table.register_paths({"/home/a/Formular.pdf"}, "chat-input");
//   auto path = table.resolve(refs[0].ref_id, session_id);  // binds the reference to that chat
//
// - A file dropped again on the same surface with the same content (SHA-256) gets the reference it
//   already has, as long as that one is not yet bound to a chat.
// - The first resolve for a chat binds a reference to it; lookups for any other chat are refused.
// - References idle for 14400 whole seconds on the uptime clock (which stands still while the computer
//   sleeps) are forgotten by the next operation that purges; a surface keeps at most 200.
// - Only regular files are ever opened for reading, and without waiting for a writer: a FIFO, a device
//   or a link to one gets a reference without hash, is never a PDF and is never previewed, so a drop can
//   never hang the table.
//
// The table is one mutex around a map. A registration reads and hashes the dropped files before it
// takes the lock and enters them once their digests are known, so a lookup never waits for a large
// file being read; a file that changed while it was read is refused (its digest would name neither
// content). Every other operation holds the lock for its whole run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace corvella::chat_files {

// A registered file as the front end and the model see it.
struct FileRef {
  std::string ref_id;
  std::string name;
  std::uint64_t bytes = 0;

  // Keys "ref_id", "name", "bytes" in that order.
  static constexpr auto json_fields() {
    using R = FileRef;
    return record::describe<R>("FileRef", Wording::Named, record::required("ref_id", &R::ref_id),
                               record::required("name", &R::name), record::required("bytes", &R::bytes));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const FileRef&) const = default;
};

// An action the person can approve for some of the given files.
struct FileAction {
  std::string id;
  std::string integration;
  std::string label_key;
  std::vector<std::string> ref_ids_applicable;

  // Keys "id", "integration", "label_key", "ref_ids_applicable" in that order.
  static constexpr auto json_fields() {
    using R = FileAction;
    return record::describe<R>(
        "FileAction", Wording::Named, record::required("id", &R::id), record::required("integration", &R::integration),
        record::required("label_key", &R::label_key), record::required("ref_ids_applicable", &R::ref_ids_applicable));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const FileAction&) const = default;
};

// The one action there is: importing PDF forms into the practice system, for these ids.
FileAction import_forms_action(std::vector<std::string> ref_ids);

// A held file read for the preview panel: ready with its contents, or unavailable with a reason
// ("not_held", "not_previewable", "unreadable", "too_large").
struct RefContents {
  struct Ready {
    std::string name;
    std::string media_type;
    std::string base64;
    bool operator==(const Ready&) const = default;
  };
  struct Unavailable {
    std::string reason;
    bool operator==(const Unavailable&) const = default;
  };
  std::variant<Ready, Unavailable> state;

  // {"status":"ready","name","media_type","base64"} or {"status":"unavailable","reason"}.
  OrderedJson to_json() const;
  bool operator==(const RefContents&) const = default;
};

// Limits of the table.
inline constexpr std::chrono::seconds kIdleLimit{14400};
inline constexpr std::size_t kRefsPerSurface = 200;
inline constexpr std::uint64_t kPreviewLimit = 10 * 1024 * 1024;
inline constexpr std::size_t kHashChunk = 65536;

// The clocks the table reads: the uptime clock for idle times, the wall clock for new ids. Tests give
// their own.
struct RefClocks {
  std::function<std::chrono::steady_clock::time_point()> uptime = [] { return std::chrono::steady_clock::now(); };
  std::function<SystemTime()> wall = [] { return now_utc(); };
};

// The id derived from a wall-clock reading: "fr_" and the mixed time in lower-case hexadecimal without
// leading zeros; a clock before 1970 gives "fr_0". `bump` is added to the mixed-in value, so an id that
// is already held can be derived again from the same reading.
std::string derive_ref_id(SystemTime wall, std::uint64_t bump = 0);

// The last component of a path that names something: trailing separators and "." components skipped;
// none for "", "/", ".", or a path ending in "..".
std::optional<std::string> last_component(std::string_view path);

// What registration learns of a dropped file, found without the table's lock.
struct ExaminedFile {
  std::string path;
  std::uint64_t bytes = 0;
  bool is_pdf = false;
  std::optional<std::string> content_hash;
};

// A dropped file that changed while it was read (its size, times or identity differ after the read).
struct ChangedWhileRead {
  std::string name;
};

// Reads a path for registration: its size, whether it starts like a PDF, and its SHA-256 in reads of at
// most 64 KiB. Only a regular file is opened for reading (without waiting for a FIFO's writer); anything
// else, and a file whose read fails, gets no hash and is no PDF.
Result<ExaminedFile, ChangedWhileRead> examine_file(const std::string& path);

// Whether the file's first five bytes are exactly "%PDF-". Only a regular file is opened (links
// followed), without waiting for a FIFO's writer; any failure, or a shorter file, answers false.
bool starts_like_a_pdf(const std::string& path);

// The SHA-256 of a regular file's content (links followed) as 64 lower-case hex characters, read in
// pieces of at most 64 KiB so no file is ever held whole; none for anything else or a failed read.
std::optional<std::string> content_hash_of(const std::string& path);

// A regular file read for sending: at most `keep` of its first bytes held, the whole content digested
// (SHA-256, lower-case hex) in pieces of at most 64 KiB, and its full length.
struct BoundedRead {
  std::string head;
  std::uint64_t length = 0;
  std::string digest;
};
// None when the path is no regular file (links followed) or a read fails. Never waits on a FIFO.
std::optional<BoundedRead> read_bounded(const std::string& path, std::size_t keep);

class FileRefTable {
 public:
  struct Entry {
    std::string path;
    std::string surface;
    std::optional<std::string> chat;
    std::optional<std::string> content_hash;
    std::chrono::steady_clock::time_point last_used;
    bool is_pdf = false;
  };

  // The table while one operation holds its lock. Lives no longer than the table.
  class Locked {
   public:
    // One reference per examined file, in order (see FileRefTable::register_paths).
    std::vector<FileRef> register_examined(std::vector<ExaminedFile> files, const std::string& surface);
    // The held path; binds an unbound reference to `chat`. None for unknown, forgotten and foreign ids.
    std::optional<std::string> resolve(std::string_view ref_id, std::string_view chat);
    // The held path, without looking at or changing the binding.
    std::optional<std::string> peek(std::string_view ref_id);
    // The import action for the ids that are "msg:" addresses or held PDFs, when `ready`; else none.
    std::vector<FileAction> actions_for(const std::vector<std::string>& ref_ids, bool ready);
    // Resolves like `resolve` (binding), then reads a PDF or DOCX of at most 10 MiB as base64.
    RefContents read_for_display(std::string_view ref_id, std::string_view chat);
    // Removes the entries of these ids / of this surface (bound ones too); answers how many went. Neither
    // purges first.
    std::size_t release_ids(const std::vector<std::string>& ref_ids);
    std::size_t release_surface(std::string_view surface);

    std::size_t size() const { return table_->entries_.size(); }
    // The entry of an id, for tests and the form workflow's checks.
    const Entry* find(std::string_view ref_id) const;

   private:
    friend class FileRefTable;
    explicit Locked(FileRefTable& table) : table_(&table), lock_(table.mutex_) {}

    void purge(std::chrono::steady_clock::time_point now);
    std::string new_id() const;
    void enforce_cap(const std::string& surface, const std::string& protected_id);

    FileRefTable* table_;
    std::unique_lock<std::mutex> lock_;
  };

  explicit FileRefTable(RefClocks clocks = {}) : clocks_(std::move(clocks)) {}
  FileRefTable(const FileRefTable&) = delete;
  FileRefTable& operator=(const FileRefTable&) = delete;

  Locked lock() { return Locked(*this); }

  // One reference per path, in order: every path is examined first, without the lock, then all are
  // entered under it. An unreadable path still gets a reference (size 0, no hash, not a PDF); a file
  // that changed while it was read fails the whole registration, naming it.
  Result<std::vector<FileRef>, ChangedWhileRead> register_paths(const std::vector<std::string>& paths,
                                                                const std::string& surface);

  // The same operations, each locking the table for its own run.
  std::optional<std::string> resolve(std::string_view ref_id, std::string_view chat) {
    return lock().resolve(ref_id, chat);
  }
  std::optional<std::string> peek(std::string_view ref_id) { return lock().peek(ref_id); }
  std::vector<FileAction> actions_for(const std::vector<std::string>& ref_ids, bool ready) {
    return lock().actions_for(ref_ids, ready);
  }

 private:
  RefClocks clocks_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process-wide table, created empty on first use; nothing of it is ever written to disk.
FileRefTable& file_refs();

// Whether the practice-system integration that offers the file action is enabled and configured (read
// from the settings file at every call).
bool file_actions_ready();

// file_actions_ready asked first, then the process-wide table locked.
std::vector<FileAction> actions_for(const std::vector<std::string>& ref_ids);

} // namespace corvella::chat_files
