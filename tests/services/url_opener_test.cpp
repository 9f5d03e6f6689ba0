// open_url: only web and mail links reach the opener, and the link arrives as one argument.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/url_opener.hpp"
#include "services_support.hpp"
#include "support/wait.hpp"

namespace corvella::services_test {
namespace {

TEST(OpenUrl, RefusesEverySchemeButWebAndMail) {
  for (const char* url : {"file:///etc/passwd", "FILE:///etc/passwd", "corvella://auth/callback?code=x",
                          "javascript:alert(1)", "data:text/html,x", "ftp://example.org", "", "no scheme here",
                          "-oProxyCommand=x", "/usr/bin/xterm", "smb://host/share"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(platform::is_openable_url(url));
    // The opener would fail loudly if it were started: it does not exist.
    const auto opened = platform::open_url(url, "/nonexistent/opener");
    ASSERT_FALSE(opened);
    // Matching the text proves that the scheme check refused the link. A launch attempt with this
    // path would give the "Failed to start" error that the last test expects.
    EXPECT_NE(opened.error().message.find("Refusing to open a link of scheme"), std::string::npos)
        << opened.error().message;
  }
  // Upper-case HTTPS must pass too, since schemes ignore case. Only the predicate is called here,
  // so no opener is launched.
  for (const char* url : {"http://example.org", "HTTPS://example.org/a?b=c", "mailto:someone@example.org"}) {
    EXPECT_TRUE(platform::is_openable_url(url)) << url;
  }
}

class OpenUrlCommand : public ServicesTest {};

TEST_F(OpenUrlCommand, CommandRefusesFileLinksWithPlainText) {
  const auto answer = run("open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_FALSE(answer);
  ASSERT_TRUE(answer.error().value.is_string());
  EXPECT_EQ(answer.error().value.get<std::string>(), "Refusing to open a link of scheme file");
}

TEST_F(OpenUrlCommand, TheLinkReachesTheOpenerAsOneArgumentWithoutAShell) {
  const auto recorder = data_dir_ / "opener.sh";
  const auto record = data_dir_ / "record.txt";
  {
    // The inner block closes the stream before the script runs; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream script(recorder);
    // The script writes the argument count and first argument to a .tmp file, then renames it, so
    // the wait below cannot see a half-written record.
    script << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > '" << record.string() << ".tmp'\nmv '" << record.string()
           << ".tmp' '" << record.string() << "'\n";
  }
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  const std::string url = "https://example.org/a b?q=$(touch pwned);x=`id`&y=1";
  ASSERT_TRUE(platform::open_url(url, recorder.string()));

  test::eventually([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10));
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1\n" + url + "\n");
}

TEST(OpenUrl, AMissingOpenerIsAnError) {
  // The https scheme passes the check, so the error can only come from starting the opener.
  const auto opened = platform::open_url("https://example.org", "/nonexistent/opener");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("Failed to start"), std::string::npos) << opened.error().message;
}

} // namespace
} // namespace corvella::services_test
