#include "local_actions/guard.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "local_actions/shell_language.hpp"
#include "util/hidden_characters.hpp"
#include "util/text.hpp"

namespace corvella::local_actions {

namespace {

constexpr std::array<std::string_view, 4> kDiskDevices = {"/dev/disk", "/dev/rdisk", "/dev/sd", "/dev/nvme"};

struct TextRule {
  std::string_view text;
  std::string_view message;
};

constexpr std::string_view kShellPipe = "piping into a shell runs whatever was downloaded";
constexpr std::array<TextRule, 10> kTextRules = {{
    {"$(", "command substitution `$(…)` can name a command without writing its name"},
    {"`", "backtick substitution can name a command without writing its name"},
    {"eval", "`eval` runs text assembled at runtime, which cannot be reviewed beforehand"},
    {"|sh", kShellPipe},
    {"| sh", kShellPipe},
    {"|bash", kShellPipe},
    {"| bash", kShellPipe},
    {"|zsh", kShellPipe},
    {"| zsh", kShellPipe},
    {"base64", "`base64` is how a command hides from review"},
}};

// Commands that are never allowed, with the reason the person reads. `osascript` stands here rather than
// on the allow list: it runs AppleScript, which can do anything a program can, and the code it runs is
// text (or a file) this guard cannot review.
const std::map<std::string, std::string_view, std::less<>>& refused_commands() {
  static const std::map<std::string, std::string_view, std::less<>> table = {
      {"rm", "`rm` deletes. This app never deletes — it moves things to a backup folder. Rewrite the step with `mv`."},
      {"rmdir", "`rmdir` deletes. Use `mv` to move the folder aside instead."},
      {"sudo",
       "`sudo` runs as administrator. Nothing here needs that, and a script that asks for it is asking for "
       "everything."},
      {"dd", "`dd` writes raw blocks and can destroy a disk."},
      {"mkfs", "`mkfs` formats a filesystem."},
      {"diskutil", "`diskutil` can erase or repartition disks."},
      {"shutdown", "`shutdown` ends the session."},
      {"reboot", "`reboot` ends the session."},
      {"halt", "`halt` ends the session."},
      {"chown", "`chown` changes file ownership; the recipe has no need to."},
      {"chflags", "`chflags` can make files immutable or hidden."},
      {"launchctl", "`launchctl` changes what runs at startup outside the approved step."},
      {"security", "`security` reads and writes the keychain, which holds the practice's credentials."},
      {"pkill", "`pkill` kills processes by pattern; a wrong pattern kills the wrong thing."},
      {"kill", "`kill` ends a process; ending the wrong one loses work."},
      {"osascript",
       "`osascript` runs AppleScript handed to it as text or in a file, which cannot be reviewed "
       "beforehand."},
  };
  return table;
}

const std::set<std::string, std::less<>>& allowed_commands() {
  static const std::set<std::string, std::less<>> table = {
      "[",    "cd",   "cp",   "ln",   "mv",    "set",   "tar",   "curl",   "echo",     "exit",
      "open", "ping", "test", "true", "false", "mkdir", "xattr", "plutil", "codesign", "defaults",
  };
  return table;
}

constexpr std::array<std::string_view, 2> kRestartable = {"Dock", "cfprefsd"};

// Folders a command may be named by; anything else (a program the script downloaded or unpacked, say)
// would pass for the allowed command of the same name.
constexpr std::array<std::string_view, 4> kSystemFolders = {"/bin", "/usr/bin", "/sbin", "/usr/sbin"};

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Words of a text split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::optional<std::size_t> start;
  while (at < text.size()) {
    const Utf8Char c = decode_utf8_char(text, at);
    if (is_unicode_space(c.code_point)) {
      if (start) words.push_back(text.substr(*start, at - *start));
      start.reset();
    } else if (!start) {
      start = at;
    }
    at += c.length;
  }
  if (start) words.push_back(text.substr(*start));
  return words;
}

std::string_view trim_chars(std::string_view word, std::string_view chars) {
  const auto first = word.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const auto last = word.find_last_not_of(chars);
  return word.substr(first, last - first + 1);
}

// "NAME=..." with NAME made of ASCII letters, digits and underscores: the name, else nothing.
std::optional<std::string_view> assignment_name(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  for (char c : word.substr(0, eq)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::nullopt;
  }
  return word.substr(0, eq);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// What reading a line's quotes showed: where its code ends and what stands outside quotes.
struct LineShape {
  std::string_view code;
  bool glued_comment = false;
  bool open_quote = false;
  bool bare_backslash = false;
  bool lone_ampersand = false;
  bool process_substitution = false;
  bool redirection = false;
  bool function_definition = false;
};

// Reads the line as the shell reads its quotes: single quotes take everything literally; inside double
// quotes a backslash escapes `"`, `\`, `$` and a backtick; a `#` outside quotes ends the code.
LineShape read_shape(std::string_view line) {
  LineShape shape;
  shape.code = line;
  bool in_single = false;
  bool in_double = false;
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (in_single) {
      if (c == '\'') in_single = false;
      ++at;
      continue;
    }
    if (in_double) {
      if (c == '\\' && at + 1 < line.size() &&
          std::string_view("\"\\$`").find(line[at + 1]) != std::string_view::npos) {
        at += 2;
        continue;
      }
      if (c == '"') in_double = false;
      ++at;
      continue;
    }
    switch (c) {
      case '\'':
        in_single = true;
        break;
      case '"':
        in_double = true;
        break;
      case '#':
        shape.code = line.substr(0, at);
        shape.glued_comment = at > 0 && !is_blank(line[at - 1]);
        shape.open_quote = false;
        return shape;
      case '\\':
        shape.bare_backslash = true;
        break;
      case '&':
        if (at + 1 < line.size() && line[at + 1] == '&') {
          ++at;
        } else {
          shape.lone_ampersand = true;
        }
        break;
      case '<':
      case '>':
        if (at + 1 < line.size() && line[at + 1] == '(') {
          shape.process_substitution = true;
        } else {
          shape.redirection = true;
        }
        break;
      case '(': {
        const auto next = line.find_first_not_of(" \t", at + 1);
        if (next != std::string_view::npos && line[next] == ')') shape.function_definition = true;
        break;
      }
      default:
        break;
    }
    ++at;
  }
  shape.open_quote = in_single || in_double;
  return shape;
}

bool in_system_folder(std::string_view word) {
  const auto slash = word.rfind('/');
  const std::string_view folder = word.substr(0, slash);
  return std::find(kSystemFolders.begin(), kSystemFolders.end(), folder) != kSystemFolders.end();
}

// The findings of one line, in the order the person reads them: disk devices, text rules, what the
// guard cannot classify, steering assignments, what lies outside the script language, then the
// commands in byte order.
std::vector<std::string> line_findings(std::string_view line, ScriptReader& reader) {
  std::vector<std::string> findings;
  // Checked on the whole line, wherever it stands (command word, argument, quotes, comment), by the
  // character's Unicode properties: a format character, a separator, white space other than space and
  // tab, a control, a filler or malformed UTF-8 makes the line the person approves read differently
  // from what the shell runs (a word or path shown reversed, one name that looks like another, a blank
  // that is no word break to the shell).
  if (const auto hidden = first_misleading_character(line)) {
    findings.push_back(
        fmt::format("{} makes this line read differently to a person than to the shell", describe(*hidden)));
    return findings;
  }
  const LineShape shape = read_shape(line);
  const std::string_view code = shape.code;
  if (trim_unicode(code).empty()) return findings;

  for (std::string_view device : kDiskDevices) {
    if (code.find(device) != std::string_view::npos) {
      findings.push_back(fmt::format("`{}` names a disk device; writing to one destroys it", device));
    }
  }
  for (const TextRule& rule : kTextRules) {
    if (code.find(rule.text) != std::string_view::npos)
      findings.push_back(fmt::format("{} (`{}`)", rule.message, rule.text));
  }

  if (shape.glued_comment) {
    findings.emplace_back("a `#` glued to a word is no comment to the shell, so this line cannot be checked");
  }
  if (shape.open_quote) {
    findings.emplace_back(
        "a quote is left open at the end of the line; the shell would read on into the next "
        "line, which cannot be checked");
  }
  if (shape.bare_backslash) {
    findings.emplace_back(
        "a backslash outside quotes changes how the shell reads what follows, which cannot be "
        "checked");
  }
  if (shape.lone_ampersand) {
    findings.emplace_back("a lone `&` runs a command in the background, beyond the reach of a stop");
  }
  if (shape.process_substitution) {
    findings.emplace_back("process substitution (`<(…)`, `>(…)`) runs a command hidden inside another");
  }
  if (shape.redirection) {
    findings.emplace_back("a redirection (`<`, `>`) reads or overwrites a file that no command names");
  }
  if (shape.function_definition) {
    findings.emplace_back("defining a function can give an allowed command's name to anything");
  }

  std::string segments_text = replace_all(replace_all(code, "&&", "\n"), "||", "\n");
  std::replace(segments_text.begin(), segments_text.end(), ';', '\n');
  std::replace(segments_text.begin(), segments_text.end(), '|', '\n');

  std::set<std::string> commands;
  std::set<std::string> steering;
  std::set<std::string> outside_paths;
  std::vector<std::string> killed;
  for (std::string_view segment : split_lines(segments_text)) {
    const auto words = words_of(segment);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string_view word = trim_chars(words[i], "(){}!");
      if (word.empty()) continue;
      if (auto name = assignment_name(word)) {
        if (is_steering_name(*name)) steering.emplace(*name);
        continue;
      }
      const auto slash = word.rfind('/');
      const std::string command(slash == std::string_view::npos ? word : word.substr(slash + 1));
      if (slash != std::string_view::npos && !in_system_folder(word)) outside_paths.emplace(word);
      if (command == "killall") {
        for (std::size_t j = i + 1; j < words.size(); ++j) {
          if (words[j].starts_with('-')) continue;
          killed.emplace_back(trim_chars(words[j], "\"'"));
        }
      }
      commands.insert(command);
      break;
    }
  }

