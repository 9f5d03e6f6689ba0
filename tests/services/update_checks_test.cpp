// Update checks and downloads against the update server: the manual check's answers, the background
// check's events and log lines, download progress, the signature check before anything is installed,
// the installation into a temporary folder, and one installation at a time.

#include <gtest/gtest.h>

#include <future>

#include "services/update_support.hpp"
#include "support/log_capture.hpp"
#include "update/update_checks.hpp"

namespace corvella::update_test {
namespace {

using update::check_for_update;
using update::check_for_update_on_request;
using update::download_and_install;

TEST_F(UpdateTest, ManualCheckAnswersNullWhenUpToDateAndTheReleaseOtherwise) {
  test::LogCapture log;
  publish(kRunningVersion, "same", std::nullopt, "unused");
  auto up_to_date = check_for_update_on_request(config());
  ASSERT_TRUE(up_to_date) << up_to_date.error().message;
  EXPECT_FALSE(up_to_date->has_value());
  EXPECT_NE(log.text().find("[info] [UPDATE] Manual update check requested"), std::string::npos);
  EXPECT_NE(log.text().find("[info] [UPDATE] App is up to date"), std::string::npos);

  // An older release is not offered either.
  publish("0.2.9", std::nullopt, std::nullopt, "unused");
  EXPECT_FALSE(check_for_update_on_request(config())->has_value());

  publish("0.10.0", std::nullopt, std::nullopt, "unused");
  auto bare = check_for_update_on_request(config());
  ASSERT_TRUE(bare && bare->has_value());
  EXPECT_EQ(update::to_ordered_json(**bare).dump(), R"({"version":"0.10.0","body":null,"date":null})");
  EXPECT_NE(log.text().find("[info] [UPDATE] Update available: 0.10.0"), std::string::npos);

  publish("9.1.0", "Faster imports", "2025-03-01T09:30:00Z", "unused");
  auto full = check_for_update_on_request(config());
  ASSERT_TRUE(full && full->has_value());
  EXPECT_EQ(update::to_ordered_json(**full).dump(),
            R"({"version":"9.1.0","body":"Faster imports","date":"2025-03-01 9:30:00.0 +00:00:00"})");
}

TEST_F(UpdateTest, FailedChecksAnswerTheirTextsAndLogAtTheirLevels) {
  server_.route("GET", kManifestPath, testing::FakeHttpServer::respond(404, "gone"));
  {
    test::LogCapture log;
    auto manual = check_for_update_on_request(config());
    ASSERT_FALSE(manual);
    EXPECT_EQ(manual.error().message, "Update check failed: HTTP 404 from " + server_.url(kManifestPath));
    EXPECT_NE(log.text().find("[warning] [UPDATE] Check failed: HTTP 404"), std::string::npos);
  }
  {
    // The background check's failure is a debug line, invisible at the default level, and no event.
    test::LogCapture log;
    EventRecorder events;
    check_for_update(config(), events);
    EXPECT_NE(log.text().find("[info] [UPDATE] Checking for updates..."), std::string::npos);
    EXPECT_NE(log.text().find("[debug] [UPDATE] Check failed: HTTP 404"), std::string::npos);
    EXPECT_TRUE(events.events().empty());
  }
  {
    test::LogCapture log;
    EventRecorder events;
    auto download = download_and_install(config(), events);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().message, "Failed to check for update: HTTP 404 from " + server_.url(kManifestPath));
    EXPECT_NE(log.text().find("[info] [UPDATE] Starting download..."), std::string::npos);
  }

  // A manifest that is not one, and one without this platform's archive.
  server_.route("GET", kManifestPath, testing::FakeHttpServer::respond(200, R"({"version":"9.1.0"})"));
  auto unreadable = check_for_update_on_request(config());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("Update check failed: the release manifest is not readable"))
      << unreadable.error().message;
  server_.route("GET", kManifestPath,
                testing::FakeHttpServer::respond(200, R"({"version":"9.1.0","platforms":{"other-os":{"url":"x",)"
                                                      R"("signature":"y"}}})"));
  auto elsewhere = check_for_update_on_request(config());
  ASSERT_FALSE(elsewhere);
  EXPECT_NE(elsewhere.error().message.find("for no " + std::string(update::this_platform())), std::string::npos);
}

