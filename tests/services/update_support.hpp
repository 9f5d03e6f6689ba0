#pragma once

// Shared set-up of the update tests: a temporary installation folder holding an old release, the
// update server (the fake HTTP server publishing a release manifest and its archive), a signing key,
// and an event recorder.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "support/event_recorder.hpp"
#include "support/minisign_signer.hpp"
#include "support/release_archive_writer.hpp"
#include "support/wait.hpp"
#include "update/release_install.hpp"
#include "update/updater.hpp"

namespace corvella::update_test {

namespace fs = std::filesystem;

inline constexpr const char* kManifestPath = "/storage/v1/object/public/releases/latest.json";
inline constexpr const char* kArchivePath = "/releases/corvella-9.1.0-linux-x86_64.tar.gz";
inline constexpr const char* kArchiveFile = "corvella-9.1.0-linux-x86_64.tar.gz";
inline constexpr const char* kRunningVersion = "0.2.14";

using test::EventRecorder;

// What a folder holds: relative path -> file content, "link -> target" or "dir".
inline std::map<std::string, std::string> folder_snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[relative] = "link -> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[relative] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

using corvella::test::eventually;

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvella-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    install_dir_ = root_ / "corvella";
    fs::create_directories(install_dir_);
    write(install_dir_ / "corvella", "old program", 0755);
    write(install_dir_ / "corvella-vireon-mcp", "old connector", 0755);
    write(install_dir_ / std::string(update::kInstallationMarker), "", 0644);
    server_.start();
  }
  void TearDown() override {
    server_.stop();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void write(const fs::path& path, const std::string& content, unsigned mode) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
  }

  update::UpdaterSetup config() const {
    update::UpdaterSetup c;
    c.settings.endpoint = server_.url(kManifestPath);
    c.settings.public_key = signer_.public_key_setting();
    c.current_version = kRunningVersion;
    c.settings.install_dir = install_dir_.string();
    c.settings.program_name = "corvella";
    return c;
  }

  // A release archive with a program, the connector, a folder and a link inside it, and enough
  // incompressible bytes that it arrives in several pieces.
  static std::string release_archive() {
    std::string noise;
    unsigned state = 12345;
    for (int i = 0; i < 24000; ++i) {
      state = state * 1103515245u + 12345u;
      noise.push_back(static_cast<char>(state >> 16));
    }
    test::ReleaseArchiveWriter archive;
    archive.directory("./")
        .file("./corvella", "#!/bin/sh\necho new program\n", 0755)
        .file("corvella-vireon-mcp", "new connector", 0755)
        .directory("resources")
        .file("resources/data.bin", noise)
        .symlink("resources/current.bin", "data.bin");
    return archive.gzip();
  }

  // The archive's signature whose trusted comment names the release as a release's must: its version
  // and its file name.
  std::string release_signature(std::string_view archive, std::string_view version = "9.1.0",
                                std::string_view file = kArchiveFile) const {
    return signer_.sign(archive, "ED",
                        "timestamp:1700000000\tfile:" + std::string(file) + "\tversion:" + std::string(version));
  }

  // The manifest offers `version` with the archive served at kArchivePath.
  void publish(const std::string& version, std::optional<std::string> notes, std::optional<std::string> date,
               const std::string& signature) {
    OrderedJson manifest = OrderedJson::object();
    manifest["version"] = version;
    if (notes) manifest["notes"] = *notes;
    if (date) manifest["pub_date"] = *date;
    manifest["platforms"][std::string(update::this_platform())] = {{"url", server_.url(kArchivePath)},
                                                                   {"signature", signature}};
    server_.route("GET", kManifestPath, testing::FakeHttpServer::respond(200, manifest.dump(), "application/json"));
  }

  // Serves the archive as pieces of about `piece_size` bytes, with or without Content-Length.
  void serve_archive(const std::string& archive, bool announce_length, std::size_t piece_size = 6000) {
    std::vector<std::size_t> offsets;
    for (std::size_t at = piece_size; at < archive.size(); at += piece_size) offsets.push_back(at);
    pieces_ = testing::FakeHttpServer::split_at(archive, offsets);
    server_.route("GET", kArchivePath, server_.pieces(pieces_, "application/gzip", announce_length));
  }

  std::size_t manifest_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests())
      if (request.path == kManifestPath) ++count;
    return count;
  }

  fs::path root_;
  fs::path install_dir_;
  testing::FakeHttpServer server_;
  test::MinisignSigner signer_;
  std::vector<std::string> pieces_;
};

} // namespace corvella::update_test
