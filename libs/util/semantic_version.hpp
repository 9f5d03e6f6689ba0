#pragma once

// A release version MAJOR.MINOR.PATCH, ordered field by field: the program's own version and the ones
// release manifests announce.

#include <compare>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvella {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  auto operator<=>(const SemanticVersion&) const = default;
};

struct VersionError {
  std::string message; // "invalid version <text>"
};

// Three dot-separated decimal numbers without sign or leading zeros ("0.2.14"); nothing else.
Result<SemanticVersion, VersionError> parse_semantic_version(std::string_view text);

} // namespace corvella
