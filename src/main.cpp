// corvella: the desktop program.

#include <cstdio>

#include "corvella/build_settings.hpp"
#include "util/log.hpp"

int main() {
  corvella::init_logging({});
  spdlog::info("Corvella {} ({} build)", corvella::build::kVersion,
               corvella::build::kRelease ? "release" : "development");
  spdlog::warn("the desktop shell is not built yet; nothing more to start");
  return 0;
}
