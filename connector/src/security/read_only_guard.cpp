#include "security/read_only_guard.hpp"

#include <algorithm>
#include <array>

#include <spdlog/spdlog.h>

#include "security/sql_lexer.hpp"
#include "util/letter_case.hpp"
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

bool is_word(const SqlToken& token, std::string_view upper) {
  return token.kind == SqlTokenKind::Word && to_upper_ascii(token.value) == upper;
}

bool is_punctuation(std::string_view sql, const SqlToken& token, char c) {
  return token.kind == SqlTokenKind::Other && token.end == token.begin + 1 && sql[token.begin] == c;
}

// A word stands as a name, not as a statement keyword, when it is a column label or alias after AS or
// one part of a dotted name: no statement and no clause can begin there.
bool stands_as_name(std::string_view sql, const std::vector<SqlToken>& tokens, std::size_t i) {
  if (i > 0 && (is_word(tokens[i - 1], "AS") || is_punctuation(sql, tokens[i - 1], '.'))) return true;
  return i + 1 < tokens.size() && is_punctuation(sql, tokens[i + 1], '.');
}

// Checks the token stream for writes and out-of-transaction calls; the refusal text or nothing.
// Functions are refused where they are called (the name followed by an opening parenthesis), so a
// column that merely shares a refused prefix stays readable.
std::optional<std::string> check_tokens(std::string_view sql, const LexedSql& lexed) {
  int depth = 0;
  const auto& tokens = lexed.tokens;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& token = tokens[i];
    if (token.kind == SqlTokenKind::OpenParen) ++depth;
    if (token.kind == SqlTokenKind::CloseParen && --depth < 0) return cannot_read("its parentheses do not match");
    if (token.kind != SqlTokenKind::Word && token.kind != SqlTokenKind::QuotedIdentifier) continue;
    const std::string name = identifier_name(token);
    const bool called = i + 1 < tokens.size() && tokens[i + 1].kind == SqlTokenKind::OpenParen;
    if (auto function = refused_function(name); function && called) {
      return "Function " + std::string(*function) +
             " is not allowed: it acts outside the read-only transaction. Use a plain SELECT query.";
    }
    if (token.kind != SqlTokenKind::Word || stands_as_name(sql, tokens, i)) continue;
    if (contains(kRefusedWords, name)) {
      return "Statement " + to_upper_ascii(name) +
             " is not allowed: it acts outside the read-only transaction. Use a plain SELECT query.";
    }
    if (contains(kWriteWords, name)) return std::string(kOnlySelectRefusal);
    if (name == "update") {
      // Row locks (FOR UPDATE, FOR NO KEY UPDATE) are the only place UPDATE may stand in a SELECT.
      const bool row_lock = i > 0 && (is_word(tokens[i - 1], "FOR") || is_word(tokens[i - 1], "KEY"));
      if (!row_lock) return std::string(kOnlySelectRefusal);
    }
  }
  if (depth != 0) return cannot_read("its parentheses do not match");
  return std::nullopt;
}

// The prefix test on characters after full Unicode upper-casing: no word boundary is needed. Each
// character upper-cases to at least one, so the first six decide.
bool starts_with_reading_keyword(std::string_view text) {
  const std::string upper = to_upper_unicode(utf8_prefix(text, 6));
  return upper.starts_with("SELECT") || upper.starts_with("WITH");
}

// Functions whose own syntax uses FROM inside their parentheses (EXTRACT(YEAR FROM d)): there it
// names no table. A subquery inside them opens parentheses of its own.
constexpr std::array<std::string_view, 5> kFromInsideCall = {"EXTRACT", "SUBSTRING", "TRIM", "OVERLAY", "POSITION"};
// Words that end a FROM list at their own level of parentheses.
constexpr std::array<std::string_view, 16> kFromListEnds = {
    "WHERE", "GROUP", "HAVING",    "WINDOW", "ORDER",  "LIMIT",     "OFFSET", "FETCH",
    "FOR",   "UNION", "INTERSECT", "EXCEPT", "SELECT", "RETURNING", "VALUES", "SET"};

// Table names fold like the rest of the text: upper-cased, then lower-cased, both with full Unicode
// rules; a quoted name loses its quotes only.
std::string table_name(const SqlToken& token) {
  return to_lower_unicode(to_upper_unicode(token.value));
}

} // namespace

Result<std::string, SqlLexError> remove_sql_comments(std::string_view sql) {
  auto lexed = TRY(lex_sql(sql));
  return without_comments(sql, lexed);
}

