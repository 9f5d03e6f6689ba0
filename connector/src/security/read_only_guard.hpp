#pragma once

// The check and rewrite of the SQL text the model sends to vireon_query, before anything reaches the
// database. It is a second line of defence: the query itself always runs in a READ ONLY transaction.
//
// The text is lexed as the server lexes it (see sql_lexer.hpp); comments are removed; it must be one
// statement (a semicolon inside a string or quoted name ends none) that begins with SELECT or WITH;
// data-modifying words (INSERT, DELETE, MERGE, TRUNCATE, INTO, UPDATE other than in FOR [NO KEY]
// UPDATE) where a keyword can stand (not as a label after AS, not as part of a dotted name) and calls
// of functions that act outside their own transaction (backend signals, session advisory locks,
// notifications, large objects, dblink, configuration reloads, functions that run SQL given as text,
// ...) are refused; a column that only shares such a function's name is not a call. An accepted text is
// wrapped in an outer query with the row cap; the caller also enforces the cap while fetching.
//
// Refusal texts are sentences for the model and never contain the caller's SQL.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "security/sql_lexer.hpp"
#include "util/result.hpp"

namespace corvella::connector {

inline constexpr std::string_view kOnlySelectRefusal = "Only SELECT queries allowed. Use import tools for writes.";
inline constexpr std::string_view kMultipleStatementsRefusal =
    "Multiple statements not allowed. Use a single SELECT query (a trailing semicolon is fine).";

struct GuardedQuery {
  // The caller's statement without comments, trimmed, trailing semicolons removed.
  std::string statement;
  // "SELECT * FROM (<statement>) AS _vireon_capped LIMIT <row_cap>": the text to run.
  std::string wrapped;
  std::uint64_t row_cap = 0;
};

// Why the guard refused a text: the sentence vireon_query answers with.
struct ReadRefusal {
  std::string message;
};

// The text with every comment replaced by one space (nothing for a comment that ends the text without
// a line break). Fails, with the reason, on a text that cannot be lexed.
Result<std::string, SqlLexError> remove_sql_comments(std::string_view sql);

// The guarded statement, or the refusal.
Result<GuardedQuery, ReadRefusal> validate_read_only_sql(std::string_view sql, std::uint64_t row_cap);

// The tables a text reads: every item of a FROM list (after commas and ONLY or LATERAL too, inside
// parenthesised joins and subqueries) and every JOIN; lower case (full Unicode folding), quotes and
// schema dropped, no duplicates, in order of first appearance. A function in FROM names no table.
std::vector<std::string> referenced_tables(std::string_view sql);

// True for the five configuration tables (ASCII letters compared without regard to case).
bool is_allowed_table(std::string_view name);

// ["a", "b"]: how a list of names is written in an audit record.
std::string format_name_list(const std::vector<std::string>& names);

// The read audit: one log record naming the tables the caller's query reads; a warning when any of
// them lies outside the configuration tables. It never refuses.
void audit_read(std::string_view sql, std::string_view fingerprint);

} // namespace corvella::connector
