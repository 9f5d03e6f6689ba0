#pragma once

// The memory of a process and of everything it started, as the benchmarks measure it from
// /proc/<pid>/smaps_rollup: the proportional set size (pages shared with other processes counted in
// part), the pages of this process alone, and its anonymous pages (heaps, a script engine's heap and
// code, stacks). PSS depends on what else runs on the machine; the other two do not.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvella::test {

struct ProcessMemory {
  pid_t pid = 0;
  std::string name;
  long pss_kib = -1;
  long private_kib = 0;
  long anonymous_kib = 0;
};

// One process's figures, or nothing when it is gone.
inline std::optional<ProcessMemory> read_rollup(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  ProcessMemory memory{pid, {}, -1, 0, 0};
  std::string key;
  while (rollup >> key) {
    long value = 0;
    if (key == "Pss:") {
      rollup >> memory.pss_kib;
    } else if (key == "Private_Clean:" || key == "Private_Dirty:") {
      rollup >> value;
      memory.private_kib += value;
    } else if (key == "Anonymous:") {
      rollup >> memory.anonymous_kib;
    }
    rollup.ignore(1 << 16, '\n');
  }
  if (memory.pss_kib < 0) return std::nullopt;
  return memory;
}

inline std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The process and all its descendants, the process first.
inline std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) {
      children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(std::stol(name)));
    }
  }
  std::vector<pid_t> tree{root};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    auto [begin, end] = children.equal_range(tree[next]);
    for (auto it = begin; it != end; ++it) tree.push_back(it->second);
  }
  return tree;
}

// The figures of the process and all its descendants, each named.
inline std::vector<ProcessMemory> measure_tree(pid_t root) {
  std::vector<ProcessMemory> found;
  for (pid_t pid : process_tree(root)) {
    if (auto memory = read_rollup(pid)) {
      memory->name = process_name(pid);
      found.push_back(std::move(*memory));
    }
  }
  return found;
}

// One figure summed over processes, as `sum_kib(tree, &ProcessMemory::pss_kib)`.
inline long sum_kib(const std::vector<ProcessMemory>& processes, long ProcessMemory::*figure) {
  long total = 0;
  for (const ProcessMemory& process : processes) total += process.*figure;
  return total;
}

} // namespace corvella::test
