/*
 * Checks a line of script against a narrow subset of bash and remembers what the script's
 * variables hold. LineLexer cuts the line into words and operators and notes forbidden spellings;
 * read_line() then groups the words into commands, resolves their variables and applies the rules
 * that depend on position or arguments. A finding does not stop the reading, so one line can yield
 * several reasons. Lines must reach the same ScriptReader in script order, because variables_
 * carries assignments from one line to the next.
 */
#include "local_actions/shell_language.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

namespace corvella::local_actions {

namespace {

// These texts are also the keys by which the note() helpers drop repeats, so two rules with the
// same wording would be reported as one.
constexpr std::string_view kParentheses =
    "parentheses start a subshell, an arithmetic form or a pattern, none of which a script may use";
constexpr std::string_view kBareDollar =
    "a `$` outside double quotes splits and expands what it finds; write \"$NAME\" instead";
constexpr std::string_view kDollarForm =
    "only \"$NAME\" and \"${NAME}\" may stand in double quotes; other `$` forms (`${…}` operators, `$((…))`, "
    "special parameters) can evaluate text as code";
constexpr std::string_view kQuotedBackslash =
    "a backslash inside double quotes changes how the shell reads what follows, which cannot be checked";
constexpr std::string_view kPattern =
    "`*`, `?` and `[…]` outside quotes are replaced by matching file names, which can turn into options no one "
    "reviewed";
constexpr std::string_view kBraces = "braces inside a word (`{a,b}`) expand into words no one reviewed";
constexpr std::string_view kTilde = "`~` outside quotes expands to a home folder; write \"$HOME\" instead";
constexpr std::string_view kBang = "`!` outside quotes negates or expands what follows, which a script may not use";
constexpr std::string_view kPrefixAssignment =
    "a variable set in front of a command (`NAME=value command`) goes into that program's environment, where "
    "it can change what the program does";
constexpr std::string_view kSetOption =
    "only `set -e`, `set -u` and `set -o pipefail` are allowed; other shell options change how later lines are "
    "read or run";
constexpr std::string_view kTestVariable =
    "`-v` in `test` or `[` evaluates an array subscript as arithmetic, which can run code";
constexpr std::string_view kTar =
    "`tar` may only unpack an archive, written exactly `tar -xf ARCHIVE` or `tar -xf ARCHIVE -C FOLDER`; other "
    "options, abbreviations, quoting or bundles can make it run a program";
constexpr std::string_view kTarRemote =
    "a `:` in a tar archive's name (`host:file`) makes GNU tar start a remote shell to reach it; name a local "
    "archive without `:`";
constexpr std::string_view kEmptyCommand = "an operator (`;`, `&&`, `||`, `|`) with no command before it";
constexpr std::string_view kContinues =
    "a line may not end in `&&`, `||` or `|`, or inside a `{` group: the shell would read on into the next line";
constexpr std::string_view kStrayBrace = "a `}` that closes no `{` group, or one not preceded by `;`";
constexpr std::string_view kAssignmentThatMayNotRun =
    "a variable may only be set by a statement that always runs: at the start of the line or after `;`, not "
    "after `&&` or `||`, not inside `{ … }` and not in a pipeline (whose commands run in a subshell)";

// Variables the runner gives every script; a script may read them but not set them.
constexpr std::string_view kHome = "HOME";

// Names bash reads for itself (prompts, word splitting, start-up files, paths, options, history,
// locale), the loader reads, or the allowed programs read from their environment.
constexpr auto kSteeringNames = std::to_array<std::string_view>({
    "PATH",
    "IFS",
    "PS1",
    "PS2",
    "PS3",
    "PS4",
    "PROMPT_COMMAND",
    "ENV",
    "BASH_ENV",
    "CDPATH",
    "HOME",
    "USER",
    "LANG",
    "LANGUAGE",
    "SHELL",
    "SHELLOPTS",
    "BASHOPTS",
    "GLOBIGNORE",
    "GLOBSORT",
    "EXECIGNORE",
    "FIGNORE",
    "HISTFILE",
    "HISTCONTROL",
    "HISTIGNORE",
    "HISTSIZE",
    "HISTFILESIZE",
    "HISTTIMEFORMAT",
    "HOSTFILE",
    "INPUTRC",
    "MAIL",
    "MAILCHECK",
    "MAILPATH",
    "OPTIND",
    "OPTARG",
    "OPTERR",
    "POSIXLY_CORRECT",
    "TIMEFORMAT",
    "TMOUT",
    "TMPDIR",
    "FUNCNEST",
    "OLDPWD",
    "PWD",
    "COLUMNS",
    "LINES",
    "TERM",
    "TZ",
    "REPLY",
    "TAR_OPTIONS",
    "TAPE",
    "GZIP",
    "BZIP",
    "BZIP2",
    "XZ_OPT",
    "XZ_DEFAULTS",
    "ZSTD_CLEVEL",
    "ZSTD_NBTHREADS",
    "LZOP",
    "CURL_HOME",
    "CURL_CA_BUNDLE",
    "SSL_CERT_FILE",
    "SSL_CERT_DIR",
    "GCONV_PATH",
    "LOCPATH",
    "NLSPATH",
    "HOSTALIASES",
    "RES_OPTIONS",
    "LOCALDOMAIN",
    "VERSION_CONTROL",
    "SIMPLE_BACKUP_SUFFIX",
    "PS0",
    "PROMPT_DIRTRIM",
    "FCEDIT",
    "IGNOREEOF",
    "CHILD_MAX",
    "EMACS",
    "INSIDE_EMACS",
    "histchars",
    "auto_resume",
});
// Matched with starts_with(), so a script's own name that merely begins this way, such as BASHFUL,
// counts as steering too.
constexpr auto kSteeringPrefixes =
    std::to_array<std::string_view>({"BASH", "LD_", "DYLD_", "LC_", "MALLOC_", "XDG_", "GLIBC_", "COMP_", "READLINE_"});

// Names bash gives values of its own (the last argument of the previous command, counters, the
// directory stack, ids): a script's assignment to one does not hold, so the guard could not know what
// the name stands for when it is read.
constexpr auto kShellSetNames = std::to_array<std::string_view>({
    "_",        "RANDOM",   "SRANDOM", "SECONDS",  "EPOCHSECONDS", "EPOCHREALTIME", "LINENO",    "PPID",
    "UID",      "EUID",     "GROUPS",  "FUNCNAME", "DIRSTACK",     "PIPESTATUS",    "HISTCMD",   "SHLVL",
    "HOSTNAME", "HOSTTYPE", "OSTYPE",  "MACHTYPE", "COPROC",       "MAPFILE",       "COMPREPLY",
});

bool is_shell_set_name(std::string_view name) {
  return std::find(kShellSetNames.begin(), kShellSetNames.end(), name) != kShellSetNames.end();
}

// Plain ASCII ranges instead of isalpha(), whose answer depends on the locale.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

// One word as bash reads it, with what it stands for.
struct Word {
  // The word as written, quotes included. Comparing it with a keyword therefore tells a quoted
  // spelling from a bare one.
  std::string raw;
  // Only unquoted text, no expansion.
  bool plain = true;
  // The text the word becomes: literal pieces and the names of variables, in order. A variable is
  // looked up when its command is reached, after the assignments before it on the line.
  std::vector<std::pair<bool, std::string>> pieces;
  // Empty until read_line() resolves the pieces; the lexer does not know what variables hold.
  std::string value;
  // An unquoted "NAME=" at its start: the name.
  std::optional<std::string> assigns;
};

// None marks a token that carries a word. read_line() also uses it for the end of the line and for
// the position just after `{`.
enum class Operator { None, Semicolon, And, Or, Pipe };

struct Token {
  Operator op = Operator::None;
  Word word;
};

class LineLexer {
 public:
  // Keeps a view of the code and a reference to the findings, so both must outlive the lexer. The
  // tokens own their text and may outlive it.
  LineLexer(std::string_view code, std::vector<std::string>& findings) : code_(code), findings_(findings) {}

