#pragma once

// Shared set-up of the knowledge-file tests: the fake web platform, HOME in a temporary folder of the
// test's own (so the download folder is HOME/Downloads), and the services pointed at them with a
// fixed access token.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fakes/fake_web_platform.hpp"
#include "knowledge/knowledge_files.hpp"

namespace corvella::knowledge_files_test {

inline constexpr const char* kToken = "tok-knowledge-files-7d1e";

class KnowledgeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvella-kfiles-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DOWNLOAD_DIR");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  knowledge::KnowledgeFileServices services() const {
    knowledge::KnowledgeFileServices s;
    s.access_token = [] { return AppResult<std::string>(std::string(kToken)); };
    s.web_base = web_.base_url();
    return s;
  }
  knowledge::KnowledgeFileServices signed_out() const {
    auto s = services();
    s.access_token = [] { return AppResult<std::string>(fail(AppError::unauthorized())); };
    return s;
  }
  std::filesystem::path downloads() const { return home_ / "Downloads"; }

  testing::FakeWebPlatform web_;
  std::filesystem::path home_;
};

} // namespace corvella::knowledge_files_test
