#pragma once

// The memory of a process and of everything it started, as the benchmarks measure it from
// /proc/<pid>/smaps_rollup: the proportional set size (pages shared with other processes counted in
// part), the pages of this process alone, and its anonymous pages (heaps, a script engine's heap and
// code, stacks). PSS depends on what else runs on the machine; the other two do not.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/closed_at_end.hpp"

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

// The pages resident in any of `pids` (or swapped out), each counted once however many of the processes
// map it: the memory the tree holds on a machine of its own, which PSS only approaches when nothing
// else maps the same libraries. Read from /proc/<pid>/pagemap, whose page frame numbers only a
// privileged reader is shown; nothing then. `by_mapping` is each page under the mapping it was first
// found in, named "<process> <file or [anon]>".
struct PagesOnce {
  long kib = 0;
  std::map<std::string, long> by_mapping;
};

inline std::optional<PagesOnce> resident_once(const std::vector<pid_t>& pids) {
  constexpr std::uint64_t kPresent = 1ULL << 63, kSwapped = 1ULL << 62, kFrame = (1ULL << 55) - 1;
  const long page_kib = ::sysconf(_SC_PAGESIZE) / 1024;
  std::unordered_set<std::uint64_t> seen;
  PagesOnce pages;
  bool frames_shown = false;
  for (pid_t pid : pids) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const ClosedAtEnd pagemap{::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC)};
    if (pagemap.fd < 0) continue;
    const std::string name = process_name(pid);
    std::ifstream smaps(proc + "/smaps");
    std::string line;
    std::uint64_t start = 0, end = 0;
    std::string mapping;
    std::vector<std::uint64_t> entries;
    while (std::getline(smaps, line)) {
      unsigned long long from = 0, to = 0;
      int path_at = 0;
      if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &from, &to, &path_at) == 2 && path_at > 0) {
        start = from;
        end = to;
        const std::string path = line.substr(static_cast<std::size_t>(path_at));
        mapping = name + " " + (path.empty() ? "[anon]" : path);
        continue;
      }
      long rss = 0, swap = 0;
      if (std::sscanf(line.c_str(), "Rss: %ld", &rss) != 1 && std::sscanf(line.c_str(), "Swap: %ld", &swap) != 1)
        continue;
      // Read once per mapping: at its Rss line, or at its Swap line when nothing of it is resident.
      if (rss == 0 && swap == 0) continue;
      entries.assign((end - start) / static_cast<std::uint64_t>(page_kib * 1024), 0);
      const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
      const auto offset =
          static_cast<off_t>(start / static_cast<std::uint64_t>(page_kib * 1024) * sizeof(std::uint64_t));
      if (::pread(pagemap.fd, entries.data(), static_cast<std::size_t>(bytes), offset) != bytes) continue;
      for (const std::uint64_t entry : entries) {
        std::uint64_t key = 0;
        if ((entry & kPresent) != 0) {
          key = entry & kFrame;
          if (key == 0) continue; // frame numbers hidden from this reader
          frames_shown = true;
        } else if ((entry & kSwapped) != 0) {
          key = kSwapped | (entry & kFrame);
        } else {
          continue;
        }
        if (seen.insert(key).second) {
          pages.kib += page_kib;
          pages.by_mapping[mapping] += page_kib;
        }
      }
      if (rss > 0) end = start; // its Swap line must not read it again
    }
  }
  if (!frames_shown) return std::nullopt;
  return pages;
}

// The `count` mappings of `pages` that hold the most, largest first, each as MiB and name: where a
// tree's memory goes, for a benchmark to list (BENCH_BY_MAPPING=N).
inline std::vector<std::pair<double, std::string>> largest_mappings(const PagesOnce& pages, std::size_t count) {
  std::vector<std::pair<double, std::string>> largest;
  for (const auto& [mapping, kib] : pages.by_mapping) largest.emplace_back(static_cast<double>(kib) / 1024, mapping);
  std::sort(largest.rbegin(), largest.rend());
  largest.resize(std::min(largest.size(), count));
  return largest;
}

// One figure summed over processes, as `sum_kib(tree, &ProcessMemory::pss_kib)`.
inline long sum_kib(const std::vector<ProcessMemory>& processes, long ProcessMemory::*figure) {
  long total = 0;
  for (const ProcessMemory& process : processes) total += process.*figure;
  return total;
}

} // namespace corvella::test
