#pragma once

// A test that needs a folder it cannot read runs the code under test as an unprivileged user would:
// the superuser reads every folder whatever its permission bits say. For as long as a
// WithoutFilePrivileges lives, the calling thread gives up the capabilities that read, search and
// write past permission bits, so it is held to them as any user is. They stay permitted and come back
// when the object ends; the process's other threads keep theirs throughout.
//
//   WithoutFilePrivileges unprivileged;
//   ASSERT_TRUE(unprivileged.holds()) << unprivileged.failure();
//   ... the walk meets the locked folder as an ordinary user meets it ...

#include <string>

namespace corvella::test {

class WithoutFilePrivileges {
 public:
  WithoutFilePrivileges();
  WithoutFilePrivileges(const WithoutFilePrivileges&) = delete;
  WithoutFilePrivileges& operator=(const WithoutFilePrivileges&) = delete;
  ~WithoutFilePrivileges();

  // Whether the thread is now held to permission bits (also true for a thread that never had the
  // capabilities); failure() names what went wrong otherwise.
  bool holds() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  bool restore_ = false;
  unsigned long long effective_before_ = 0;
  std::string failure_;
};

} // namespace corvella::test
