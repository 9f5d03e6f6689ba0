#include "update/release_archive.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>

#include "util/text.hpp"

namespace corvella::update {

namespace {

constexpr std::size_t kBlock = 512;

// Gives the compressed bytes in pieces; an empty piece means the end.
using CompressedSource = std::function<Result<std::string_view, ArchiveError>()>;

ArchiveError too_large(std::uint64_t limit) {
  return {"the release archive unpacks to more than " + std::to_string(limit) + " bytes, the most an update may have"};
}

// The decompressed bytes of a gzip file (concatenated members form one stream), pulled as the reader
// needs them and never more than `limit` in all, so that an archive is never held whole.
class GzipStream {
 public:
  GzipStream(const CompressedSource& next, std::uint64_t limit) : next_(next), limit_(limit) {}
  ~GzipStream() {
    if (started_) inflateEnd(&stream_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  Result<void, ArchiveError> start() {
    // 16 + MAX_WBITS: gzip framing only.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) return fail(ArchiveError{"the archive cannot be decompressed"});
    started_ = true;
    return refill();
  }

  // Appends the next `count` bytes to `out` (or passes over them when `out` is null); fewer only where
  // the stream ends. Fails once the stream passes the limit.
  Result<void, ArchiveError> read(std::uint64_t count, std::string* out) {
    if (out != nullptr) out->reserve(out->size() + static_cast<std::size_t>(std::min(count, limit_ - total_)));
    return pull(count, [out](std::string_view piece) -> Result<void, ArchiveError> {
      if (out != nullptr) out->append(piece);
      return {};
    });
  }

  // Hands the next `count` bytes to `sink` in pieces of at most 64 KiB as they are decompressed, never
  // holding more; fewer only where the stream ends. Fails once the stream passes the limit, or with the
  // sink's failure.
  Result<void, ArchiveError> pull(std::uint64_t count,
                                  const std::function<Result<void, ArchiveError>(std::string_view)>& sink) {
    char buffer[64 * 1024];
    while (count > 0 && !ended_) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buffer));
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = static_cast<uInt>(want);
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = want - stream_.avail_out;
      if (produced > limit_ - total_) return fail(too_large(limit_));
      total_ += produced;
      count -= produced;
      if (produced > 0) TRY(sink(std::string_view(buffer, produced)));
      if (status == Z_STREAM_END) {
        TRY(refill());
        if (stream_.avail_in == 0) {
          ended_ = true;
          break;
        }
        if (inflateReset(&stream_) != Z_OK) return fail(ArchiveError{"the archive is not a valid gzip file"});
        continue;
      }
      if (status == Z_BUF_ERROR && stream_.avail_in == 0) {
        TRY(refill());
        if (input_ended_) return fail(ArchiveError{"the archive ends too early"});
        continue;
      }
      if (status != Z_OK) return fail(ArchiveError{"the archive is not a valid gzip file"});
      TRY(refill());
    }
    return {};
  }

  // How many bytes the stream may still unpack to.
  std::uint64_t room() const { return limit_ - total_; }

 private:
  Result<void, ArchiveError> refill() {
    if (stream_.avail_in > 0 || input_ended_) return {};
    const std::string_view piece = TRY(next_());
    input_ended_ = piece.empty();
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream_.avail_in = static_cast<uInt>(piece.size());
    return {};
  }

  const CompressedSource& next_;
  const std::uint64_t limit_;
  z_stream stream_{};
  bool started_ = false;
  bool input_ended_ = false;
  bool ended_ = false;
  std::uint64_t total_ = 0;
};

std::string_view field(std::string_view block, std::size_t offset, std::size_t length) {
  std::string_view value = block.substr(offset, length);
  const auto end = value.find('\0');
  return end == std::string_view::npos ? value : value.substr(0, end);
}

// Octal numbers padded with blanks or NULs, or the base-256 form (high bit of the first byte set).
Result<std::uint64_t, ArchiveError> number(std::string_view block, std::size_t offset, std::size_t length) {
  std::string_view raw = block.substr(offset, length);
  if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80) != 0) {
    std::uint64_t value = static_cast<unsigned char>(raw[0]) & 0x7f;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      if (value > (UINT64_MAX >> 8)) return fail(ArchiveError{"the archive holds a number out of range"});
      value = (value << 8) | static_cast<unsigned char>(raw[i]);
    }
    return value;
  }
  std::uint64_t value = 0;
  bool digits = false;
  for (char c : raw) {
    if (c == '\0' || c == ' ') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7') return fail(ArchiveError{"the archive is damaged (a header field is not a number)"});
    if (value > (UINT64_MAX >> 3)) return fail(ArchiveError{"the archive holds a number out of range"});
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return value;
}

