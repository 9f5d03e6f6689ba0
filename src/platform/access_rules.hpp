#pragma once

// AccessRules as plain data: per window label, the commands and bridge operations it is granted.
// A label without an entry is granted nothing.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/shell_context.hpp"

namespace corvella::platform {

struct WindowGrants {
  // Every command of the command table (the table itself still refuses unknown names).
  bool all_commands = false;
  // Commands granted one by one (used when all_commands is false).
  std::set<std::string, std::less<>> commands;
  // Bridge operations as "facility:operation", e.g. "event:listen".
  std::set<std::string, std::less<>> operations;
};

class StaticAccessRules final : public AccessRules {
 public:
  StaticAccessRules() = default;
  explicit StaticAccessRules(std::map<std::string, WindowGrants, std::less<>> grants) : grants_(std::move(grants)) {}

  void grant(std::string label, WindowGrants grants) { grants_[std::move(label)] = std::move(grants); }
  const std::map<std::string, WindowGrants, std::less<>>& grants() const { return grants_; }

  bool allows_command(std::string_view window_label, std::string_view command) const override;
  bool allows_operation(std::string_view window_label, std::string_view facility,
                        std::string_view operation) const override;

 private:
  std::map<std::string, WindowGrants, std::less<>> grants_;
};

} // namespace corvella::platform
