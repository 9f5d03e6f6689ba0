#pragma once

// Recipes: the shell-script templates an integration ships, whose only variable parts are named
// placeholders ({{server_ip}}), and their preparation into the exact script the person is shown.
//
// Preparation checks every value (not blank, none of the characters that would change what the script
// does), fills each placeholder (a template may name a placeholder only inside double quotes, and the
// value is escaped for them), makes sure no token is left and passes the result through the script
// guard. `fingerprint` is the digest by which a run proves it executes the very text that was shown.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/app_error.hpp"

namespace corvella::local_actions {

struct Placeholder {
  // The token in the template is this name between double braces.
  std::string name;
  // Plain words telling the person where the value comes from ("this run").
  std::string source;
  bool operator==(const Placeholder&) const = default;
};

struct Recipe {
  std::string id;
  std::string title;
  std::string summary;
  std::string script;
  // Every placeholder the template uses, in the order they are filled.
  std::vector<Placeholder> placeholders;
  // Offered only in the person's own list, never to the model.
  bool person_only = false;
  bool operator==(const Recipe&) const = default;
};

// Placeholder name to value, in ascending byte order of the names.
using PlaceholderValues = std::map<std::string, std::string>;

// The contract through which an integration contributes local actions. Providers are shared by all
// threads for the life of the program: every operation must be callable from any thread at once.
class RecipeProvider {
 public:
  virtual ~RecipeProvider() = default;
  // The integration's name; labels its recipes and finds the provider again (compared exactly).
  virtual std::string integration() const = 0;
  // Whether its recipes are offered now; asked afresh on every listing or lookup.
  virtual bool is_available() const = 0;
  // Constant data, in a fixed order.
  virtual const std::vector<Recipe>& recipes() const = 0;
  // The values the recipe needs at this moment; the failure's display text is what the person reads.
  virtual AppResult<PlaceholderValues> values_for(std::string_view recipe_id) const = 0;
};

struct PreparedScript {
  std::string recipe_id;
  std::string title;
  std::string summary;
  std::string script;
  PlaceholderValues resolved;
  bool operator==(const PreparedScript&) const = default;
};

struct PrepareError {
  // A placeholder has no value, or the filled script still holds a token.
  struct MissingValue {
    std::string recipe_id;
    std::string placeholder;
    bool operator==(const MissingValue&) const = default;
  };
  // "it is empty", or "it contains `{}`, which would change what the script does".
  struct BadValue {
    std::string placeholder;
    std::string reason;
    bool operator==(const BadValue&) const = default;
  };
  // The guard refused the filled script (or the template names a placeholder outside double quotes).
  struct Refused {
    std::string recipe_id;
    std::vector<std::string> reasons;
    bool operator==(const Refused&) const = default;
  };
  std::variant<MissingValue, BadValue, Refused> kind;
  bool operator==(const PrepareError&) const = default;
};

// Pure; no input or output. Values that no placeholder names are ignored.
Result<PreparedScript, PrepareError> prepare(const Recipe& recipe, const PlaceholderValues& values);

// Lowercase hexadecimal SHA-256 of the text's bytes (64 digits), nothing else mixed in.
std::string fingerprint(std::string_view text);

} // namespace corvella::local_actions