bool checksum_matches(std::string_view block, std::uint64_t recorded) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum field itself counts as blanks.
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  }
  return sum == recorded;
}

bool all_zero(std::string_view block) {
  return block.find_first_not_of('\0') == std::string_view::npos;
}

// "path" and "linkpath" of a pax extended header ("LEN key=value\n" records).
Result<void, ArchiveError> read_pax(std::string_view data, std::string& path, std::string& link) {
  while (!data.empty()) {
    const auto space = data.find(' ');
    if (space == std::string_view::npos) return fail(ArchiveError{"the archive is damaged (pax header)"});
    std::size_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return fail(ArchiveError{"the archive is damaged (pax header)"});
      length = length * 10 + static_cast<std::size_t>(c - '0');
      if (length > data.size()) return fail(ArchiveError{"the archive is damaged (pax header)"});
    }
    if (length <= space + 1 || data[length - 1] != '\n')
      return fail(ArchiveError{"the archive is damaged (pax header)"});
    const std::string_view record = data.substr(space + 1, length - space - 2);
    const auto equals = record.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view key = record.substr(0, equals);
      if (key == "path") path = std::string(record.substr(equals + 1));
      if (key == "linkpath") link = std::string(record.substr(equals + 1));
    }
    data.remove_prefix(length);
  }
  return {};
}

// Whether a link at `link_path` pointing to `target` stays inside the folder when read as written.
bool target_stays_inside(const std::string& link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Depth of the link's own folder below the installation folder.
  long depth = 0;
  for (char c : link_path)
    if (c == '/') ++depth;
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

} // namespace

Result<std::string, ArchiveError> clean_member_path(std::string_view path) {
  if (path.empty()) return fail(ArchiveError{"the archive holds a member without a name"});
  if (path.front() == '/')
    return fail(ArchiveError{"the archive member " + escaped_text(path) + " has an absolute path"});
  if (path.find('\0') != std::string_view::npos) return fail(ArchiveError{"the archive holds a malformed name"});
  std::string clean;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..")
      return fail(ArchiveError{"the archive member " + escaped_text(path) + " climbs out of its folder"});
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    start = end + 1;
  }
  return clean;
}

namespace {

// The most bytes a header record that names the next member (a long name, a pax header) may hold: far
// more than any name, and small enough to be held.
constexpr std::uint64_t kRecordLimit = 1024 * 1024;

Result<void, ArchiveError> read_members(const CompressedSource& source, const ArchiveLimits& limits,
                                        const MemberReceiver& receiver) {
  GzipStream tar(source, limits.unpacked_bytes);
  TRY(tar.start());

  std::size_t members = 0;
  std::set<std::string, std::less<>> seen;
  std::string long_path;
  std::string long_link;
  while (true) {
    std::string header_block;
    TRY(tar.read(kBlock, &header_block));
    // An archive may end without its closing blocks, but not inside a header.
    if (header_block.empty()) break;
    if (header_block.size() < kBlock) return fail(ArchiveError{"the archive ends too early"});
    const std::string_view header(header_block);
    if (all_zero(header)) break;
    const std::uint64_t recorded = TRY(number(header, 148, 8));
    if (!checksum_matches(header, recorded)) return fail(ArchiveError{"the archive is damaged (header checksum)"});

    const std::uint64_t size = TRY(number(header, 124, 12));
    // A member that announces more than the rest of the limit is refused before any of it is read.
    if (size > tar.room()) return fail(too_large(limits.unpacked_bytes));
    // The padding to the next block, which the last member may leave out.
    const std::uint64_t padding = (kBlock - size % kBlock) % kBlock;
    const char type = header[156];

    // Headers that describe the next member: small, and held.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      if (size > kRecordLimit) {
        return fail(ArchiveError{"the archive holds a header record of " + std::to_string(size) +
                                 " bytes, more than the " + std::to_string(kRecordLimit) + " accepted"});
      }
      std::string content;
      TRY(tar.read(size, &content));
      if (content.size() < size) return fail(ArchiveError{"the archive ends too early"});
      TRY(tar.read(padding, nullptr));
      const std::string_view data(content);
      if (type == 'L') long_path = std::string(field(data, 0, data.size()));
      if (type == 'K') long_link = std::string(field(data, 0, data.size()));
      if (type == 'x') TRY(read_pax(data, long_path, long_link));
      // 'g': global pax settings name no member.
      continue;
    }

