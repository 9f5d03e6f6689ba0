/*
 * Answers grant queries by looking up the window label in grants_; a label without an entry is
 * refused, whatever is asked.
 */
#include "platform/access_rules.hpp"

namespace corvella::platform {

bool StaticAccessRules::allows_command(std::string_view window_label, std::string_view command) const {
  auto it = grants_.find(window_label);
  if (it == grants_.end()) return false;
  return it->second.all_commands || it->second.commands.contains(command);
}

bool StaticAccessRules::allows_operation(std::string_view window_label, std::string_view facility,
                                         std::string_view operation) const {
  auto it = grants_.find(window_label);
  if (it == grants_.end()) return false;
  // Operations are stored joined, so "event" and "listen" are looked up as "event:listen";
  // all_commands plays no part here.
  std::string key;
  key.reserve(facility.size() + 1 + operation.size());
  key.append(facility).append(":").append(operation);
  return it->second.operations.contains(key);
}

} // namespace corvella::platform
