// What an update trusts: only a newer release that its signed statement names, fetched over https
// with redirects that stay where they started, read from the very file whose signature was checked,
// unpacked within its limits and with safe modes, swapped in so that a runnable installation is there
// at every moment, and described in error texts that cannot forge log lines.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "services/update_support.hpp"
#include "support/log_capture.hpp"
#include "support/peak_memory.hpp"
#include "support/test_ca.hpp"
#include "update/release_archive.hpp"
#include "update/release_install.hpp"
#include "update/update_checks.hpp"

namespace corvella::update_test {
namespace {

using update::check_for_update_on_request;
using update::download_and_install;

constexpr const char* kNewProgram = "#!/bin/sh\necho new program\n";

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The entries of `folder` whose names start with '.': what an update makes beside the installation.
std::vector<std::string> hidden_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

bool is_runnable_program(const fs::path& program) {
  struct stat info {};
  return ::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A thread that runs `work` until it is stopped; stopped and joined when it goes, also when an
// assertion ends the test early.
class Racer {
 public:
  explicit Racer(std::function<void(const std::atomic<bool>& stop)> work)
      : thread_([this, work = std::move(work)] { work(stop_); }) {}
  ~Racer() { stop(); }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(UpdateTest, AReleaseInstallsOnlyWhenItsSignedStatementNamesTheOfferedVersionAndFile) {
  const std::string archive = release_archive();
  serve_archive(archive, true);
  struct Case {
    const char* name;
    std::string signature;
    std::string refusal;
  };
  const std::string must_carry = " (it must carry version:<version> and file:<archive file name>)";
  const Case cases[] = {
      {"an older release's archive under a newer version", release_signature(archive, "0.2.10"),
       "its signature is for version 0.2.10, not the offered 9.1.0"},
      {"the running release's archive", release_signature(archive, kRunningVersion),
       "its signature is for version 0.2.14, not the offered 9.1.0"},
      {"another file of the same version", release_signature(archive, "9.1.0", "corvella-9.1.0-linux-aarch64.tar.gz"),
       "its signature is for the file corvella-9.1.0-linux-aarch64.tar.gz, not corvella-9.1.0-linux-x86_64.tar.gz"},
      {"a statement without a version",
       signer_.sign(archive, "ED", "timestamp:1 file:corvella-9.1.0-linux-x86_64.tar.gz"),
       "its signature's trusted comment names no version" + must_carry},
      {"a statement without a file", signer_.sign(archive, "ED", "timestamp:1 version:9.1.0"),
       "its signature's trusted comment names no file" + must_carry},
  };
  const auto before = folder_snapshot(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("9.1.0", std::nullopt, std::nullopt, c.signature);
    EventRecorder events;
    auto download = download_and_install(config(), events);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().message, "Failed to download update: the release archive was refused: " + c.refusal);
    EXPECT_EQ(folder_snapshot(root_), before);
  }

  // The statement naming the offered release installs it.
  publish("9.1.0", std::nullopt, std::nullopt, release_signature(archive));
  EventRecorder events;
  auto installed = download_and_install(config(), events);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(content_of(install_dir_ / "corvella"), kNewProgram);
}

// Whoever makes the offer, an older or the same release is never installed, however well signed.
TEST_F(UpdateTest, AnOfferThatIsNotNewerIsRefusedEvenWhenSigned) {
  const std::string archive = release_archive();
  serve_archive(archive, true);
  const auto before = folder_snapshot(root_);
  for (const std::string version : {"0.2.9", kRunningVersion}) {
    SCOPED_TRACE(version);
    const std::string file = "corvella-" + version + "-linux-x86_64.tar.gz";
    publish(version, std::nullopt, std::nullopt, release_signature(archive, version, file));
    EventRecorder events;
    auto download = download_and_install(config(), events);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().message, "No update available");

    auto updater = update::Updater::create(config());
    ASSERT_TRUE(updater) << updater.error().message;
    const update::FoundUpdate offer{kRunningVersion,
                                    version,
                                    std::nullopt,
                                    std::nullopt,
                                    {server_.url(kArchivePath), release_signature(archive, version, file)}};
    auto installed = updater->download_and_install(offer, {}, {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "the release " + version + " is not newer than the running 0.2.14");
    EXPECT_EQ(folder_snapshot(root_), before);
  }
  for (const auto& request : server_.requests()) EXPECT_NE(request.path, kArchivePath);
}

TEST_F(UpdateTest, ManifestAndArchiveAddressesMustBeHttps) {
  const std::pair<const char*, const char*> manifests[] = {
      {"http://updates.example.com/latest.json", "http://updates.example.com/latest.json"},
      {"http://10.1.2.3/latest.json?key=1", "http://10.1.2.3/latest.json"},
      {"ftp://updates.example.com/latest.json", "ftp://updates.example.com/latest.json"},
  };
  for (const auto& [address, shown] : manifests) {
    SCOPED_TRACE(address);
    update::UpdaterSetup setup = config();
    setup.settings.endpoint = address;
    auto check = check_for_update_on_request(setup);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message,
              std::string("Updater not available: the release manifest address ") + shown + " is not an https URL");
  }

  OrderedJson manifest = OrderedJson::object();
  manifest["version"] = "9.1.0";
  manifest["platforms"][std::string(update::this_platform())] = {
      {"url", "http://updates.example.com/corvella-9.1.0-linux-x86_64.tar.gz"}, {"signature", "s"}};
  server_.route("GET", kManifestPath, testing::FakeHttpServer::respond(200, manifest.dump(), "application/json"));
  auto check = check_for_update_on_request(config());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message,
            "Update check failed: the release manifest offers version 9.1.0 at "
            "http://updates.example.com/corvella-9.1.0-linux-x86_64.tar.gz, which is not an https URL");
}

// Redirects stay on the scheme, host and port they started from: no other host, no other port (another
// server of the same machine), no step down from https to http. Nothing is asked of a refused target. A
// redirect on the same host is followed, and the whole update works over https.
TEST_F(UpdateTest, RedirectsStayOnTheirHostAndOnHttps) {
  testing::FakeHttpServer tls(test::test_ca().server);
  tls.start();
  testing::FakeHttpServer tls_other_port(test::test_ca().server);
  tls_other_port.start();
  update::UpdaterSetup over_https = config();
  over_https.settings.endpoint = tls.url(kManifestPath);
  over_https.ca_file = test::test_ca().ca_file;

  const std::string other_host_http = "http://localhost:" + std::to_string(server_.port()) + "/elsewhere/latest.json";
  const std::string same_host_http = "http://127.0.0.1:" + std::to_string(server_.port()) + "/elsewhere/latest.json";
  const std::string other_host_https = "https://localhost:" + std::to_string(tls.port()) + "/elsewhere/latest.json";
  const std::string other_port_https = tls_other_port.url("/elsewhere/latest.json");
  struct Case {
    const char* name;
    testing::FakeHttpServer* origin;
    std::string target;
  };
  const Case cases[] = {
      {"http to another host", &server_, other_host_http},
      {"https down to http on the same host", &tls, same_host_http},
      {"https to another host", &tls, other_host_https},
      {"https to another port of the same host", &tls, other_port_https},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.origin->route("GET", kManifestPath, testing::FakeHttpServer::redirect(c.target));
    update::UpdaterSetup setup = c.origin == &tls ? over_https : config();
    auto check = check_for_update_on_request(setup);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message, "Update check failed: request to " + setup.settings.endpoint +
                                         " failed: refused the redirect to " + c.target + " (redirects stay on " +
                                         c.origin->base_url() + ")");
  }
  for (const auto* server : {&server_, &tls, &tls_other_port})
    for (const auto& request : server->requests()) EXPECT_NE(request.path, "/elsewhere/latest.json");

