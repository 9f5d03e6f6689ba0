#pragma once

// Writes gzip-compressed tar archives for the update tests, including members that a safe installer
// must refuse (absolute paths, "..", links out of the folder, hard links, devices).
//
//   ReleaseArchiveWriter archive;
//   archive.file("corvella", "#!/bin/sh\n", 0755).directory("lib").symlink("lib/libx.so", "libx.so.1");
//   std::string bytes = archive.gzip();

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvella::test {

class ReleaseArchiveWriter {
 public:
  ReleaseArchiveWriter& file(std::string_view name, std::string_view data, unsigned mode = 0644) {
    return member(name, '0', data, "", mode);
  }
  ReleaseArchiveWriter& directory(std::string_view name, unsigned mode = 0755) {
    return member(name, '5', "", "", mode);
  }
  ReleaseArchiveWriter& symlink(std::string_view name, std::string_view target) {
    return member(name, '2', "", target, 0777);
  }
  ReleaseArchiveWriter& hard_link(std::string_view name, std::string_view target) {
    return member(name, '1', "", target, 0644);
  }
  // A GNU long-name header followed by a file whose header name is cut.
  ReleaseArchiveWriter& long_named_file(std::string_view name, std::string_view data, unsigned mode = 0644) {
    member("././@LongLink", 'L', std::string(name) + '\0', "", 0644);
    return member(name.substr(0, 99), '0', data, "", mode);
  }
  // Any member kind by its tar type letter.
  ReleaseArchiveWriter& member(std::string_view name, char type, std::string_view data, std::string_view link,
                               unsigned mode) {
    tar_.append(header_block(name, type, data.size(), link, mode));
    tar_.append(data);
    tar_.append((512 - data.size() % 512) % 512, '\0');
    return *this;
  }

  // A gzip file of a tar holding one file of `size` zero bytes, made piece by piece, never held whole:
  // an archive that weighs little and unpacks to a lot.
  static std::string gzip_bomb(std::string_view name, std::uint64_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
    std::string out;
    char buffer[64 * 1024];
    auto feed = [&](std::string_view data, int flush) {
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      stream.avail_in = static_cast<uInt>(data.size());
      int status = Z_OK;
      do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, flush);
        out.append(buffer, sizeof buffer - stream.avail_out);
      } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    };
    feed(header_block(name, '0', size, "", 0644), Z_NO_FLUSH);
    const std::string zeros(1024 * 1024, '\0');
    for (std::uint64_t left = size + (512 - size % 512) % 512; left > 0;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      feed(std::string_view(zeros).substr(0, piece), Z_NO_FLUSH);
      left -= piece;
    }
    feed(std::string(1024, '\0'), Z_FINISH);
    deflateEnd(&stream);
    return out;
  }

  static std::string header_block(std::string_view name, char type, std::uint64_t size, std::string_view link,
                                  unsigned mode) {
    char header[512] = {};
    copy_field(header, 0, 100, name);
    octal(header, 100, 8, mode);
    octal(header, 108, 8, 0);
    octal(header, 116, 8, 0);
    octal(header, 124, 12, size);
    octal(header, 136, 12, 1700000000);
    header[156] = type;
    copy_field(header, 157, 100, link);
    std::memcpy(header + 257,
                "ustar\0"
                "00",
                8);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    octal(header, 148, 7, sum); // six digits, a NUL, and the blank left from above
    return std::string(header, sizeof header);
  }

  // The tar bytes with the two closing blocks.
  std::string tar() const { return tar_ + std::string(1024, '\0'); }

  std::string gzip() const { return gzip_bytes(tar()); }

  static std::string gzip_bytes(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
  }

 private:
  static void copy_field(char* header, std::size_t offset, std::size_t size, std::string_view text) {
    std::memcpy(header + offset, text.data(), std::min(size, text.size()));
  }
  // Zero-padded octal digits filling the field but its last byte, which stays NUL.
  static void octal(char* header, std::size_t offset, std::size_t size, unsigned long long value) {
    for (std::size_t i = size - 1; i-- > 0; value >>= 3) header[offset + i] = static_cast<char>('0' + (value & 7));
  }

  std::string tar_;
};

} // namespace corvella::test
