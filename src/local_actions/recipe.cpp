#include "local_actions/recipe.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "local_actions/guard.hpp"
#include "util/digest.hpp"
#include "util/hidden_characters.hpp"
#include "util/text.hpp"

namespace corvella::local_actions {

namespace {

// In the order they are tested: a value holding several is reported for the first of these.
constexpr std::array<char, 14> kForbidden = {'$', '`', ';', '|', '&', '\n', '\r', '"', '\'', '(', ')', '<', '>', '\\'};

// Longer than any host name, path or time stamp a recipe needs; a longer value is not one of those.
constexpr std::size_t kMaxValueLength = 1024;

std::optional<std::string> value_fault(std::string_view value) {
  if (trim_unicode(value).empty()) return "it is empty";
  for (char c : kForbidden) {
    if (value.find(c) != std::string_view::npos) {
      return fmt::format("it contains `{}`, which would change what the script does", c);
    }
  }
  // Such a character would make the filled-in line read differently to the person than to the shell.
  if (const auto hidden = first_misleading_character(value)) {
    return fmt::format("it contains {}, which would make the script read differently from what runs",
                       describe(*hidden));
  }
  // Inside quotes a leading "-" still reaches the command as an option.
  if (value.starts_with('-')) return "it starts with `-`, which a command would read as an option";
  if (value.size() > kMaxValueLength) return fmt::format("it is longer than {} characters", kMaxValueLength);
  return std::nullopt;
}

// The value as it may stand between double quotes. The forbidden characters already keep out all four
// that double quotes leave special; escaping them as well keeps the quoting sound on its own.
std::string double_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The placeholder tokens of a template that do not stand between double quotes, where a value could
// become words or operators of its own.
std::vector<std::string> unquoted_tokens(const Recipe& recipe) {
  std::vector<std::string> names;
  for (const Placeholder& placeholder : recipe.placeholders) {
    const std::string token = "{{" + placeholder.name + "}}";
    bool in_single = false;
    bool in_double = false;
    const std::string& text = recipe.script;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '\n') {
        in_single = in_double = false;
      } else if (!in_double && !in_single && text.compare(at, token.size(), token) == 0) {
        names.push_back(placeholder.name);
        break;
      } else if (in_single) {
        in_single = c != '\'';
      } else if (in_double) {
        if (c == '\\') {
          ++at;
        } else if (c == '"') {
          in_double = false;
        } else if (text.compare(at, token.size(), token) == 0) {
          at += token.size() - 1;
        }
      } else if (c == '\'') {
        in_single = true;
      } else if (c == '"') {
        in_double = true;
      }
    }
  }
  return names;
}

} // namespace

Result<PreparedScript, PrepareError> prepare(const Recipe& recipe, const PlaceholderValues& values) {
  std::string script = recipe.script;
  PlaceholderValues resolved;
  for (const Placeholder& placeholder : recipe.placeholders) {
    const auto value = values.find(placeholder.name);
    if (value == values.end()) return fail(PrepareError{PrepareError::MissingValue{recipe.id, placeholder.name}});
    if (auto fault = value_fault(value->second)) {
      return fail(PrepareError{PrepareError::BadValue{placeholder.name, std::move(*fault)}});
    }
    script = replace_all(script, "{{" + placeholder.name + "}}", double_quoted(value->second));
    resolved.emplace(placeholder.name, value->second);
  }

  if (const auto open = script.find("{{"); open != std::string::npos) {
    const auto close = script.find("}}", open);
    std::string_view token =
        std::string_view(script).substr(open, close == std::string::npos ? std::string::npos : close + 2 - open);
    const auto first = token.find_first_not_of("{}");
    token = first == std::string_view::npos ? std::string_view{}
                                            : token.substr(first, token.find_last_not_of("{}") - first + 1);
    return fail(PrepareError{PrepareError::MissingValue{recipe.id, std::string(token)}});
  }

  std::vector<std::string> reasons;
  for (const std::string& name : unquoted_tokens(recipe)) {
    reasons.push_back(
        fmt::format("the placeholder `{}` stands outside double quotes, where its value could "
                    "change what the script does",
                    name));
  }
  for (std::string& reason : reasons_of(inspect(script))) reasons.push_back(std::move(reason));
  if (!reasons.empty()) return fail(PrepareError{PrepareError::Refused{recipe.id, std::move(reasons)}});

  return PreparedScript{recipe.id, recipe.title, recipe.summary, std::move(script), std::move(resolved)};
}

std::string fingerprint(std::string_view text) {
  return sha256_hex(text);
}

} // namespace corvella::local_actions
