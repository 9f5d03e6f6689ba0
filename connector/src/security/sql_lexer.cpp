/*
 * Splits SQL text into tokens and comment ranges in one forward pass over its bytes. run() picks a
 * reader by the character at pos_; the reader moves pos_ past the construct and records it in
 * out_. Order matters in that choice: comment openers and prefixed strings are tested before plain
 * words and single characters. A construct still open at the end of the text fails the whole run,
 * and the caller then gets a reason and no tokens.
 */
#include "security/sql_lexer.hpp"

namespace corvella::connector {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Bytes from 0x80 up count as letters, so a multi-byte UTF-8 name stays in one word without being
// decoded. The cast matters because char may be signed, which would make such bytes negative.
bool is_ident_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}
// A '$' may continue a word but not begin one: a$1 is one Word, while $1 goes to dollar().
bool is_ident_cont(char c) {
  return is_ident_start(c) || is_digit(c) || c == '$';
}
// Characters of a dollar-quote tag: like an identifier but without '$'.
bool is_tag_cont(char c) {
  return is_ident_start(c) || is_digit(c);
}

class Lexer {
 public:
  Lexer(std::string_view sql, SqlLexOptions options) : sql_(sql), options_(options) {}

  Result<LexedSql, SqlLexError> run() {
    // peek() answers '\0' past the end, so a real NUL in the text has to be ruled out first.
    if (sql_.find('\0') != std::string_view::npos) return fail(SqlLexError{"the text contains a NUL character"});
    while (pos_ < sql_.size()) {
      const char c = sql_[pos_];
      if (is_space(c)) {
        ++pos_;
      } else if (starts_with("--")) {
        line_comment();
      } else if (starts_with("/*")) {
        TRY(block_comment());
      } else if (c == '\'') {
        // Equal begin and quote positions mark a plain string; quoted_string() then takes the
        // backslash rule from the options and ignores the false given here.
        TRY(quoted_string(pos_, pos_, false));
      } else if (c == '"') {
        TRY(quoted_identifier());
      } else if (c == '$') {
        TRY(dollar());
      } else if ((c == 'e' || c == 'E') && peek(1) == '\'') {
        // The prefix letters could also begin a word, so these tests stand before
        // is_ident_start(): otherwise E'a' would lex as the word E and a plain string, with other
        // escape rules.
        TRY(quoted_string(pos_, pos_ + 1, true));
      } else if ((c == 'b' || c == 'B' || c == 'x' || c == 'X') && peek(1) == '\'') {
        TRY(quoted_string(pos_, pos_ + 1, false));
      } else if ((c == 'n' || c == 'N') && peek(1) == '\'') {
        // N'...' is read like a plain string, backslash rules included.
        TRY(quoted_string(pos_, pos_ + 1, options_.backslash_escapes_in_plain_strings));
      } else if ((c == 'u' || c == 'U') && peek(1) == '&' && peek(2) == '\'') {
        TRY(quoted_string(pos_, pos_ + 2, false));
      } else if ((c == 'u' || c == 'U') && peek(1) == '&' && peek(2) == '"') {
        return fail(SqlLexError{"it uses a Unicode-escaped quoted name (U&\"...\")"});
      } else if (is_ident_start(c)) {
        word();
      } else if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
        number();
      } else {
        SqlTokenKind kind = SqlTokenKind::Other;
        if (c == '(') kind = SqlTokenKind::OpenParen;
        if (c == ')') kind = SqlTokenKind::CloseParen;
        if (c == ';') kind = SqlTokenKind::Semicolon;
        push(kind, pos_, pos_ + 1);
        ++pos_;
      }
    }
    return std::move(out_);
  }

 private:
  char peek(std::size_t ahead) const { return pos_ + ahead < sql_.size() ? sql_[pos_ + ahead] : '\0'; }
  bool starts_with(std::string_view s) const { return sql_.substr(pos_, s.size()) == s; }

  void push(SqlTokenKind kind, std::size_t begin, std::size_t end, std::string value = {}) {
    out_.tokens.push_back(SqlToken{kind, begin, end, std::move(value)});
  }

  // Stops at CR as well as LF. With CRLF the range ends after the CR, and the LF is skipped later
  // as white space.
  void line_comment() {
    const std::size_t begin = pos_;
    pos_ += 2;
    while (pos_ < sql_.size() && sql_[pos_] != '\n' && sql_[pos_] != '\r') ++pos_;
    if (pos_ < sql_.size()) ++pos_; // the line break belongs to the comment's place
    out_.comments.push_back({begin, pos_});
  }

  Result<void, SqlLexError> block_comment() {
    const std::size_t begin = pos_;
    pos_ += 2;
    // For an outer comment holding one inner comment the depth goes 1, 2, 1, 0, so the first close
    // does not end it.
    int depth = 1;
    while (depth > 0) {
      if (pos_ >= sql_.size()) return fail(SqlLexError{"a block comment is not closed"});
      if (starts_with("/*")) {
        ++depth;
        pos_ += 2;
      } else if (starts_with("*/")) {
        --depth;
        pos_ += 2;
      } else {
        ++pos_;
      }
    }
    out_.comments.push_back({begin, pos_});
    return {};
  }

  // `begin` is where the token starts (its prefix letter), `quote` the opening quote.
  Result<void, SqlLexError> quoted_string(std::size_t begin, std::size_t quote, bool backslash_escapes) {
    if (begin == quote) backslash_escapes = options_.backslash_escapes_in_plain_strings;
    pos_ = quote + 1;
    for (;;) {
      if (pos_ >= sql_.size()) return fail(SqlLexError{"a string literal is not closed"});
      const char c = sql_[pos_];
      if (backslash_escapes && c == '\\') {
        // Without this test the step of two would put pos_ beyond the end of the text.
        if (pos_ + 1 >= sql_.size()) return fail(SqlLexError{"a string literal is not closed"});
        pos_ += 2;
        continue;
      }
      if (c == '\'') {
        if (peek(1) == '\'') {
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      ++pos_;
    }
    push(SqlTokenKind::String, begin, pos_);
    return {};
  }

  Result<void, SqlLexError> quoted_identifier() {
    const std::size_t begin = pos_;
    ++pos_;
    std::string name;
    for (;;) {
      if (pos_ >= sql_.size()) return fail(SqlLexError{"a quoted name is not closed"});
      const char c = sql_[pos_];
      if (c == '"') {
        if (peek(1) == '"') {
          // The value keeps one quote for each doubled pair: "a""b" is stored as a"b.
          name.push_back('"');
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      name.push_back(c);
      ++pos_;
    }
    if (name.empty()) return fail(SqlLexError{"it holds an empty quoted name"});
    push(SqlTokenKind::QuotedIdentifier, begin, pos_, std::move(name));
    return {};
  }

  Result<void, SqlLexError> dollar() {
    const std::size_t begin = pos_;
    if (is_digit(peek(1))) {
      ++pos_;
      while (pos_ < sql_.size() && is_digit(sql_[pos_])) ++pos_;
      push(SqlTokenKind::Parameter, begin, pos_);
      return {};
    }
    // $tag$ with an empty tag or one that starts like an identifier (no digit first, no '$' inside).
    std::size_t end = pos_ + 1;
    if (end < sql_.size() && is_ident_start(sql_[end])) {
      while (end < sql_.size() && is_tag_cont(sql_[end])) ++end;
    }
    if (end >= sql_.size() || sql_[end] != '$') {
      // A lone '$': PostgreSQL reads it as a single character.
      push(SqlTokenKind::Other, pos_, pos_ + 1);
      ++pos_;
      return {};
    }
    const std::string_view delimiter = sql_.substr(pos_, end + 1 - pos_);
    // The whole delimiter must match, so in $x$ a $$ b $x$ the inner $$ is content, as are quotes
    // and comment marks. The search starts after the opening tag so that the tag cannot match
    // itself.
    const std::size_t close = sql_.find(delimiter, end + 1);
    if (close == std::string_view::npos) return fail(SqlLexError{"a dollar-quoted string is not closed"});
    pos_ = close + delimiter.size();
    push(SqlTokenKind::String, begin, pos_);
    return {};
  }

  // Takes the longest run of name characters and keeps their case, so keyword tests on the value
  // must fold case themselves.
  void word() {
    const std::size_t begin = pos_;
    while (pos_ < sql_.size() && is_ident_cont(sql_[pos_])) ++pos_;
    push(SqlTokenKind::Word, begin, pos_, std::string(sql_.substr(begin, pos_ - begin)));
  }

  void number() {
    const std::size_t begin = pos_;
    while (pos_ < sql_.size()) {
      const char c = sql_[pos_];
      if (is_digit(c) || c == '.' || c == '_') {
        ++pos_;
      } else if ((c == 'e' || c == 'E') &&
                 (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
        // Takes the e with the sign or first digit after it: in 1e-5 this passes e- and the loop
        // then reads the 5. In a bare 1e the test fails, so the e starts a Word.
        pos_ += 2;
      } else {
        break;
      }
    }
    push(SqlTokenKind::Number, begin, pos_);
  }

  std::string_view sql_;
  SqlLexOptions options_;
  std::size_t pos_ = 0;
  LexedSql out_;
};

} // namespace

Result<LexedSql, SqlLexError> lex_sql(std::string_view sql, SqlLexOptions options) {
  return Lexer(sql, options).run();
}

} // namespace corvella::connector
