#pragma once

// The system's link opener for tests: it keeps the links it was handed instead of starting a browser,
// which a test cannot observe.

#include <string>
#include <string_view>
#include <vector>

#include "platform/page_services.hpp"

namespace corvella::test {

class RecordingOpener final : public platform::LinkOpener {
 public:
  Result<void, platform::OpenUrlError> open(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

} // namespace corvella::test
