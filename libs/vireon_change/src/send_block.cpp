#include "vireon_change/send_block.hpp"

#include "util/text.hpp"

namespace vireon::change {

std::optional<std::string_view> check_block(const std::vector<Change>& changes) {
  if (changes.empty()) return kSendNoChanges;
  for (const Change& change : changes) {
    if (corvella::trim_unicode(change.userKuerzel).empty()) return kSendUnsignedChange;
    if (corvella::trim_unicode(change.clientId).empty()) return kSendNoClientId;
    // Byte for byte: a class the renderer never writes, in whatever spelling, never goes out.
    if (!is_allowed_class(change.class_)) return kSendClassNotAllowed;
  }
  return std::nullopt;
}

std::string endpoint(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/change/commitBlockAtomic";
}

} // namespace vireon::change