  // Works once per lexer, since at_ is left at the end of the code.
  std::vector<Token> tokens() {
    std::vector<Token> out;
    std::optional<Word> word;
    auto end_word = [&] {
      if (!word) return;
      finish(*word);
      out.push_back(Token{Operator::None, std::move(*word)});
      word.reset();
    };
    auto add_operator = [&](Operator op) {
      end_word();
      out.push_back(Token{op, {}});
    };
    while (at_ < code_.size()) {
      const char c = code_[at_];
      if (c == ' ' || c == '\t') {
        end_word();
        ++at_;
      } else if (c == ';') {
        add_operator(Operator::Semicolon);
        ++at_;
      } else if (c == '&') {
        add_operator(Operator::And);
        at_ += 2;
      } else if (c == '|') {
        // The bound on the look-ahead makes a `|` that is the last character a plain pipe.
        const bool doubled = at_ + 1 < code_.size() && code_[at_ + 1] == '|';
        add_operator(doubled ? Operator::Or : Operator::Pipe);
        at_ += doubled ? 2 : 1;
      } else if (c == '(' || c == ')') {
        note(kParentheses);
        // Reading goes on after the finding, with the parenthesis acting as a separator: `f(x)`
        // gives the words `f` and `x`.
        end_word();
        ++at_;
      } else {
        // A word lasts until a separator, so adjoining pieces join as in bash: `a'b c'"d"` is one
        // word that stands for `ab cd`.
        if (!word) word.emplace();
        read_part(*word);
      }
    }
    end_word();
    return out;
  }

