#pragma once

// Whether a process still runs, for tests that prove a stop: an exited process that nobody collected
// (a zombie) does not run any more.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace corvella::test {

inline bool is_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

} // namespace corvella::test
