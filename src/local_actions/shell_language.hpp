#pragma once

// The small shell language a local-action script may be written in, read line by line as bash reads it:
//
//   - simple commands whose words are literals (plain, 'single-quoted' or "double-quoted" text) and
//     "$NAME" / "${NAME}" of $HOME or of a variable the script set on an earlier line (or earlier on
//     the same line) from such words;
//   - a variable set once, by assignments that stand as a statement of their own which always runs
//     when its line does: at the start of the line or after `;`, outside `{ … }`, not after `&&` or
//     `||` and not in a pipeline; never a name the shell reads or sets itself (`$_`, `RANDOM`, …);
//   - statements joined by `;`, `&&`, `||` and `|`, and `{ …; }` groups that close on their line;
//   - `set` only as `set -e`, `set -u` or `set -o pipefail`; `test` and `[` without `-v`; `tar` only as
//     `tar -xf ARCHIVE` or `tar -xf ARCHIVE -C FOLDER`, the archive named without `:` (which GNU tar
//     reads as `host:file`, reached through a remote shell).
//
// Everything else the shell could read differently from a person (other `$` forms, parentheses,
// patterns, brace and tilde expansion, `!`, a backslash, a variable handed to a program in front of
// it, a line that continues on the next one) is a finding with a reason. The caller (the guard) has
// already refused what cannot be read at all (open quotes, backslashes outside quotes, redirections,
// command substitution, …) and does not ask this reader about such a line.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::local_actions {

// Whether a variable name is one the shell, the loader or an allowed program reads, so that
// assigning it changes which programs run or how a line is read.
bool is_steering_name(std::string_view name);

// What reading one line showed.
struct LineReading {
  // Why the line is outside the language, each reason once, in the order found.
  std::vector<std::string> findings;
  // The first word of every command, as written (quotes included), in order.
  std::vector<std::string> commands;
};

// Reads a script's lines in order, remembering the variables set so far.
class ScriptReader {
 public:
  // `code` is one line without its comment.
  LineReading read_line(std::string_view code);

 private:
  // Each variable the script set, with the text it holds ($HOME standing for itself).
  std::map<std::string, std::string, std::less<>> variables_;
};

} // namespace corvella::local_actions