TEST_F(UpdateTest, AnUnusableConfigurationMeansNoUpdater) {
  struct Case {
    const char* name;
    void (*change)(update::UpdaterSetup&);
    const char* text;
  };
  const Case cases[] = {
      {"no address", [](update::UpdaterSetup& c) { c.settings.endpoint.clear(); },
       "no release manifest address is configured"},
      {"not a web address", [](update::UpdaterSetup& c) { c.settings.endpoint = "file:///etc/passwd"; },
       "the release manifest address file:///etc/passwd is not an https URL"},
      {"no key", [](update::UpdaterSetup& c) { c.settings.public_key.clear(); }, "no update public key is configured"},
      {"key not base64", [](update::UpdaterSetup& c) { c.settings.public_key = "not base64!"; },
       "the update public key is not base64 text"},
      {"not a minisign key", [](update::UpdaterSetup& c) { c.settings.public_key = "aGVsbG8="; },
       "the update public key is not a minisign public key"},
      {"running version unreadable", [](update::UpdaterSetup& c) { c.current_version = "dev"; },
       "the running version dev is not MAJOR.MINOR.PATCH"},
      {"no installation", [](update::UpdaterSetup& c) { c.settings.install_dir.clear(); },
       "the installation folder of the running program is not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update::UpdaterSetup changed = config();
    c.change(changed);
    auto manual = check_for_update_on_request(changed);
    ASSERT_FALSE(manual);
    EXPECT_EQ(manual.error().message, std::string("Updater not available: ") + c.text);
    EventRecorder events;
    auto download = download_and_install(changed, events);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().message, std::string("Updater not available: ") + c.text);
    test::LogCapture log;
    check_for_update(changed, events);
    EXPECT_NE(log.text().find(std::string("[warning] [UPDATE] Updater not available: ") + c.text), std::string::npos);
  }
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(UpdateTest, EveryBackgroundCheckAnnouncesTheNewerRelease) {
  publish("9.1.0", std::nullopt, "2025-03-01T11:30:00+02:00", "unused");
  EventRecorder events;
  test::LogCapture log;
  check_for_update(config(), events);
  check_for_update(config(), events);
  const auto announced = events.payloads("update-available");
  ASSERT_EQ(announced.size(), 2u);
  for (const auto& payload : announced) {
    EXPECT_EQ(payload.dump(), R"({"version":"9.1.0","body":null,"date":"2025-03-01 11:30:00.0 +02:00:00"})");
  }
  EXPECT_NE(log.text().find("[info] [UPDATE] Update available: 0.2.14 -> 9.1.0"), std::string::npos);
}

TEST_F(UpdateTest, DownloadReportsEveryPieceAndInstallsTheSignedRelease) {
  const std::string archive = release_archive();
  publish("9.1.0", "notes", std::nullopt, release_signature(archive));
  for (const bool announce_length : {false, true}) {
    SCOPED_TRACE(announce_length ? "with Content-Length" : "chunked, no Content-Length");
    serve_archive(archive, announce_length);
    ASSERT_GE(pieces_.size(), 3u);
    EventRecorder events;
    test::LogCapture log;
    auto installed = download_and_install(config(), events);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_NE(log.text().find("[info] [UPDATE] Download complete, ready for restart"), std::string::npos);

    const auto progress = events.payloads("update-progress");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(events.events().size(), progress.size()); // no other event
    EXPECT_EQ(progress.front()["downloaded"].get<std::uint64_t>(), pieces_.front().size());
    EXPECT_EQ(progress.back()["downloaded"].get<std::uint64_t>(), archive.size());
    std::uint64_t previous = 0;
    for (const auto& payload : progress) {
      EXPECT_EQ(payload.dump().rfind(R"({"downloaded":)", 0), 0u) << payload.dump();
      EXPECT_GT(payload["downloaded"].get<std::uint64_t>(), previous);
      previous = payload["downloaded"].get<std::uint64_t>();
      if (announce_length) {
        EXPECT_EQ(payload["total"], archive.size());
      } else {
        EXPECT_TRUE(payload["total"].is_null());
      }
    }

    const auto now = folder_snapshot(install_dir_);
    EXPECT_EQ(now.at("corvella"), "#!/bin/sh\necho new program\n");
    EXPECT_EQ(now.at("corvella-vireon-mcp"), "new connector");
    EXPECT_EQ(now.at("resources/current.bin"), "link -> data.bin");
    EXPECT_EQ(now.at("resources/data.bin").size(), 24000u);
    EXPECT_EQ(fs::status(install_dir_ / "corvella").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Only the installation is left in its parent folder: no staging folder, no old copy.
    EXPECT_EQ(folder_snapshot(root_).size(), now.size() + 1);
  }
}

TEST_F(UpdateTest, UpToDateDownloadAnswersNoUpdateAndSendsNoProgress) {
  publish(kRunningVersion, std::nullopt, std::nullopt, "unused");
  EventRecorder events;
  auto download = download_and_install(config(), events);
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().message, "No update available");
  EXPECT_TRUE(events.events().empty());
}

TEST_F(UpdateTest, ABadSignatureInstallsNothing) {
  const std::string archive = release_archive();
  test::MinisignSigner stranger;
  stranger.key_id = "STRANGER";
  std::string tampered = archive;
  tampered[tampered.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string signature;
  };
  const Case cases[] = {
      {"another key", stranger.sign(archive)},
      {"another archive", release_signature(tampered)},
      {"not a signature", "hello"},
  };
  const auto before = folder_snapshot(root_);
  serve_archive(archive, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("9.1.0", std::nullopt, std::nullopt, c.signature);
    EventRecorder events;
    test::LogCapture log;
    auto download = download_and_install(config(), events);
    ASSERT_FALSE(download);
    EXPECT_TRUE(download.error().message.starts_with("Failed to download update: the release archive was refused: "))
        << download.error().message;
    // The whole archive arrived before it was refused.
    EXPECT_NE(log.text().find("[UPDATE] Download complete, ready for restart"), std::string::npos);
    EXPECT_EQ(events.payloads("update-progress").back()["downloaded"].get<std::uint64_t>(), archive.size());
    EXPECT_EQ(folder_snapshot(root_), before);
  }
}

// The download goes to a file beside the installation and never beyond the limit: a larger archive is
// refused whether the server announces its size or not, and nothing is installed or left behind.
TEST_F(UpdateTest, AnArchiveBeyondTheDownloadLimitIsRefused) {
  const std::string archive = release_archive();
  publish("9.1.0", std::nullopt, std::nullopt, release_signature(archive));
  const auto before = folder_snapshot(root_);
  update::UpdaterSetup limited = config();
  limited.download_limit = archive.size() - 1;
  for (const bool announce_length : {true, false}) {
    SCOPED_TRACE(announce_length ? "with Content-Length" : "chunked, no Content-Length");
    serve_archive(archive, announce_length);
    EventRecorder events;
    test::LogCapture log;
    auto download = download_and_install(limited, events);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().message, "Failed to download update: the release archive is larger than " +
                                            std::to_string(archive.size() - 1) + " bytes, the most an update may have");
    EXPECT_EQ(log.text().find("Download complete"), std::string::npos);
    const auto progress = events.payloads("update-progress");
    // An announced size is refused before any byte is kept; otherwise the download stops at the limit.
    if (announce_length) {
      EXPECT_TRUE(progress.empty());
    }
    for (const auto& payload : progress) EXPECT_LE(payload["downloaded"].get<std::uint64_t>(), limited.download_limit);
    EXPECT_EQ(folder_snapshot(root_), before);
  }

  // At the limit exactly, the same archive installs.
  limited.download_limit = archive.size();
  EventRecorder events;
  auto installed = download_and_install(limited, events);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(folder_snapshot(install_dir_).at("corvella"), "#!/bin/sh\necho new program\n");
}