    std::string name;
    if (!long_path.empty()) {
      name = std::move(long_path);
    } else {
      name = std::string(field(header, 0, 100));
      const std::string_view prefix = field(header, 345, 155);
      if (header.substr(257, 5) == "ustar" && !prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    std::string link = !long_link.empty() ? std::move(long_link) : std::string(field(header, 157, 100));
    long_path.clear();
    long_link.clear();

    if (members >= limits.members) {
      return fail(ArchiveError{"the release archive holds more than " + std::to_string(limits.members) +
                               " members, the most an update may have"});
    }
    ArchiveEntry entry;
    entry.path = TRY(clean_member_path(name));
    entry.mode = static_cast<unsigned>(TRY(number(header, 100, 8)) & 0755);
    bool named_folder_itself = false;
    switch (type) {
      case '0':
      case '\0':
      case '7':
        entry.kind = ArchiveEntryKind::File;
        break;
      case '5':
        entry.kind = ArchiveEntryKind::Directory;
        named_folder_itself = entry.path.empty(); // the installation folder itself
        break;
      case '2':
        entry.kind = ArchiveEntryKind::Symlink;
        if (!target_stays_inside(entry.path, link)) {
          return fail(ArchiveError{"the archive's link " + escaped_text(entry.path) + " points outside its folder (" +
                                   escaped_text(link) + ")"});
        }
        entry.link_target = std::move(link);
        break;
      case '1':
        return fail(
            ArchiveError{"the archive member " + escaped_text(entry.path) + " is a hard link, which is not accepted"});
      default:
        return fail(ArchiveError{"the archive member " + escaped_text(entry.path) +
                                 " is of a kind that is not accepted (type " + escaped_text(std::string(1, type)) +
                                 ")"});
    }
    if (!named_folder_itself) {
      if (entry.path.empty()) return fail(ArchiveError{"the archive holds a member without a name"});
      if (!seen.insert(entry.path).second)
        return fail(ArchiveError{"the archive holds " + escaped_text(entry.path) + " twice"});
      ++members;
      TRY(receiver.member(entry));
    }
    // A file's content goes to the receiver piece by piece as it is unpacked; any other member's is
    // passed over.
    std::uint64_t got = 0;
    const bool to_receiver = entry.kind == ArchiveEntryKind::File && !named_folder_itself;
    TRY(tar.pull(size, [&](std::string_view piece) -> Result<void, ArchiveError> {
      got += piece.size();
      if (to_receiver) return receiver.content(piece);
      return {};
    }));
    if (got < size) return fail(ArchiveError{"the archive ends too early"});
    TRY(tar.read(padding, nullptr));
    if (!named_folder_itself) TRY(receiver.member_end());
  }
  // The rest (closing blocks, the end of the gzip file) must be whole too, and within the limit.
  TRY(tar.read(UINT64_MAX, nullptr));
  return {};
}

// The members with their contents, held.
Result<std::vector<ArchiveEntry>, ArchiveError> collect_members(const CompressedSource& source,
                                                                const ArchiveLimits& limits) {
  std::vector<ArchiveEntry> entries;
  MemberReceiver receiver;
  receiver.member = [&](const ArchiveEntry& header) -> Result<void, ArchiveError> {
    entries.push_back(header);
    return {};
  };
  receiver.content = [&](std::string_view piece) -> Result<void, ArchiveError> {
    entries.back().data.append(piece);
    return {};
  };
  receiver.member_end = []() -> Result<void, ArchiveError> { return {}; };
  TRY(read_members(source, limits, receiver));
  return entries;
}

} // namespace

Result<std::vector<ArchiveEntry>, ArchiveError> read_release_archive(std::string_view gzip_bytes,
                                                                     const ArchiveLimits& limits) {
  bool given = false;
  return collect_members(
      [&]() -> Result<std::string_view, ArchiveError> {
        if (given) return std::string_view();
        given = true;
        return gzip_bytes;
      },
      limits);
}

Result<void, ArchiveError> unpack_release_archive_open_file(int fd, const MemberReceiver& receiver,
                                                            const ArchiveLimits& limits) {
  std::vector<char> buffer(64 * 1024);
  off_t offset = 0;
  return read_members(
      [&]() -> Result<std::string_view, ArchiveError> {
        while (true) {
          const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) return fail(ArchiveError{"the downloaded archive cannot be read"});
          offset += got;
          return std::string_view(buffer.data(), static_cast<std::size_t>(got));
        }
      },
      limits, receiver);
}

} // namespace corvella::update
