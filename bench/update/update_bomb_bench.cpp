// The peak memory of a whole update (manifest, download, signature check, unpacking) whose signed
// archive is a bomb, measured in a child process per run (its peak resident size from wait4):
//   - one member of 2 GiB of zeros, against the real unpack limit (1 GiB);
//   - eight members of 64 MiB of zeros (512 MiB), against an unpack limit of 256 MiB, so the reading
//     streams past members until the limit stops it (kept small: the members written before the stop
//     land on the disk).
// Each refusal must be the unpack limit's. Prints min/median/max of the peak over the runs.
//
//   build/bench/update/bench_update_bomb [runs]

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fakes/fake_http_server.hpp"
#include "support/event_recorder.hpp"
#include "support/minisign_signer.hpp"
#include "support/peak_memory.hpp"
#include "support/release_archive_writer.hpp"
#include "update/release_install.hpp"
#include "update/update_checks.hpp"
#include "update/updater.hpp"
#include "util/json.hpp"

namespace {

using namespace corvella;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr const char* kManifestPath = "/releases/latest.json";
constexpr const char* kArchivePath = "/releases/corvella-9.1.0-linux-x86_64.tar.gz";

// A gzip file of a tar holding `count` files of `size` zero bytes each, made piece by piece.
std::string zero_members(std::size_t count, std::uint64_t size) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  std::vector<char> buffer(64 * 1024);
  auto feed = [&](std::string_view data, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&stream, flush);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  };
  const std::string zeros(kMiB, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    feed(test::ReleaseArchiveWriter::header_block("member-" + std::to_string(i), '0', size, "", 0644), Z_NO_FLUSH);
    for (std::uint64_t left = size + (512 - size % 512) % 512; left > 0;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      feed(std::string_view(zeros).substr(0, piece), Z_NO_FLUSH);
      left -= piece;
    }
  }
  feed(std::string(1024, '\0'), Z_FINISH);
  deflateEnd(&stream);
  return out;
}

struct Scenario {
  std::string name;
  std::string archive;
  update::ArchiveLimits limits;
};

// One whole update of the signed bomb in a fresh installation; "" when it was refused by the unpack
// limit and left the installation as it was.
std::string update_once(const Scenario& scenario, const test::MinisignSigner& signer, const fs::path& root) {
  const fs::path install_dir = root / "corvella";
  fs::create_directories(install_dir);
  std::ofstream(install_dir / "corvella") << "old program";
  ::chmod((install_dir / "corvella").c_str(), 0755);
  std::ofstream(install_dir / std::string(update::kInstallationMarker)) << "";

  corvella::testing::FakeHttpServer server;
  server.start();
  const std::string signature = signer.sign(
      scenario.archive, "ED", "timestamp:1700000000\tfile:corvella-9.1.0-linux-x86_64.tar.gz\tversion:9.1.0");
  OrderedJson manifest = OrderedJson::object();
  manifest["version"] = "9.1.0";
  manifest["platforms"][std::string(update::this_platform())] = {{"url", server.url(kArchivePath)},
                                                                 {"signature", signature}};
  server.route("GET", kManifestPath,
               corvella::testing::FakeHttpServer::respond(200, manifest.dump(), "application/json"));
  server.route("GET", kArchivePath,
               corvella::testing::FakeHttpServer::respond(200, scenario.archive, "application/gzip"));

  update::UpdaterSetup setup;
  setup.settings.endpoint = server.url(kManifestPath);
  setup.settings.public_key = signer.public_key_setting();
  setup.settings.install_dir = install_dir.string();
  setup.settings.program_name = "corvella";
  setup.current_version = "0.2.14";
  setup.archive_limits = scenario.limits;
  test::EventRecorder events;
  auto installed = update::download_and_install(setup, events);
  if (installed) return "the bomb was installed";
  const std::string expected = "unpacks to more than " + std::to_string(scenario.limits.unpacked_bytes) + " bytes";
  if (installed.error().message.find(expected) == std::string::npos) return installed.error().message;
  std::ifstream program(install_dir / "corvella");
  if (std::string(std::istreambuf_iterator<char>(program), {}) != "old program") return "the installation changed";
  return "";
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  test::MinisignSigner signer;
  const std::vector<Scenario> scenarios = {
      {"one member of 2 GiB, unpack limit 1 GiB", test::ReleaseArchiveWriter::gzip_bomb("corvella", 2048 * kMiB),
       update::ArchiveLimits{}},
      {"8 members of 64 MiB, unpack limit 256 MiB", zero_members(8, 64 * kMiB),
       update::ArchiveLimits{256 * kMiB, update::kMemberLimit}},
  };
  for (const auto& scenario : scenarios) {
    std::vector<double> peaks;
    for (int run = 0; run < runs; ++run) {
      std::string pattern = (fs::temp_directory_path() / "corvella-bomb-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) return 1;
      const fs::path root = pattern;
      const auto child = test::run_in_child([&] { return update_once(scenario, signer, root); });
      std::error_code ignored;
      fs::remove_all(root, ignored);
      if (!child.failure.empty()) {
        fmt::print("{}: run {} failed: {}\n", scenario.name, run + 1, child.failure);
        std::fflush(stdout);
        return 1;
      }
      peaks.push_back(static_cast<double>(child.peak_bytes) / static_cast<double>(kMiB));
    }
    std::sort(peaks.begin(), peaks.end());
    fmt::print("{} (archive {:.1f} MiB): peak RSS min {:.1f} MiB, median {:.1f} MiB, max {:.1f} MiB over {} runs\n",
               scenario.name, static_cast<double>(scenario.archive.size()) / static_cast<double>(kMiB), peaks.front(),
               peaks[peaks.size() / 2], peaks.back(), runs);
    // Printed before the next child is forked, which would otherwise carry the buffered line along.
    std::fflush(stdout);
  }
  return 0;
}