Result<GuardedQuery, ReadRefusal> validate_read_only_sql(std::string_view sql, std::uint64_t row_cap) {
  // The session speaks UTF-8 and the server refuses any other bytes; the guard must not read them its
  // own way (a stray byte after a word could hide a keyword that trimming then uncovers).
  if (!is_valid_utf8(sql)) return fail(ReadRefusal{cannot_read("the text is not valid UTF-8")});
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
  if (!starts_with_reading_keyword(trimmed)) return fail(ReadRefusal{std::string(kOnlySelectRefusal)});
  std::string_view statement = trimmed;
  while (!statement.empty() && statement.back() == ';') statement.remove_suffix(1);
  // A semicolon ends a statement only where the server reads one: not inside a string or quoted name.
  auto statement_tokens = lex_sql(statement);
  if (!statement_tokens) return fail(ReadRefusal{cannot_read(statement_tokens.error().reason)});
  for (const auto& token : statement_tokens->tokens) {
    if (token.kind == SqlTokenKind::Semicolon) return fail(ReadRefusal{std::string(kMultipleStatementsRefusal)});
  }
  if (auto refused = check_tokens(sql, *lexed)) return fail(ReadRefusal{std::move(*refused)});

  GuardedQuery out;
  out.statement = std::string(statement);
  out.wrapped = "SELECT * FROM (" + out.statement + ") AS _vireon_capped LIMIT " + std::to_string(row_cap);
  out.row_cap = row_cap;
  return out;
}

std::vector<std::string> referenced_tables(std::string_view sql) {
  auto lexed = lex_sql(sql);
  if (!lexed) return {};
  const auto& tokens = lexed->tokens;
  std::vector<std::string> names;
  // Per level of parentheses: whether a FROM list is open there (a comma then starts another item),
  // and whether the level is the inside of a function whose syntax has its own FROM.
  struct Level {
    bool from_list = false;
    bool call_syntax = false;
  };
  std::vector<Level> levels{Level{}};
  bool expect_item = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const SqlToken& token = tokens[i];
    if (token.kind == SqlTokenKind::OpenParen) {
      // "FROM (a JOIN b ...)" opens a FROM list inside; a subquery's own SELECT closes it again.
      const bool call_syntax = i > 0 && tokens[i - 1].kind == SqlTokenKind::Word &&
                               contains(kFromInsideCall, to_upper_ascii(tokens[i - 1].value));
      levels.push_back(Level{expect_item, call_syntax});
      continue;
    }
    if (token.kind == SqlTokenKind::CloseParen) {
      if (levels.size() > 1) levels.pop_back();
      expect_item = false;
      continue;
    }
    if (is_punctuation(sql, token, ',')) {
      expect_item = levels.back().from_list;
      continue;
    }
    if (token.kind == SqlTokenKind::Word) {
      const std::string upper = to_upper_ascii(token.value);
      if (upper == "FROM" || upper == "JOIN") {
        // IS DISTINCT FROM compares; the FROM of EXTRACT, SUBSTRING and the like takes a value.
        const bool names_a_table =
            upper == "JOIN" || (!levels.back().call_syntax && !(i > 0 && is_word(tokens[i - 1], "DISTINCT")));
        if (names_a_table) {
          levels.back().from_list = true;
          expect_item = true;
        }
        continue;
      }
      if (contains(kFromListEnds, std::string_view(upper))) {
        levels.back().from_list = false;
        expect_item = false;
        continue;
      }
      if (expect_item && (upper == "ONLY" || upper == "LATERAL")) continue;
    }
    if (!expect_item) continue;
    expect_item = false;
    if (token.kind != SqlTokenKind::Word && token.kind != SqlTokenKind::QuotedIdentifier) continue;
    // A dotted name: the last part is the table, the schema before it is dropped.
    std::size_t last = i;
    while (last + 2 < tokens.size() && is_punctuation(sql, tokens[last + 1], '.') &&
           (tokens[last + 2].kind == SqlTokenKind::Word || tokens[last + 2].kind == SqlTokenKind::QuotedIdentifier)) {
      last += 2;
    }
    i = last;
    // A function in FROM (generate_series(...)) reads no table by its name.
    if (last + 1 < tokens.size() && tokens[last + 1].kind == SqlTokenKind::OpenParen) continue;
    std::string name = table_name(tokens[last]);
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