TEST_F(UpdateTest, AFailedDownloadAnswersItsText) {
  publish("9.1.0", std::nullopt, std::nullopt, "unused");
  server_.route("GET", kArchivePath, testing::FakeHttpServer::respond(500, "broken"));
  const auto before = folder_snapshot(root_);
  EventRecorder events;
  auto download = download_and_install(config(), events);
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().message, "Failed to download update: HTTP 500 from " + server_.url(kArchivePath));
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(folder_snapshot(root_), before);
}

TEST_F(UpdateTest, OneDownloadAtATime) {
  const std::string archive = release_archive();
  publish("9.1.0", std::nullopt, std::nullopt, release_signature(archive));
  // Slow pieces keep the first download running while the second is asked for.
  std::vector<std::size_t> offsets;
  for (std::size_t at = 2000; at < archive.size(); at += 2000) offsets.push_back(at);
  server_.route("GET", kArchivePath,
                server_.pieces(testing::FakeHttpServer::split_at(archive, offsets), "application/gzip", true,
                               std::chrono::milliseconds(100)));
  EventRecorder first_events;
  auto first = std::async(std::launch::async, [&] { return download_and_install(config(), first_events); });
  ASSERT_TRUE(eventually([&] { return !first_events.events().empty(); }));

  EventRecorder second_events;
  auto second = download_and_install(config(), second_events);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Failed to download update: another update is being installed");
  EXPECT_TRUE(second_events.events().empty());

  auto first_result = first.get();
  EXPECT_TRUE(first_result) << first_result.error().message;
  // Once the first has finished, the slot is free again.
  publish("9.1.0", std::nullopt, std::nullopt, release_signature(archive));
  EXPECT_TRUE(download_and_install(config(), second_events));
}

} // namespace
} // namespace corvella::update_test