 private:
  void note(std::string_view reason) {
    if (std::find(findings_.begin(), findings_.end(), reason) == findings_.end()) findings_.emplace_back(reason);
  }

  // One piece of a word: a single- or double-quoted string, or one unquoted character.
  void read_part(Word& word) {
    const char c = code_[at_];
    if (c == '\'') {
      // Relies on the closing quote being there, which holds as long as the caller refuses lines
      // with open quotes.
      const auto close = code_.find('\'', at_ + 1);
      word.plain = false;
      // Taken literally, so a `$` between single quotes never becomes a variable.
      add_text(word, code_.substr(at_ + 1, close - at_ - 1));
      word.raw += code_.substr(at_, close - at_ + 1);
      at_ = close + 1;
      return;
    }
    if (c == '"') {
      word.plain = false;
      read_double_quoted(word);
      return;
    }
    switch (c) {
      case '$':
        note(kBareDollar);
        break;
      case '*':
      case '?':
      case '[':
      case ']':
        // Only remembered here, because `[` and `]` are allowed as whole words, and whether this
        // is one is not known before finish().
        pattern_ = true;
        break;
      case '{':
      case '}':
        // Remembered for finish() in the same way: a lone `{` or `}` may be a group's brace.
        braces_ = true;
        break;
      case '~':
        note(kTilde);
        break;
      case '!':
        note(kBang);
        break;
      default:
        break;
    }
    word.raw.push_back(c);
    // Added even after a finding, so that the rest of the word is still read and checked.
    add_text(word, std::string_view(&code_[at_], 1));
    ++at_;
  }

  static void add_text(Word& word, std::string_view text) {
    // A literal after a variable needs a piece of its own: `"x${A}y"` becomes the text `x`, the
    // variable `A` and the text `y`.
    if (word.pieces.empty() || word.pieces.back().first) word.pieces.emplace_back(false, std::string());
    word.pieces.back().second += text;
  }

  // Entered with at_ on the opening quote and left with at_ just after the closing one. raw is
  // copied in one go at the end, because read_reference() moves at_ without touching raw.
  void read_double_quoted(Word& word) {
    const std::size_t open = at_;
    ++at_;
    while (at_ < code_.size() && code_[at_] != '"') {
      const char c = code_[at_];
      if (c == '\\') {
        note(kQuotedBackslash);
        // Skips the escaped character as well, so that `\"` does not end the string early.
        at_ += 2;
        continue;
      }
      if (c == '$') {
        read_reference(word);
        continue;
      }
      add_text(word, std::string_view(&code_[at_], 1));
      ++at_;
    }
    ++at_;
    word.raw += code_.substr(open, at_ - open);
  }

  // "$NAME" or "${NAME}" of a variable known here; every other `$` form is a finding.
  void read_reference(Word& word) {
    // For `${AB}` with `$` at 0, the name starts at 2 and ends at 4, and reading resumes at 5,
    // after the brace.
    std::size_t name_at = at_ + 1;
    const bool braced = name_at < code_.size() && code_[name_at] == '{';
    if (braced) ++name_at;
    std::size_t end = name_at;
    if (end < code_.size() && is_name_start(code_[end])) {
      while (end < code_.size() && is_name_char(code_[end])) ++end;
    }
    const std::string_view name = code_.substr(name_at, end - name_at);
    // An empty name covers `$1`, `$?` and `$(`, as none of them goes on with a letter or
    // underscore. In `${A:-b}` the name stops at `:` instead of `}`.
    if (name.empty() || (braced && (end >= code_.size() || code_[end] != '}'))) {
      note(kDollarForm);
      // Resumes after the `$` or `${`, so at_ has moved and the loop in read_double_quoted() ends;
      // what follows is read as ordinary text.
      at_ = name_at;
      return;
    }
    at_ = braced ? end + 1 : end;
    word.pieces.emplace_back(true, std::string(name));
  }

