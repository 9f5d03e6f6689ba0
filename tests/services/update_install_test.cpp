// The update's records and its installation: the publication date as the front end shows it, the
// manifest reader, and the archive reader and installer, which refuse every member that could land
// outside the installation folder and leave the installation as it was.

#include <gtest/gtest.h>

#include "services/update_support.hpp"
#include "update/release_archive.hpp"
#include "update/release_install.hpp"
#include "update/release_manifest.hpp"
#include "update/update_payloads.hpp"

namespace corvella::update_test {
namespace {

TEST(ReleaseDate, RendersInTheGivenOffsetWithSignificantFractionDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-01T09:30:00Z", "2025-03-01 9:30:00.0 +00:00:00"},
      {"2025-03-01T00:00:07.250+02:00", "2025-03-01 0:00:07.25 +02:00:00"},
      {"2024-12-31T23:05:59.000000001-05:30", "2024-12-31 23:05:59.000000001 -05:30:00"},
  };
  for (const auto& [text, shown] : cases) {
    const auto time = parse_rfc3339_with_offset(text);
    ASSERT_TRUE(time) << text;
    EXPECT_EQ(update::render_release_date(*time), shown) << text;
  }
}

TEST(ReleaseManifest, ReadsTheOfferAndRefusesMalformedOnes) {
  auto manifest =
      update::read_release_manifest(R"({"version":"1.2.3","notes":"n","pub_date":"2025-03-01T09:30:00Z","extra":1,)"
                                    R"("platforms":{"linux-x86_64":{"url":"https://u/a.tar.gz","signature":"s"}}})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "1.2.3");
  EXPECT_EQ(manifest->notes, "n");
  EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://u/a.tar.gz");

  const std::pair<const char*, const char*> refused[] = {
      {"[]", "not readable"},
      {R"({"platforms":{}})", "version"},
      {R"({"version":"1.2","platforms":{}})", "is not MAJOR.MINOR.PATCH"},
      {R"({"version":"1.2.3","pub_date":"yesterday","platforms":{}})", "is not an RFC 3339 time"},
      {R"({"version":"1.2.3"})", "platforms"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"u"}}})", "signature"},
      {R"({"version":"1.2.3","version":"1.2.4","platforms":{}})", "not readable"},
  };
  for (const auto& [text, part] : refused) {
    auto read = update::read_release_manifest(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().message.find(part), std::string::npos) << text << " -> " << read.error().message;
  }
}

TEST_F(UpdateTest, ArchiveMembersThatCouldLeaveTheFolderAreRefusedAndNothingIsInstalled) {
  using Writer = test::ReleaseArchiveWriter;
  struct Case {
    const char* name;
    Writer archive;
    const char* reason;
  };
  auto with_program = [] { return std::move(Writer().file("corvella", "new", 0755)); };
  const Case cases[] = {
      {"absolute path", with_program().file("/tmp/corvella-escaped", "x"), "has an absolute path"},
      {"climbing path", with_program().file("../escaped", "x"), "climbs out of its folder"},
      {"climbing inside", with_program().file("lib/../../escaped", "x"), "climbs out of its folder"},
      {"absolute link", with_program().symlink("lib", "/etc"), "points outside its folder"},
      {"climbing link", with_program().symlink("sub/up", "../../etc"), "points outside its folder"},
      {"link through a link", with_program().symlink("s", ".").symlink("out", "s/s/.."), "points outside its folder"},
      {"link listed before the link it passes through", with_program().symlink("out", "s/s/..").symlink("s", "."),
       "points outside its folder"},
      {"dangling link that would lead out through a later link",
       with_program().symlink("out", "s/x/../..").symlink("s", "."), "points outside its folder"},
      {"hard link", with_program().hard_link("copy", "/etc/passwd"), "is a hard link"},
      {"device", with_program().member("dev", '3', "", "", 0600), "is of a kind that is not accepted"},
      {"fifo", with_program().member("pipe", '6', "", "", 0600), "is of a kind that is not accepted"},
      {"written through a link", with_program().symlink("lib", "sub").file("lib/x", "x"), "cannot create the link"},
      {"twice", with_program().file("corvella", "again", 0755), "holds corvella twice"},
      {"no program", Writer().file("corvella-vireon-mcp", "x", 0755), "holds no program corvella"},
      {"program not executable", Writer().file("corvella", "x", 0644), "holds no program corvella"},
      {"program is a link", Writer().file("real", "x", 0755).symlink("corvella", "real"), "holds no program corvella"},
  };
  const auto before = folder_snapshot(root_.parent_path() / root_.filename());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text of whichever step refused the archive; empty when both accepted it.
    const std::string refusal = [&]() -> std::string {
      const auto entries = update::read_release_archive(c.archive.gzip());
      if (!entries) return entries.error().message;
      const auto installed = update::install_release(*entries, {install_dir_, "corvella"});
      return installed ? std::string() : installed.error().message;
    }();
    ASSERT_FALSE(refusal.empty());
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    EXPECT_EQ(folder_snapshot(root_), before);
    EXPECT_FALSE(fs::exists("/tmp/corvella-escaped"));
  }
}