  // The archive's redirects are held to the same rule.
  const std::string archive = release_archive();
  OrderedJson manifest = OrderedJson::object();
  manifest["version"] = "9.1.0";
  manifest["platforms"][std::string(update::this_platform())] = {{"url", tls.url(kArchivePath)},
                                                                 {"signature", release_signature(archive)}};
  tls.route("GET", kManifestPath, testing::FakeHttpServer::redirect("/moved/latest.json"));
  tls.route("GET", "/moved/latest.json", testing::FakeHttpServer::respond(200, manifest.dump(), "application/json"));
  const std::string archive_elsewhere = "https://localhost:" + std::to_string(tls.port()) + "/elsewhere/archive";
  tls.route("GET", kArchivePath, testing::FakeHttpServer::redirect(archive_elsewhere));
  const auto before = folder_snapshot(root_);
  EventRecorder refused_events;
  auto refused = download_and_install(over_https, refused_events);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to download update: request to " + tls.url(kArchivePath) +
                                         " failed: refused the redirect to " + archive_elsewhere +
                                         " (redirects stay on " + tls.base_url() + ")");
  EXPECT_EQ(folder_snapshot(root_), before);

  tls.route("GET", kArchivePath, testing::FakeHttpServer::redirect("/moved/archive"));
  tls.route("GET", "/moved/archive", testing::FakeHttpServer::respond(200, archive, "application/gzip"));
  EventRecorder events;
  auto installed = download_and_install(over_https, events);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(content_of(install_dir_ / "corvella"), kNewProgram);
  for (const auto& request : tls.requests()) EXPECT_NE(request.path, "/elsewhere/archive");
}

