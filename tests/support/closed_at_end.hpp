#pragma once

#include <unistd.h>

namespace corvella::test {

// A descriptor closed when it goes out of scope.
struct ClosedAtEnd {
  int fd = -1;
  explicit ClosedAtEnd(int descriptor) : fd(descriptor) {}
  ClosedAtEnd(const ClosedAtEnd&) = delete;
  ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;
  ~ClosedAtEnd() {
    if (fd >= 0) ::close(fd);
  }
};

} // namespace corvella::test
