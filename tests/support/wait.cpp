#include "support/wait.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace corvella::test {

pid_t current_thread_id() {
  return ::gettid();
}

bool thread_is_blocked(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat(std::istreambuf_iterator<char>(in), {});
  // "<tid> (<name>) <state> ...": the name may itself hold spaces and parentheses, so the state is
  // found after the last closing parenthesis.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  return stat[name_end + 2] == 'S';
}

} // namespace corvella::test