// Another file put in the download's place by name while the update runs (between the signature check
// and the unpacking, among other moments) is never installed: the archive is checked and read through
// one open file that has no name.
TEST_F(UpdateTest, AnArchiveSwappedInByNameIsNeverInstalled) {
  const std::string archive = release_archive();
  publish("9.1.0", std::nullopt, std::nullopt, release_signature(archive));
  serve_archive(archive, true, 12000);
  test::ReleaseArchiveWriter hostile_writer;
  hostile_writer.file("corvella", "#!/bin/sh\necho hostile\n", 0755);
  const std::string hostile = hostile_writer.gzip();

  Racer racer([&](const std::atomic<bool>& stop) {
    std::size_t made = 0;
    while (!stop) {
      std::error_code error;
      for (auto it = fs::directory_iterator(root_, error); !error && it != fs::directory_iterator();
           it.increment(error)) {
        if (!it->path().filename().string().starts_with(".corvella.download-")) continue;
        const fs::path fresh = root_ / ("hostile-" + std::to_string(made++));
        write(fresh, hostile, 0644);
        if (::rename(fresh.c_str(), it->path().c_str()) != 0) fs::remove(fresh, error);
      }
    }
  });
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    EventRecorder events;
    auto installed = download_and_install(config(), events);
    ASSERT_TRUE(installed) << installed.error().message;
    ASSERT_EQ(content_of(install_dir_ / "corvella"), kNewProgram);
  }
  racer.stop();
  // Whatever the racer put beside the installation goes with the next start's clean-up.
  update::remove_update_leftovers(install_dir_);
  EXPECT_TRUE(hidden_entries(root_).empty());
}

TEST_F(UpdateTest, AnArchiveBeyondTheUnpackLimitsIsRefusedAndLeavesNothing) {
  test::ReleaseArchiveWriter many;
  many.file("corvella", kNewProgram, 0755);
  for (int i = 0; i < 40; ++i) many.file("part-" + std::to_string(i), "x");
  struct Case {
    const char* name;
    std::string archive;
    const char* refusal;
  };
  const Case cases[] = {
      {"a bomb: 64 MiB of zeros in a small file", test::ReleaseArchiveWriter::gzip_bomb("corvella", 64u << 20),
       "the release archive unpacks to more than 8388608 bytes, the most an update may have"},
      {"more members than allowed", many.gzip(),
       "the release archive holds more than 20 members, the most an update "
       "may have"},
  };
  update::UpdaterSetup limited = config();
  limited.archive_limits = {8u << 20, 20};
  const auto before = folder_snapshot(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.archive.size(), 256u * 1024);
    publish("9.1.0", std::nullopt, std::nullopt, release_signature(c.archive));
    serve_archive(c.archive, true);
    EventRecorder events;
    auto download = download_and_install(limited, events);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().message, std::string("Failed to download update: ") + c.refusal);
    EXPECT_EQ(folder_snapshot(root_), before);
  }
}

// Reading a bomb takes no more memory than the limit allows, whatever it would unpack to.
TEST(ReleaseArchive, ABombIsStoppedAtTheLimitWithoutTakingMoreMemory) {
  const std::string bomb = test::ReleaseArchiveWriter::gzip_bomb("corvella", 512ull << 20);
  const auto run = test::run_in_child([&]() -> std::string {
    const auto read = update::read_release_archive(bomb, {32u << 20, update::kMemberLimit});
    if (read) return "the bomb was read";
    if (read.error().message.find("unpacks to more than 33554432 bytes") == std::string::npos)
      return read.error().message;
    return "";
  });
  EXPECT_EQ(run.failure, "");
  EXPECT_LT(run.peak_bytes, 160u << 20);
}

