#pragma once

// The tests a change block passes before the desktop program sends it to the practice server, and the
// server's commit address. Nothing leaves the program for a block that would be refused: a change
// without the acting user's Kürzel or client id, or naming a class outside those a form block holds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vireon_change/change_block.hpp"

namespace vireon::change {

inline constexpr std::string_view kSendNoChanges = "send_no_changes";
inline constexpr std::string_view kSendUnsignedChange = "send_unsigned_change";
inline constexpr std::string_view kSendNoClientId = "send_no_client_id";
inline constexpr std::string_view kSendClassNotAllowed = "send_class_not_allowed";

// None when the block may be sent; else the refusal of the first change that fails (Kürzel, then
// client id, then class, within one change).
std::optional<std::string_view> check_block(const std::vector<Change>& changes);

// The commit address under a base URL: every trailing "/" of the base removed, then
// "/change/commitBlockAtomic". The base itself is not looked at further.
std::string endpoint(std::string_view base);

} // namespace vireon::change
