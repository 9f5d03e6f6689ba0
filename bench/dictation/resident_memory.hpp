#pragma once

// The process's resident memory, for the dictation benchmarks' memory budgets.

#include <cstddef>
#include <fstream>
#include <string>

namespace corvella::bench {

// VmRSS of /proc/self/status in KiB; 0 when it cannot be read.
inline std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

} // namespace corvella::bench