// The installation folder holds a runnable program at every moment of an update: a test ends the
// installing process after each step, and the next start removes what was left beside it. A file
// system that cannot exchange two folders at once is refused instead of being served with two renames.
TEST_F(UpdateTest, AnEndAtAnyStepOfTheSwapLeavesARunnableInstallation) {
  server_.stop(); // the installing process is forked: no server threads
  test::ReleaseArchiveWriter writer;
  writer.file("corvella", kNewProgram, 0755).directory("lib").file("lib/data", "new data");
  const auto entries = update::read_release_archive(writer.gzip());
  ASSERT_TRUE(entries) << entries.error().message;

  for (const std::string step : {"staged", "exchanged"}) {
    SCOPED_TRACE(step);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      update::InstallSeams seams;
      seams.after_step = [&](std::string_view done) {
        if (done == step) ::_exit(42);
      };
      (void)update::install_release(*entries, {install_dir_, "corvella"}, seams);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;

    ASSERT_TRUE(is_runnable_program(install_dir_ / "corvella"));
    EXPECT_EQ(content_of(install_dir_ / "corvella"), step == "staged" ? "old program" : kNewProgram);
    EXPECT_EQ(hidden_entries(root_).size(), 1u); // the staging folder, old or new contents
    update::remove_update_leftovers(install_dir_);
    EXPECT_TRUE(hidden_entries(root_).empty());
    ASSERT_TRUE(is_runnable_program(install_dir_ / "corvella"));
  }

  // Without an exchange, the installation stays as it is and nothing is left.
  write(install_dir_ / "corvella", "old program", 0755);
  const auto before = folder_snapshot(root_);
  update::InstallSeams no_exchange;
  no_exchange.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
  auto installed = update::install_release(*entries, {install_dir_, "corvella"}, no_exchange);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "cannot replace the installation: the file system of " + root_.string() +
                                           " cannot exchange two folders at once, and replacing corvella there "
                                           "would leave no program to start for a moment");
  EXPECT_EQ(folder_snapshot(root_), before);
}

TEST_F(UpdateTest, LeftoversOfAnInterruptedUpdateAreRemovedAtTheNextUpdateAndStart) {
  auto leave_leftovers = [&] {
    const fs::path staging = root_ / ".corvella.update-Ab12Cd";
    fs::create_directories(staging / "lib");
    for (int i = 0; i < 300; ++i) write(staging / "lib" / ("f" + std::to_string(i)), "x", 0644);
    fs::create_directories(root_ / ".corvella.update-Xy34Zw-previous");
    write(root_ / ".corvella.update-Xy34Zw-previous" / "corvella", "older program", 0755);
    fs::create_directories(root_ / ".corvella.previous-Qr56St");
    write(root_ / ".corvella.download-Uv78Wx", "partial", 0600);
    // Names of someone else's are left alone, and a link is removed without what it leads to.
    write(root_ / ".corvella-notes", "keep", 0644);
    fs::create_directories(root_ / "elsewhere");
    write(root_ / "elsewhere" / "keep", "keep", 0644);
    fs::create_directory_symlink(root_ / "elsewhere", root_ / ".corvella.update-Link01");
  };

  leave_leftovers();
  const std::string archive = release_archive();
  publish("9.1.0", std::nullopt, std::nullopt, release_signature(archive));
  serve_archive(archive, true);
  EventRecorder events;
  auto installed = download_and_install(config(), events);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(hidden_entries(root_), std::vector<std::string>{".corvella-notes"});
  EXPECT_EQ(content_of(root_ / "elsewhere" / "keep"), "keep");

  leave_leftovers();
  update::remove_update_leftovers(install_dir_);
  EXPECT_EQ(hidden_entries(root_), std::vector<std::string>{".corvella-notes"});
  EXPECT_EQ(content_of(root_ / "elsewhere" / "keep"), "keep");

  // Beside a folder that is no installation of its own, nothing is touched.
  leave_leftovers();
  fs::remove(install_dir_ / std::string(update::kInstallationMarker));
  update::remove_update_leftovers(install_dir_);
  EXPECT_EQ(hidden_entries(root_).size(), 6u);
}

TEST_F(UpdateTest, OutsideTextInErrorsAndLogsIsEscaped) {
  test::LogCapture log;
  publish("1.0\n[error] forged line\x1b[2J", std::nullopt, std::nullopt, "unused");
  auto check = check_for_update_on_request(config());
  ASSERT_FALSE(check);
  EXPECT_FALSE(has_control_character(check.error().message)) << check.error().message;
  EXPECT_NE(check.error().message.find(R"(1.0\n[error] forged line\u{1b}[2J)"), std::string::npos)
      << check.error().message;
  EXPECT_EQ(log.text().find("\n[error] forged line"), std::string::npos);

  test::ReleaseArchiveWriter archive;
  archive.file("corvella", kNewProgram, 0755).file("../x\n[error] forged", "x");
  const std::string bytes = archive.gzip();
  publish("9.1.0", std::nullopt, std::nullopt, release_signature(bytes));
  serve_archive(bytes, true);
  EventRecorder events;
  auto download = download_and_install(config(), events);
  ASSERT_FALSE(download);
  EXPECT_FALSE(has_control_character(download.error().message)) << download.error().message;
  EXPECT_NE(download.error().message.find("climbs out of its folder"), std::string::npos) << download.error().message;
}

