#pragma once

// SipHash-1-3 (one compression round per block, three finalisation rounds) with two 64-bit keys: the
// spreading of ticket-release waits needs a stable, well-mixed hash of a session id.

#include <cstdint>
#include <string_view>

namespace corvella::dictation {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

} // namespace corvella::dictation
