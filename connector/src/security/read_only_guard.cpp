#include "security/read_only_guard.hpp"

#include <algorithm>
#include <array>

#include <spdlog/spdlog.h>

#include "security/sql_lexer.hpp"
#include "util/text.hpp"

namespace corvella::connector {

namespace {

constexpr std::array<std::string_view, 5> kConfigurationTables = {"terminart", "todovorlage", "serverstatus",
                                                                  "todoketteneintrag", "terminart_todoketteneintrag"};

// Functions whose effect outlives (or lies outside) the read-only transaction they are called in, or
// that run SQL given to them as text and could so hide such a call. Compared with the name in lower
// case for unquoted words and exactly for quoted names, schema prefixes ignored.
constexpr std::array<std::string_view, 30> kRefusedFunctions = {
    "pg_terminate_backend",
    "pg_cancel_backend",
    "pg_reload_conf",
    "pg_rotate_logfile",
    "pg_promote",
    "pg_switch_wal",
    "pg_create_restore_point",
    "pg_log_backend_memory_contexts",
    "pg_notify",
    "pg_advisory_lock",
    "pg_advisory_lock_shared",
    "pg_try_advisory_lock",
    "pg_try_advisory_lock_shared",
    "pg_advisory_unlock",
    "pg_advisory_unlock_shared",
    "pg_advisory_unlock_all",
    "loread",
    "lowrite",
    "pg_backup_start",
    "pg_backup_stop",
    "pg_start_backup",
    "pg_stop_backup",
    "pg_logical_emit_message",
    "pg_replication_slot_advance",
    "pg_drop_replication_slot",
    "query_to_xml",
    "query_to_xmlschema",
    "query_to_xml_and_xmlschema",
    "ts_stat",
    "ts_rewrite",
};
// Whole families, by the start of their names.
constexpr std::array<std::string_view, 7> kRefusedFunctionPrefixes = {
    "lo_", "dblink", "pg_stat_reset", "pg_stat_statements_reset", "pg_create_", "pg_copy_", "pg_file_",
};
// Statement words that act outside the transaction even where a SELECT could name them.
constexpr std::array<std::string_view, 3> kRefusedWords = {"notify", "listen", "unlisten"};
// Words that make a statement write (data-modifying CTEs, SELECT INTO).
constexpr std::array<std::string_view, 5> kWriteWords = {"insert", "delete", "merge", "truncate", "into"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::optional<std::string_view> refused_function(std::string_view name) {
  for (auto refused : kRefusedFunctions) {
    if (name == refused) return refused;
  }
  for (auto prefix : kRefusedFunctionPrefixes) {
    if (name.substr(0, prefix.size()) == prefix) return name;
  }
  return std::nullopt;
}

std::string cannot_read(std::string_view reason) {
  return "The query could not be read safely: " + std::string(reason) + ". Use a single plain SELECT query.";
}

// The name an identifier token stands for: unquoted words fold to lower case, quoted names are exact.
std::string identifier_name(const SqlToken& token) {
  return token.kind == SqlTokenKind::Word ? to_lower_ascii(token.value) : token.value;
}

bool same_tokens(const LexedSql& a, const LexedSql& b) {
  if (a.tokens.size() != b.tokens.size() || a.comments.size() != b.comments.size()) return false;
  for (std::size_t i = 0; i < a.tokens.size(); ++i) {
    if (a.tokens[i].kind != b.tokens[i].kind || a.tokens[i].begin != b.tokens[i].begin ||
        a.tokens[i].end != b.tokens[i].end) {
      return false;
    }
  }
  return true;
}

std::string without_comments(std::string_view sql, const LexedSql& lexed) {
  std::string out;
  out.reserve(sql.size());
  std::size_t at = 0;
  for (const auto& comment : lexed.comments) {
    out.append(sql.substr(at, comment.begin - at));
    // A comment that ends the text without a line break leaves nothing.
    const bool at_end =
        comment.end == sql.size() && sql.substr(comment.begin, 2) == "--" && sql.back() != '\n' && sql.back() != '\r';
    if (!at_end) out.push_back(' ');
    at = comment.end;
  }
  out.append(sql.substr(at));
  return out;
}

// Checks the token stream for writes and out-of-transaction calls; the refusal text or nothing.
std::optional<std::string> check_tokens(const LexedSql& lexed) {
  int depth = 0;
  const auto& tokens = lexed.tokens;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& token = tokens[i];
    if (token.kind == SqlTokenKind::OpenParen) ++depth;
    if (token.kind == SqlTokenKind::CloseParen && --depth < 0) return cannot_read("its parentheses do not match");
    if (token.kind != SqlTokenKind::Word && token.kind != SqlTokenKind::QuotedIdentifier) continue;
    const std::string name = identifier_name(token);
    if (auto function = refused_function(name)) {
      return "Function " + std::string(*function) +
             " is not allowed: it acts outside the read-only transaction. Use a plain SELECT query.";
    }
    if (token.kind != SqlTokenKind::Word) continue;
    if (contains(kRefusedWords, name)) {
      return "Statement " + to_upper_ascii(name) +
             " is not allowed: it acts outside the read-only transaction. Use a plain SELECT query.";
    }
    if (contains(kWriteWords, name)) return std::string(kOnlySelectRefusal);
    if (name == "update") {
      // Row locks (FOR UPDATE, FOR NO KEY UPDATE) are the only place UPDATE may stand in a SELECT.
      const bool row_lock =
          i > 0 && tokens[i - 1].kind == SqlTokenKind::Word &&
          (to_lower_ascii(tokens[i - 1].value) == "for" || to_lower_ascii(tokens[i - 1].value) == "key");
      if (!row_lock) return std::string(kOnlySelectRefusal);
    }
  }
  if (depth != 0) return cannot_read("its parentheses do not match");
  return std::nullopt;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && to_upper_ascii(text.substr(0, prefix.size())) == prefix;
}

// Unicode white space as UTF-8 sequences beyond ASCII (see util/text.hpp).
std::size_t unicode_space_length(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::array<std::string_view, 19> kSpaces = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto space : kSpaces) {
    if (text.substr(at, space.size()) == space) return space.size();
  }
  return 0;
}

std::vector<std::string_view> split_on_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  std::size_t start = 0;
  while (at < text.size()) {
    if (const auto n = unicode_space_length(text, at); n > 0) {
      if (at > start) out.push_back(text.substr(start, at - start));
      at += n;
      start = at;
    } else {
      ++at;
    }
  }
  if (at > start) out.push_back(text.substr(start, at - start));
  return out;
}