  void finish(Word& word) {
    // Whole and unquoted: `[` passes as the test command, while `[a]` and `x[` are patterns.
    const bool alone = word.raw.size() == 1 && word.plain;
    if (pattern_ && !(alone && (word.raw == "[" || word.raw == "]"))) note(kPattern);
    if (braces_ && !(alone && (word.raw == "{" || word.raw == "}"))) note(kBraces);
    // The flags belong to one word and must be clear before the next one starts.
    pattern_ = braces_ = false;
    std::size_t end = 0;
    if (!word.raw.empty() && is_name_start(word.raw[0])) {
      while (end < word.raw.size() && is_name_char(word.raw[end])) ++end;
      // The scan runs over raw, so a quote within the name stops it: `A="b c"` assigns A, but
      // `"A"=b` and `A"B"=c` assign nothing. `=b` has no name and is no assignment either.
      if (end < word.raw.size() && word.raw[end] == '=') word.assigns = word.raw.substr(0, end);
    }
  }

  std::string_view code_;
  std::vector<std::string>& findings_;
  std::size_t at_ = 0;
  bool pattern_ = false;
  bool braces_ = false;
};

// Stricter than comparing value: a quoted `"-e"` does not match `-e`.
bool is_exactly(const Word& word, std::string_view text) {
  return word.plain && word.raw == text;
}

// What the arguments of the few commands whose options matter may be.
void check_arguments(std::string_view command, const std::vector<Word>& arguments, std::vector<std::string>& findings) {
  // Arguments must be resolved before this is called, because several checks read value.
  auto note = [&](std::string_view reason) {
    if (std::find(findings.begin(), findings.end(), reason) == findings.end()) findings.emplace_back(reason);
  };
  if (command == "set") {
    const bool allowed =
        (arguments.size() == 1 && (is_exactly(arguments[0], "-e") || is_exactly(arguments[0], "-u"))) ||
        (arguments.size() == 2 && is_exactly(arguments[0], "-o") && is_exactly(arguments[1], "pipefail"));
    if (!allowed) note(kSetOption);
  } else if (command == "test" || command == "[") {
    // Looks at value, so `-v` is also found when it is quoted or comes from a variable, as in
    // `A=-v; test "$A" x`.
    if (std::any_of(arguments.begin(), arguments.end(), [](const Word& w) { return w.value == "-v"; })) {
      note(kTestVariable);
    }
  } else if (command == "tar") {
    // Judged by value as well: a variable that holds `-x` or nothing is no operand, although its
    // spelling looks harmless.
    auto operand = [](const Word& w) { return !w.value.empty() && w.value[0] != '-'; };
    // The size test comes first because it guards both indexes.
    const bool archive = arguments.size() >= 2 && is_exactly(arguments[0], "-xf") && operand(arguments[1]);
    // Exactly two or four arguments, so nothing can follow the archive or the folder.
    const bool folder =
        arguments.size() == 2 || (arguments.size() == 4 && is_exactly(arguments[2], "-C") && operand(arguments[3]));
    // The form is settled first; only then is arguments[1] known to exist for the `:` check.
    if (!(archive && folder)) {
      note(kTar);
    } else if (arguments[1].value.find(':') != std::string::npos) {
      note(kTarRemote);
    }
  }
}

} // namespace

// The list and the prefixes are matched case-sensitively; only the proxy suffix ignores case.
bool is_steering_name(std::string_view name) {
  if (std::find(kSteeringNames.begin(), kSteeringNames.end(), name) != kSteeringNames.end()) return true;
  if (std::any_of(kSteeringPrefixes.begin(), kSteeringPrefixes.end(),
                  [&](std::string_view prefix) { return name.starts_with(prefix); })) {
    return true;
  }
  // Proxy variables are in use in both cases, so `http_proxy` is compared as `HTTP_PROXY`.
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return upper.ends_with("_PROXY");
}

LineReading ScriptReader::read_line(std::string_view code) {
  LineReading reading;
  std::vector<Token> tokens = LineLexer(code, reading.findings).tokens();
  auto note = [&](std::string_view reason) {
    if (std::find(reading.findings.begin(), reading.findings.end(), reason) == reading.findings.end())
      reading.findings.emplace_back(reason);
  };
  // $HOME stands for a folder; every other variable must have been set by the script.
  auto resolve = [&](Word& word) {
    // Appends to value, so each word may be resolved only once.
    for (const auto& [is_variable, text] : word.pieces) {
      if (!is_variable) {
        word.value += text;
      } else if (text == kHome) {
        // An absolute path is enough for the checks: `"$HOME/x"` becomes `//x`, which is neither
        // empty nor an option.
        word.value += "/";
      } else if (auto known = variables_.find(text); known != variables_.end()) {
        word.value += known->second;
      } else {
        // The variable adds nothing to value; the finding alone marks the gap.
        note(
            fmt::format("`${}` is not set earlier in this script; only \"$HOME\" and the script's own "
                        "variables may be used",
                        text));
      }
    }
  };

  // A command ends at an operator; `{` opens a group where a command may start, `}` after `;` closes it.
  int groups = 0;
  std::vector<Word> command;
  // The operator before the current command. Starting with Semicolon makes the start of a line
  // count as the start of a statement.
  Operator last = Operator::Semicolon;
  // True from a group's `}` to the next token, so that the operator in `{ a; } && b` is not taken
  // for one without a command.
  bool after_group = false;
  // `next` is the operator after the command (None at the end of the line).
  auto finish_command = [&](Operator next) {
    // Nothing is pending after a group's `}` or after an operator that ends the line.
    if (command.empty()) return;
    std::size_t first = 0;
    while (first < command.size() && command[first].assigns) ++first;
    if (first == command.size()) {
      // Assignments alone: the script's own variables, set left to right, each once, and only by a
      // statement that runs whenever its line does, so that every later use has the one value recorded.
      const bool always_runs = groups == 0 && last == Operator::Semicolon && next != Operator::Pipe;
      // `true && A=1` fails through last and `A=1 | cat` through next, while `A=1 && b` passes,
      // since the assignment itself runs in any case.
      if (!always_runs) note(kAssignmentThatMayNotRun);
      for (Word& word : command) {
        // Resolved one at a time, after the words before it were recorded, so `A=1 B="$A"` finds
        // A.
        resolve(word);
        const std::string& name = *word.assigns;
        // Neither noted nor recorded here. A later `"$PATH"` is therefore reported as not set,
        // while `"$HOME"` keeps its fixed meaning.
        if (is_steering_name(name)) continue;
        if (is_shell_set_name(name)) {
          note(
              fmt::format("`{}` is a variable the shell sets itself; a script may not give its own variable that "
                          "name",
                          name));
        } else if (variables_.contains(name)) {
          note(
              fmt::format("`{}` is set a second time; a script sets each of its variables once, so that every use "
                          "of it has one value",
                          name));
        } else if (always_runs) {
          // value still starts with the name and `=`, which are literal text: for `A=b"c"` it is
          // `A=bc`, and dropping two characters leaves `bc`. An assignment that may not run is not
          // recorded, so later uses of its name are findings too.
          variables_[name] = word.value.substr(name.size() + 1);
        }
      }
    } else {
      for (Word& word : command) resolve(word);
      for (std::size_t i = 0; i < first; ++i) {
        if (!is_steering_name(*command[i].assigns)) note(kPrefixAssignment);
      }
      const Word& name = command[first];
      // Recorded as written, so the caller can see quotes around a command's name.
      reading.commands.push_back(name.raw);
      const std::vector<Word> arguments(command.begin() + static_cast<std::ptrdiff_t>(first) + 1, command.end());
      // A path is checked by its last part: `/usr/bin/tar` falls under the rules for `tar`.
      const auto slash = name.raw.rfind('/');
      check_arguments(
          slash == std::string::npos ? std::string_view(name.raw) : std::string_view(name.raw).substr(slash + 1),
          arguments, reading.findings);
    }
    command.clear();
  };

  for (Token& token : tokens) {
    if (token.op != Operator::None) {
      if (command.empty() && !after_group) note(kEmptyCommand);
      // Must run before last changes: the command is judged by the operator on either side of it.
      finish_command(token.op);
      last = token.op;
      after_group = false;
      continue;
    }
    // Braces form a group only where a command may start; in `echo {` the brace is an argument.
    if (command.empty() && !after_group) {
      if (is_exactly(token.word, "{")) {
        ++groups;
        // None makes `{ }` a finding, because a closing brace needs a `;` before it.
        last = Operator::None;
        continue;
      }
      if (is_exactly(token.word, "}")) {
        if (groups == 0 || last != Operator::Semicolon) note(kStrayBrace);
        // Kept from going below zero, so that a stray `}` does not cancel out a later `{`.
        groups = std::max(0, groups - 1);
        after_group = true;
        continue;
      }
    }
    if (after_group) {
      // A word straight after a group's `}` is no command of its own.
      note(kStrayBrace);
      after_group = false;
    }
    command.push_back(std::move(token.word));
  }
  finish_command(Operator::None);
  // Tells `a &&`, which bash would continue on the next line, from `a && b`, where last is also
  // And but the final token is a word. A trailing `;` is fine. The words were moved out of the
  // tokens by now, but op is still intact.
  if (groups > 0 || (last != Operator::Semicolon && !tokens.empty() && tokens.back().op != Operator::None)) {
    note(kContinues);
  }
  return reading;
}

} // namespace corvella::local_actions
