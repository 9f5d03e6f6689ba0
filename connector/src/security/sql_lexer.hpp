#pragma once

// A lexer for the SQL text the model writes, following PostgreSQL's own lexical rules closely enough
// that comments, string literals and quoted names begin and end exactly where the server sees them:
// line comments (to the end of the line), nested block comments, standard strings with doubled
// quotes, E'' strings with backslash escapes, B'', X'', N'' and U&'' strings, dollar-quoted strings
// ($$...$$, $tag$...$tag$), quoted identifiers, identifiers that contain '$', and parameters ($1).
//
// Whatever it cannot read with certainty is an error: an unterminated comment, string or quoted name,
// an empty quoted name, a NUL character, and U&"..." identifiers (whose escapes could spell any name).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace corvella::connector {

enum class SqlTokenKind {
  Word,             // keyword or unquoted identifier; `value` is the text as written
  QuotedIdentifier, // "name"; `value` is the name with doubled quotes undone
  String,           // any quoted or dollar-quoted string literal
  Number,
  Parameter, // $1
  OpenParen,
  CloseParen,
  Semicolon,
  Other, // operators and punctuation, one character each
};

struct SqlToken {
  SqlTokenKind kind = SqlTokenKind::Other;
  std::size_t begin = 0; // byte offsets in the lexed text
  std::size_t end = 0;
  std::string value; // for Word and QuotedIdentifier
};

struct SqlComment {
  std::size_t begin = 0;
  std::size_t end = 0; // past the comment and, for a line comment, past its line break
};

struct LexedSql {
  std::vector<SqlToken> tokens;
  std::vector<SqlComment> comments;
};

struct SqlLexOptions {
  // PostgreSQL reads backslashes in plain '...' strings as escapes when standard_conforming_strings is
  // off. The guard lexes both ways and refuses a text on which the two readings disagree.
  bool backslash_escapes_in_plain_strings = false;
};

// Why a text could not be lexed with certainty: the reason names the fault, never the text itself.
struct SqlLexError {
  std::string reason;
};

Result<LexedSql, SqlLexError> lex_sql(std::string_view sql, SqlLexOptions options = {});

} // namespace corvella::connector