  for (const std::string& name : steering) {
    findings.push_back(fmt::format("assigning `{}` changes which programs run or how the shell reads the line", name));
  }
  for (const std::string& path : outside_paths) {
    findings.push_back(
        fmt::format("`{}` runs a program by a path outside the system folders; name the command alone", path));
  }
  // A line already refused for what the shell could read differently is not read any further; every
  // other line must belong to the script language.
  if (findings.empty()) {
    LineReading reading = reader.read_line(code);
    for (std::string& finding : reading.findings) findings.push_back(std::move(finding));
    for (const std::string& word : reading.commands) {
      const auto slash = word.rfind('/');
      commands.insert(slash == std::string::npos ? word : word.substr(slash + 1));
    }
  }

  for (const std::string& command : commands) {
    if (auto refused = refused_commands().find(command); refused != refused_commands().end()) {
      findings.emplace_back(refused->second);
    } else if (command == "killall") {
      for (const std::string& process : killed) {
        if (std::find(kRestartable.begin(), kRestartable.end(), process) != kRestartable.end()) continue;
        findings.push_back(fmt::format("`killall {}` is not allowed. Only {}, {} may be restarted.", process,
                                       kRestartable[0], kRestartable[1]));
      }
    } else if (!allowed_commands().contains(command)) {
      findings.push_back(fmt::format(
          "`{}` is not on the list of allowed commands. A script may only use operations this app knows how to "
          "explain.",
          command));
    }
  }
  return findings;
}

} // namespace

std::vector<Rejection> inspect(std::string_view script) {
  std::vector<Rejection> rejections;
  const auto lines = split_lines(script);
  ScriptReader reader;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::string& reason : line_findings(lines[i], reader)) {
      rejections.push_back(Rejection{std::string(trim_unicode(lines[i])), std::move(reason), i + 1});
    }
  }
  return rejections;
}

std::vector<std::string> reasons_of(const std::vector<Rejection>& rejections) {
  std::vector<std::string> reasons;
  reasons.reserve(rejections.size());
  for (const Rejection& rejection : rejections) reasons.push_back(rejection.reason);
  return reasons;
}

} // namespace corvella::local_actions
