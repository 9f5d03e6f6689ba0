// Feeds arbitrary bytes to the SQL lexer, the read-only guard and the read audit's table reader. Any
// crash, sanitizer report or broken invariant is a failure. The invariants:
// - the lexer's tokens and comments lie inside the text, in order, without overlap;
// - a text the guard accepts is one statement: its cleaned form lexes again without a comment or a
//   semicolon, begins with SELECT or WITH (full Unicode upper-casing), and the guard accepts it again;
//   the wrapped text keeps its parentheses balanced and ends in "LIMIT <cap>";
// - the table reader and the letter-case helpers never fail, and keep valid UTF-8 valid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "security/read_only_guard.hpp"
#include "security/sql_lexer.hpp"
#include "util/letter_case.hpp"
#include "util/text.hpp"

namespace {

using namespace corvella;
using namespace corvella::connector;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void check_lexed(std::string_view sql, const LexedSql& lexed) {
  std::size_t at = 0;
  for (const auto& token : lexed.tokens) {
    check(token.begin < token.end && token.end <= sql.size());
    check(token.begin >= at);
    at = token.end;
  }
  at = 0;
  for (const auto& comment : lexed.comments) {
    check(comment.begin < comment.end && comment.end <= sql.size() && comment.begin >= at);
    at = comment.end;
  }
}

void check_accepted(const GuardedQuery& guarded, std::uint64_t cap) {
  const std::string& statement = guarded.statement;
  check(guarded.wrapped == "SELECT * FROM (" + statement + ") AS _vireon_capped LIMIT " + std::to_string(cap));
  auto lexed = lex_sql(statement);
  check(lexed.has_value());
  check(lexed->comments.empty());
  for (const auto& token : lexed->tokens) check(token.kind != SqlTokenKind::Semicolon);
  const std::string upper = to_upper_unicode(utf8_prefix(statement, 6));
  check(upper.starts_with("SELECT") || upper.starts_with("WITH"));

  // Accepted again as it stands (white space before a stripped semicolon is trimmed the second time).
  auto again = validate_read_only_sql(statement, cap);
  check(again.has_value() && again->statement == trim_unicode(statement));

  auto wrapped = lex_sql(guarded.wrapped);
  check(wrapped.has_value() && wrapped->comments.empty());
  int depth = 0;
  for (const auto& token : wrapped->tokens) {
    if (token.kind == SqlTokenKind::OpenParen) ++depth;
    if (token.kind == SqlTokenKind::CloseParen) check(--depth >= 0);
  }
  check(depth == 0);
  const auto& tokens = wrapped->tokens;
  check(tokens.size() >= 2 && tokens[tokens.size() - 2].value == "LIMIT");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);

  for (bool backslashes : {false, true}) {
    auto lexed = lex_sql(sql, SqlLexOptions{.backslash_escapes_in_plain_strings = backslashes});
    if (lexed) check_lexed(sql, *lexed);
  }
  check(remove_sql_comments(sql).has_value() == lex_sql(sql).has_value());

  const std::uint64_t cap = size % 1001;
  if (auto guarded = validate_read_only_sql(sql, cap)) {
    check_accepted(*guarded, cap);
  } else {
    check(!guarded.error().message.empty());
  }

  for (const auto& name : referenced_tables(sql)) check(!name.empty());
  if (is_valid_utf8(sql)) {
    check(is_valid_utf8(to_lower_unicode(sql)));
    check(is_valid_utf8(to_upper_unicode(sql)));
  }
  return 0;
}