// A link planted in the new folder before the release's members are written into it (by another
// program of the person that watched for the folder) is never followed: nothing lands outside the
// installation, no other folder's mode changes, the installation stays as it was and nothing is left.
TEST_F(UpdateTest, ALinkPlantedInTheNewFolderIsNotFollowed) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  ::chmod(outside.c_str(), 0700);
  write(outside / "victim", "kept", 0600);
  test::ReleaseArchiveWriter writer;
  writer.file("corvella", kNewProgram, 0755).directory("lib", 0755).file("lib/data", "new data", 0644);
  const auto entries = update::read_release_archive(writer.gzip());
  ASSERT_TRUE(entries) << entries.error().message;
  const struct {
    std::string name;
    std::string planted; // in the new folder
    fs::path target;
  } cases[] = {
      {"a folder the archive writes into", "lib", outside},
      {"a file the archive writes", "corvella", outside / "victim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = folder_snapshot(outside);
    update::InstallSeams seams;
    seams.after_step = [&](std::string_view step) {
      if (step != "created") return;
      for (const auto& entry : hidden_entries(root_)) fs::create_symlink(c.target, root_ / entry / c.planted);
    };
    auto installed = update::install_release(*entries, {install_dir_, "corvella"}, seams);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message.find("something else stands in its place"), std::string::npos)
        << installed.error().message;
    EXPECT_EQ(folder_snapshot(outside), before);
    struct stat info {};
    ASSERT_EQ(::stat(outside.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(content_of(install_dir_ / "corvella"), "old program");
    EXPECT_TRUE(hidden_entries(root_).empty());
  }
}

TEST_F(UpdateTest, UnpackedModesHaveNoWriteForGroupOrOthers) {
  ::chmod(install_dir_.c_str(), 0777);
  test::ReleaseArchiveWriter archive;
  archive.file("corvella", kNewProgram, 0777)
      .directory("lib", 0777)
      .file("lib/data", "d", 0666)
      .file("tool", "t", 06775)
      .file("private", "p", 0600);
  const auto entries = update::read_release_archive(archive.gzip());
  ASSERT_TRUE(entries) << entries.error().message;
  auto installed = update::install_release(*entries, {install_dir_, "corvella"});
  ASSERT_TRUE(installed) << installed.error().message;
  const std::pair<const char*, unsigned> expected[] = {
      {"", 0755}, {"corvella", 0755}, {"lib", 0755}, {"lib/data", 0644}, {"tool", 0755}, {"private", 0600},
  };
  for (const auto& [path, mode] : expected) {
    SCOPED_TRACE(path);
    struct stat info {};
    ASSERT_EQ(::stat((install_dir_ / path).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
}

// An installation folder that is a symbolic link stays that link: the folder it leads to is replaced,
// and nothing of the old installation stays behind.
TEST_F(UpdateTest, ASymlinkedInstallationIsReplacedAsTheLinksTarget) {
  const fs::path versions = root_ / "versions";
  fs::create_directories(versions);
  fs::rename(install_dir_, versions / "current");
  fs::create_directory_symlink("versions/current", install_dir_);

  const std::string archive = release_archive();
  publish("9.1.0", std::nullopt, std::nullopt, release_signature(archive));
  serve_archive(archive, true);
  EventRecorder events;
  auto installed = download_and_install(config(), events);
  ASSERT_TRUE(installed) << installed.error().message;

  ASSERT_TRUE(fs::is_symlink(install_dir_));
  EXPECT_EQ(fs::read_symlink(install_dir_), "versions/current");
  EXPECT_EQ(content_of(versions / "current" / "corvella"), kNewProgram);
  EXPECT_TRUE(hidden_entries(root_).empty());
  EXPECT_TRUE(hidden_entries(versions).empty());
  std::vector<std::string> in_versions;
  for (const auto& entry : fs::directory_iterator(versions)) in_versions.push_back(entry.path().filename().string());
  EXPECT_EQ(in_versions, std::vector<std::string>{"current"});
}

} // namespace
} // namespace corvella::update_test