bool is_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         u >= 0x80;
}

} // namespace

Result<std::string, SqlLexError> remove_sql_comments(std::string_view sql) {
  auto lexed = TRY(lex_sql(sql));
  return without_comments(sql, lexed);
}

Result<GuardedQuery, ReadRefusal> validate_read_only_sql(std::string_view sql, std::uint64_t row_cap) {
  auto lexed = lex_sql(sql);
  if (!lexed) return fail(ReadRefusal{cannot_read(lexed.error().reason)});
  // The server may read backslashes in plain strings as escapes (standard_conforming_strings off):
  // both readings must find the same tokens and comments.
  auto other_reading = lex_sql(sql, SqlLexOptions{.backslash_escapes_in_plain_strings = true});
  if (!other_reading || !same_tokens(*lexed, *other_reading)) {
    return fail(ReadRefusal{cannot_read("a backslash in a string literal makes its end ambiguous")});
  }
  const std::string cleaned = without_comments(sql, *lexed);
  const std::string_view trimmed = trim_unicode(cleaned);
  if (!starts_with_ascii_ci(trimmed, "SELECT") && !starts_with_ascii_ci(trimmed, "WITH")) {
    return fail(ReadRefusal{std::string(kOnlySelectRefusal)});
  }
  std::string_view statement = trimmed;
  while (!statement.empty() && statement.back() == ';') statement.remove_suffix(1);
  if (statement.find(';') != std::string_view::npos) return fail(ReadRefusal{std::string(kMultipleStatementsRefusal)});
  if (auto refused = check_tokens(*lexed)) return fail(ReadRefusal{std::move(*refused)});

  GuardedQuery out;
  out.statement = std::string(statement);
  out.wrapped = "SELECT * FROM (" + out.statement + ") AS _vireon_capped LIMIT " + std::to_string(row_cap);
  out.row_cap = row_cap;
  return out;
}

std::vector<std::string> referenced_tables(std::string_view sql) {
  const std::string upper = to_upper_ascii(sql);
  const auto tokens = split_on_white_space(upper);
  std::vector<std::string> names;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] != "FROM" && tokens[i] != "JOIN") continue;
    std::string_view next = tokens[i + 1];
    if (!next.empty() && next.front() == '(') continue; // a subquery
    while (!next.empty() && !is_name_char(next.front())) next.remove_prefix(1);
    while (!next.empty() && !is_name_char(next.back())) next.remove_suffix(1);
    if (const auto dot = next.rfind('.'); dot != std::string_view::npos) next = next.substr(dot + 1);
    std::string name = to_lower_ascii(next);
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

bool is_allowed_table(std::string_view name) {
  const std::string lower = to_lower_ascii(name);
  return contains(kConfigurationTables, std::string_view(lower));
}

std::string format_name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

void audit_read(std::string_view sql, std::string_view fingerprint) {
  auto cleaned = remove_sql_comments(sql);
  const auto tables = referenced_tables(cleaned ? std::string_view(*cleaned) : sql);
  std::vector<std::string> outside;
  for (const auto& table : tables) {
    if (!is_allowed_table(table)) outside.push_back(table);
  }
  if (!outside.empty()) {
    spdlog::warn("[vireon-mcp][AUDIT] read touched non-configuration table(s) {} (query {})", format_name_list(outside),
                 fingerprint);
  } else {
    spdlog::debug("[vireon-mcp][AUDIT] read touched configuration table(s) {} (query {})", format_name_list(tables),
                  fingerprint);
  }
}

} // namespace corvella::connector
