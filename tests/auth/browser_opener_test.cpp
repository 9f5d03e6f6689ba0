// The real opener runs xdg-open with the URL as its one argument, never through a shell.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/browser_opener.hpp"
#include "auth_test_support.hpp"
#include "util/random.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;

class BrowserOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("corvella-opener-" + uuid_v4());
    fs::create_directories(folder_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (folder_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(folder_);
  }
  // A stand-in xdg-open that writes each argument on its own line and exits with `status`.
  void install_launcher(int status) {
    const fs::path script = folder_ / "xdg-open";
    // The temporary stream closes the file at the end of this statement. Linux refuses to run a
    // file that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << (folder_ / "args").string() << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string recorded() const {
    std::ifstream in(folder_ / "args");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
  std::string old_path_;
};

TEST_F(BrowserOpenerTest, PassesTheUrlAsOneArgument) {
  install_launcher(0);
  // A shell would split this text at the space, the & and the ; and would run the $(...) part. One
  // recorded line equal to the URL shows that it arrived whole, as a single argument.
  const std::string url = "https://example.com/a?x=1&y=$(touch /tmp/nope);z='q' w";
  ASSERT_TRUE(open_in_default_browser(url));
  // The file can be read at once because the opener waits for the launcher to exit, which is also
  // how it learns the status 3 in the next test.
  EXPECT_EQ(recorded(), url + "\n");
}

TEST_F(BrowserOpenerTest, ReportsAFailingLauncher) {
  install_launcher(3);
  auto opened = open_in_default_browser("https://example.com/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "xdg-open exited with status 3");
}

} // namespace
} // namespace corvella
