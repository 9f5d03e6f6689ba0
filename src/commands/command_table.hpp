#pragma once

// The table of every command the pages can call: name, running mode and body. Names match exactly
// (byte for byte, case-sensitive, no trimming); lookup allocates nothing.

#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/command.hpp"

namespace corvella::commands {

inline constexpr std::size_t kMinNameLength = 8;
inline constexpr std::size_t kMaxNameLength = 32;

class CommandTable {
 public:
  // Names must be unique and must outlive the table (string literals).
  explicit CommandTable(std::vector<CommandEntry> entries);

  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

  // Adds a command; false when the name is taken.
  bool add(CommandEntry entry);

  // Gives a command its body (the owning part installs its own; tests install doubles).
  void replace_body(std::string_view name, CommandBody body);

 private:
  std::vector<CommandEntry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The application's 164 commands.
CommandTable application_command_table();

} // namespace corvella::commands