TEST_F(UpdateTest, ArchivesWithLongNamesAndInnerLinksInstall) {
  const std::string long_name = "resources/" + std::string(120, 'n') + ".txt";
  test::ReleaseArchiveWriter archive;
  archive.file("corvella", "new", 0750)
      .long_named_file(long_name, "long")
      .directory("lib", 0700)
      .file("lib/libx.so.1", "library", 0644)
      .symlink("lib/libx.so", "libx.so.1")
      .symlink("resources/lib", "../lib");
  const auto entries = update::read_release_archive(archive.gzip());
  ASSERT_TRUE(entries) << entries.error().message;
  auto installed = update::install_release(*entries, {install_dir_, "corvella"});
  ASSERT_TRUE(installed) << installed.error().message;

  const auto now = folder_snapshot(install_dir_);
  EXPECT_EQ(now.at(long_name), "long");
  EXPECT_EQ(now.at("lib/libx.so"), "link -> libx.so.1");
  EXPECT_EQ(now.at("resources/lib"), "link -> ../lib");
  EXPECT_FALSE(now.contains("corvella-vireon-mcp")); // the old installation is gone as a whole
  EXPECT_EQ(fs::status(install_dir_ / "corvella").permissions() & fs::perms::all, static_cast<fs::perms>(0750));
}

// A program run from a shared folder (a build folder, /usr/bin) must never have that folder replaced.
TEST_F(UpdateTest, AFolderThatIsNoInstallationOfItsOwnIsNeverReplaced) {
  fs::remove(install_dir_ / std::string(update::kInstallationMarker));
  write(install_dir_ / "someone-elses-tool", "keep me", 0755);
  const auto before = folder_snapshot(root_);
  test::ReleaseArchiveWriter archive;
  archive.file("corvella", "new", 0755);
  const auto entries = update::read_release_archive(archive.gzip());
  ASSERT_TRUE(entries) << entries.error().message;
  auto installed = update::install_release(*entries, {install_dir_, "corvella"});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().message.find("not installed in a folder of its own"), std::string::npos)
      << installed.error().message;
  EXPECT_EQ(folder_snapshot(root_), before);
}

// The new installation carries the marker even when the archive does not, so the next update works.
TEST_F(UpdateTest, TheNewInstallationKeepsItsMarker) {
  test::ReleaseArchiveWriter archive;
  archive.file("corvella", "new", 0755);
  const auto entries = update::read_release_archive(archive.gzip());
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_TRUE(update::install_release(*entries, {install_dir_, "corvella"}));
  EXPECT_TRUE(fs::is_regular_file(install_dir_ / std::string(update::kInstallationMarker)));
  ASSERT_TRUE(update::install_release(*entries, {install_dir_, "corvella"}));
}

TEST(ReleaseArchive, DamagedArchivesAreRefused) {
  test::ReleaseArchiveWriter archive;
  archive.file("corvella", "new", 0755);
  std::string bad_checksum = archive.tar();
  bad_checksum[0] = 'C';
  const std::string gzip = archive.gzip();
  // A long-name record far longer than any name: never held, whatever it holds.
  test::ReleaseArchiveWriter long_record;
  long_record.member("././@LongLink", 'L', std::string(2 * 1024 * 1024, 'n'), "", 0644).file("corvella", "new", 0755);
  const std::pair<std::string, const char*> cases[] = {
      {long_record.gzip(), "a header record of 2097152 bytes, more than the 1048576 accepted"},
      {"plain text", "not a valid gzip file"},
      {gzip.substr(0, gzip.size() / 2), "ends too early"},
      {test::ReleaseArchiveWriter::gzip_bytes(bad_checksum), "header checksum"},
      {test::ReleaseArchiveWriter::gzip_bytes(archive.tar().substr(0, 1100)), "ends too early"},
  };
  for (const auto& [bytes, reason] : cases) {
    auto read = update::read_release_archive(bytes);
    ASSERT_FALSE(read) << reason;
    EXPECT_NE(read.error().message.find(reason), std::string::npos) << read.error().message;
  }
}

} // namespace
} // namespace corvella::update_test
