#pragma once

// The script guard: decides whether a shell script may run on the person's computer. Every script passes
// it before it is shown (recipe preparation) and again immediately before it runs (the runner).
//
// It reads the script line by line and reports every finding that forbids running it: disk devices,
// texts that hide commands (substitution, eval, piping into a shell, base64), and an allow list of
// commands. It also refuses what it cannot classify with certainty: a `#` glued to a word, a quote left
// open at the end of a line, a backslash outside quotes, a lone `&`, process substitution, redirections, function
// definitions, assignments of names the shell, the loader or a program reads, and commands run by a path outside the
// system folders. Every other line must belong to the small script language of shell_language.hpp (plain words, "$NAME"
// of the script's own variables, `;`, `&&`, `||`, `|`, `{ …; }`, and fixed forms of `set`, `test` and `tar`); anything
// outside it is refused with its reason, never explained away.
//
// Before all that, a line holding a character that does not read as what it is (by its Unicode
// properties, see util/hidden_characters.hpp: a format character, a line or paragraph separator, white
// space other than space and tab, a control, a filler, or malformed UTF-8) is refused wherever that
// character stands, in a command word, an argument, quotes or a comment, with its code point; the rest
// of the line is not judged. A pure function over constant tables: safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::local_actions {

// One finding.
struct Rejection {
  // The whole offending line, white space trimmed from both ends (a trailing comment stays).
  std::string line_text;
  std::string reason;
  // Counted from 1, blank and comment lines included.
  std::size_t line_number = 0;

  bool operator==(const Rejection&) const = default;
};

// Every finding, in the order found; empty when the script is clean.
std::vector<Rejection> inspect(std::string_view script);

// The findings' reason texts, in the same order (line texts and numbers dropped).
std::vector<std::string> reasons_of(const std::vector<Rejection>& rejections);

} // namespace corvella::local_actions
