#include "support/file_privileges.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvella::test {
namespace {

// The capabilities that let a thread past permission bits: reading and writing any file, and reading
// and searching any folder.
constexpr unsigned long long kPastPermissionBits = (1ULL << CAP_DAC_OVERRIDE) | (1ULL << CAP_DAC_READ_SEARCH);

struct ThreadCapabilities {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};

  unsigned long long effective() const {
    return static_cast<unsigned long long>(data[0].effective) |
           (static_cast<unsigned long long>(data[1].effective) << 32);
  }
  void set_effective(unsigned long long bits) {
    data[0].effective = static_cast<__u32>(bits);
    data[1].effective = static_cast<__u32>(bits >> 32);
  }
};

// The C library has no wrappers for these calls; the kernel applies them to the calling thread only.
bool read_own(ThreadCapabilities& caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, caps.data) == 0;
}

bool write_own(ThreadCapabilities& caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, caps.data) == 0;
}

} // namespace

WithoutFilePrivileges::WithoutFilePrivileges() {
  ThreadCapabilities caps;
  if (!read_own(caps)) {
    failure_ = std::string("cannot read the thread's capabilities: ") + std::strerror(errno);
    return;
  }
  effective_before_ = caps.effective();
  if ((effective_before_ & kPastPermissionBits) == 0) return;
  caps.set_effective(effective_before_ & ~kPastPermissionBits);
  if (!write_own(caps)) {
    failure_ = std::string("cannot give up the file capabilities: ") + std::strerror(errno);
    return;
  }
  restore_ = true;
}

WithoutFilePrivileges::~WithoutFilePrivileges() {
  if (!restore_) return;
  ThreadCapabilities caps;
  if (!read_own(caps)) return;
  caps.set_effective(effective_before_);
  write_own(caps);
}

} // namespace corvella::test
