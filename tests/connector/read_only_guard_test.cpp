/*
 * Tests the guard that lets a caller's SQL through only as one reading statement, and the audit of
 * the tables such a query touches. Tables of cases drive most tests: accepted texts are compared
 * with their cleaned form and the capped query built around it, refused texts with the start of
 * their message. Removing comments, listing tables and recognising configuration tables are also
 * tested on their own, since a mistake there would change what the guard or the audit sees. The
 * audit tests put a logger of their own in place of the spdlog default and compare whole log
 * lines. No database is needed; everything works on text.
 */
#include "security/read_only_guard.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "security/sql_lexer.hpp"

namespace corvella::connector {
namespace {

// A text the guard lets through, with the statement expected after comments, outer blanks and
// closing semicolons are gone.
struct Accepted {
  std::string sql;
  std::string statement;
};

// The cases mark how far cleaning may go. A line comment becomes one space together with its
// newline, so "a--list ends\nFROM" turns into "a FROM" and the words stay apart; before "\r\n" the
// comment ends at the "\r" and the "\n" remains. A quoted upper-case PG_TERMINATE_BACKEND passes
// because PostgreSQL keeps the case of quoted names, so it is not the refused function.
// pg_advisory_xact_lock passes because its lock ends with the transaction.
TEST(ReadOnlyGuard, AcceptsSingleSelectsAndCleansThem) {
  const std::vector<Accepted> cases = {
      {"select 1", "select 1"},
      {"  SELECT 1  ", "SELECT 1"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", "WITH x AS (SELECT 1) SELECT * FROM x"},
      {"with x as (select 1) select * from x", "with x as (select 1) select * from x"},
      {"-- leading\nSELECT 1", "SELECT 1"},
      {"/* leading */ SELECT 1", "SELECT 1"},
      {"SELECT 1;", "SELECT 1"},
      {"SELECT 1;;;", "SELECT 1"},
      {"SELECT 1;  \n", "SELECT 1"},
      {"SELECT 1; -- done", "SELECT 1"},
      {"SELECT 1; /* done */", "SELECT 1"},
      {"SELECT 1 /* ; */", "SELECT 1"},
      {"SELECT a--list ends\nFROM t", "SELECT a FROM t"},
      {"SELECT a--x\r\nFROM t", "SELECT a \nFROM t"},
      {"SELECT '--not a comment', \"/*x*/\" FROM t", "SELECT '--not a comment', \"/*x*/\" FROM t"},
      {"SELECT /* a /* nested */ still comment */ 1", "SELECT   1"},
      {"SELECT $$--x /* y$$ AS d", "SELECT $$--x /* y$$ AS d"},
      {"SELECT $tag$ $$ ' \" $tag$", "SELECT $tag$ $$ ' \" $tag$"},
      {"SELECT a$b$ FROM t", "SELECT a$b$ FROM t"},
      {"SELECT E'it\\'s' AS e", "SELECT E'it\\'s' AS e"},
      {"SELECT 'it''s'", "SELECT 'it''s'"},
      {"SELECT $1::int", "SELECT $1::int"},
      {"SELECTED", "SELECTED"},
      {"SELECT * FROM t FOR NO KEY UPDATE", "SELECT * FROM t FOR NO KEY UPDATE"},
      {"SELECT pg_advisory_xact_lock(1)", "SELECT pg_advisory_xact_lock(1)"},
      {"SELECT 'pg_terminate_backend(1)'", "SELECT 'pg_terminate_backend(1)'"},
      {"SELECT \"PG_TERMINATE_BACKEND\"(1)", "SELECT \"PG_TERMINATE_BACKEND\"(1)"},
      {"SELECT 'C:\\path\\file'", "SELECT 'C:\\path\\file'"},
      {"SELECT * FROM terminart -- LIMIT 100000", "SELECT * FROM terminart"},
      // A semicolon inside a string or quoted name ends no statement.
      {"SELECT ';'", "SELECT ';'"},
      {"SELECT ';' AS s;", "SELECT ';' AS s"},
      {"SELECT $$;$$", "SELECT $$;$$"},
      {"SELECT $q$;$q$", "SELECT $q$;$q$"},
      {"SELECT $q$ $$ ; $$ $q$", "SELECT $q$ $$ ; $$ $q$"},
      {"SELECT 1 AS \";\"", "SELECT 1 AS \";\""},
      // Ordinary names that share a keyword or a refused function's name.
      {"SELECT kuerzel AS update FROM terminart", "SELECT kuerzel AS update FROM terminart"},
      {"SELECT lo_value FROM (SELECT 1 AS lo_value) s", "SELECT lo_value FROM (SELECT 1 AS lo_value) s"},
      {"SELECT s.lo_value, s.update, s.insert FROM s", "SELECT s.lo_value, s.update, s.insert FROM s"},
      {"SELECT 1 AS delete, 2 AS into, 3 AS notify", "SELECT 1 AS delete, 2 AS into, 3 AS notify"},
      {"SELECT dblink_count FROM t", "SELECT dblink_count FROM t"},
      // The prefix test upper-cases with full Unicode rules ("ſ" is a long s).
      {"\xC5\xBF"
       "ELECT 1",
       "\xC5\xBF"
       "ELECT 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto guarded = validate_read_only_sql(c.sql, 25);
    ASSERT_TRUE(guarded.has_value()) << guarded.error().message;
    EXPECT_EQ(guarded->statement, c.statement);
    // The caller's statement becomes a subquery, so the cap holds whatever limit it has itself. In
    // the case ending in "-- LIMIT 100000", a comment left in place would swallow the closing
    // parenthesis and the cap.
    EXPECT_EQ(guarded->wrapped, "SELECT * FROM (" + c.statement + ") AS _vireon_capped LIMIT 25");
    EXPECT_EQ(guarded->row_cap, 25u);
    // Whatever the caller wrote, the wrapper stays intact: no comment, balanced, ends in the cap.
    auto lexed = lex_sql(guarded->wrapped);
    // Lexing the wrapped text again checks it independently of the string comparison above.
    ASSERT_TRUE(lexed.has_value());
    EXPECT_TRUE(lexed->comments.empty());
    ASSERT_GE(lexed->tokens.size(), 2u);
    // The last token is the number, so the one before it must be the wrapper's LIMIT.
    EXPECT_EQ(lexed->tokens[lexed->tokens.size() - 2].value, "LIMIT");
  }
}

// Zero is a real cap that yields no rows; it must not be taken to mean that no cap was given.
TEST(ReadOnlyGuard, WritesARowCapOfZero) {
  auto guarded = validate_read_only_sql("SELECT 1", 0);
  ASSERT_TRUE(guarded.has_value());
  EXPECT_EQ(guarded->wrapped, "SELECT * FROM (SELECT 1) AS _vireon_capped LIMIT 0");
}

// Holds only the beginning of the expected message, because the guard may add a reason or advice
// after it.
struct Refused {
  std::string sql;
  std::string refusal_start;
};

// Several cases also fix which reason wins: a second statement is reported as such even when it is
// a DELETE, and invalid UTF-8 comes before any keyword.
TEST(ReadOnlyGuard, RefusesWhatIsNotOneReadingStatement) {
  const std::string only_select(kOnlySelectRefusal);
  const std::string multiple(kMultipleStatementsRefusal);
  const std::string unreadable = "The query could not be read safely: ";
  // Near misses of the accepted cases matter most here. "AS update" is a column name, but a bare
  // "update" or an INTO after "AS x" is refused, so AS excuses just the word that follows it.
  // "SELECT 1) AS x, (SELECT 2" has as many opening as closing parentheses, yet it would close the
  // wrapper's own and leave "SELECT 1" outside the capped part. A backslash before a quote is
  // refused because the server's settings decide whether it escapes that quote. The text with a
  // null byte needs its length given, or the string would end there.
  const std::vector<Refused> cases = {
      // Not a SELECT.
      {"", only_select},
      {"sel", only_select},
      {"(SELECT 1)", only_select},
      {"EXPLAIN SELECT 1", only_select},
      {"VALUES (1)", only_select},
      {"TABLE t", only_select},
      {"SHOW search_path", only_select},
      {"DELETE FROM t", only_select},
      {"update t set a = 1", only_select},
      {"/* SELECT */ DELETE FROM t", only_select},
      {"-- SELECT\nDROP TABLE t", only_select},
      {"$$SELECT$$", only_select},
      // Writes inside a reading statement.
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", only_select},
      {"WITH u AS (UPDATE t SET a = 1 RETURNING *) SELECT 1", only_select},
      {"with i as (insert into t values (1) returning *) select 1", only_select},
      {"WITH m AS MATERIALIZED (MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE) SELECT 1", only_select},
      {"SELECT * INTO copy_of_t FROM t", only_select},
      {"SELECT 1 /* hide */ ; /* x */ DELETE FROM t", multiple},
      // More than one statement, however it is hidden.
      {"SELECT 1; SELECT 2", multiple},
      {"SELECT 1; ;", multiple},
      {"SELECT 1; SELECT ';'", multiple},
      {"SELECT $$;$$; DELETE FROM t", multiple},
      {"SELECT \"a\"; DELETE FROM t", multiple},
      {"SELECT 1 -- comment\n; DELETE FROM t", multiple},
      {"SELECT 1 /* */; DROP TABLE t", multiple},
      // Bytes the server would refuse: a stray byte must not hide a keyword that trimming uncovers.
      {"SELECTT\xff\xff\xffUPDATES update\xa0", unreadable + "the text is not valid UTF-8"},
      {"SELECT 1 AS \xc3", unreadable + "the text is not valid UTF-8"},
      // Calls that act outside the read-only transaction.
      {"SELECT pg_terminate_backend(1)", "Function pg_terminate_backend is not allowed"},
      {"SELECT pg_catalog.pg_cancel_backend(1)", "Function pg_cancel_backend is not allowed"},
      {"SELECT \"pg_terminate_backend\"(1)", "Function pg_terminate_backend is not allowed"},
      {"SELECT PG_RELOAD_CONF()", "Function pg_reload_conf is not allowed"},
      {"SELECT pg_advisory_lock(1)", "Function pg_advisory_lock is not allowed"},
      {"SELECT pg_try_advisory_lock_shared(1)", "Function pg_try_advisory_lock_shared is not allowed"},
      {"SELECT pg_advisory_unlock_all()", "Function pg_advisory_unlock_all is not allowed"},
      {"SELECT pg_notify('c', 'x')", "Function pg_notify is not allowed"},
      {"SELECT lo_import('/etc/passwd')", "Function lo_import is not allowed"},
      {"SELECT lo_unlink(1)", "Function lo_unlink is not allowed"},
      {"SELECT * FROM dblink('db', 'select 1') AS t(a int)", "Function dblink is not allowed"},
      {"SELECT dblink_exec('db', 'delete from t')", "Function dblink_exec is not allowed"},
      {"SELECT query_to_xml('select pg_terminate_backend(1)', true, true, '')", "Function query_to_xml is not allowed"},
      {"SELECT pg_stat_reset()", "Function pg_stat_reset is not allowed"},
      {"WITH x AS (SELECT 1) SELECT 1 FROM x WHERE listen", "Statement LISTEN is not allowed"},
      {"SELECT lo_value AS x, lo_unlink (1)", "Function lo_unlink is not allowed"},
      {"SELECT pg_catalog . pg_cancel_backend /* gap */ (1)", "Function pg_cancel_backend is not allowed"},
      {"SELECT kuerzel AS update FROM terminart; UPDATE terminart SET a = 1", multiple},
      {"SELECT update FROM t", only_select},
      {"WITH u AS (UPDATE t SET x = 1 RETURNING x AS update) SELECT 1", only_select},
      {"SELECT * FROM t AS x INTO y", only_select},
      // Hidden behind comments and dollar quotes.
      {"SELECT $$ */ $$, pg_terminate_backend(1)", "Function pg_terminate_backend is not allowed"},
      {"SELECT /* $$ */ pg_cancel_backend(1) /* $$ */", "Function pg_cancel_backend is not allowed"},
      {"SELECT $$ /* $$, pg_cancel_backend(1) --*/", "Function pg_cancel_backend is not allowed"},
      {"SELECT 1 -- $$\n, lo_unlink(1)", "Function lo_unlink is not allowed"},
      {"SELECT '/*', pg_terminate_backend(1), '*/'", "Function pg_terminate_backend is not allowed"},
      {"SELECT \"--\", pg_terminate_backend(1)", "Function pg_terminate_backend is not allowed"},
      // Texts that cannot be read with certainty.
      {"SELECT 1 /* not closed", unreadable},
      {"SELECT 1 /* /* */ still open", unreadable},
      {"SELECT 'not closed", unreadable},
      {"SELECT \"not closed", unreadable},
      {"SELECT $a$ not closed", unreadable},
      {"SELECT $a$ wrong end $b$", unreadable},
      {"SELECT \"\"", unreadable},
      {"SELECT U&\"\\0070g_terminate_backend\"(1)", unreadable},
      {std::string("SELECT 1\0 ; DELETE FROM t", 26), unreadable},
      {"SELECT (1", unreadable},
      {"SELECT 1) AS x, (SELECT 2", unreadable},
      {"SELECT 'a\\' , pg_terminate_backend(1) --'", unreadable},
      {"SELECT 'a\\', 1 --'", unreadable},
      {"SELECT N'a\\', 1 --'", unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto guarded = validate_read_only_sql(c.sql, 100);
    ASSERT_FALSE(guarded.has_value()) << guarded->wrapped;
    // rfind with position 0 can match only at the start, so this tests a prefix. For the
    // unreadable texts it leaves the exact reason open.
    EXPECT_EQ(guarded.error().message.rfind(c.refusal_start, 0), 0u) << guarded.error().message;
    // A refusal never repeats the caller's text.
    if (c.sql.size() > 12) {
      // Only texts longer than 12 bytes are checked, since a fragment such as "sel" could stand in
      // a fixed message by chance.
      EXPECT_EQ(guarded.error().message.find(c.sql), std::string::npos);
    }
  }
}

TEST(ReadOnlyGuard, RemovesCommentsLikeTheServerReadsThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a -- c\nb", "a  b"},
      {"a -- c", "a "},
      {"a /* c */ b", "a   b"},
      {"a /* x /* y */ z */ b", "a   b"},
      {"'--x' \"/*y*/\"", "'--x' \"/*y*/\""},
      {"$$--x$$ -- y\n", "$$--x$$  "},
      {"E'\\'--' b", "E'\\'--' b"},
      {"1+--c\n2", "1+ 2"},
  };
  for (const auto& [sql, expected] : cases) {
    auto cleaned = remove_sql_comments(sql);
    ASSERT_TRUE(cleaned.has_value()) << sql;
    EXPECT_EQ(*cleaned, expected) << sql;
  }
  // A comment that never ends gives an error instead of the text cut off before it.
  EXPECT_FALSE(remove_sql_comments("a /* open").has_value());
}

// Names come without schema, in lower case even when quoted, each once and in the order they
// appear in the text. That is why the subquery's patient and behandlung come before the outer
// terminart. The FROM in EXTRACT or IS DISTINCT FROM starts no table list, a function such as
// generate_series is not a table, and a comma after WHERE adds none. Lower-casing follows full
// Unicode folding, which turns "ß" into "ss".
TEST(ReadOnlyGuard, NamesTheTablesAQueryReads) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"SELECT * FROM terminart t JOIN todovorlage v ON t.id = v.id", {"terminart", "todovorlage"}},
      {"SELECT * FROM a JOIN a ON true", {"a"}},
      {"SELECT * FROM public.Patient", {"patient"}},
      {"SELECT * FROM \"Terminart\"", {"terminart"}},
      {"SELECT * FROM (SELECT 1) x", {}},
      {"SELECT * FROM a, b", {"a", "b"}},
      {"select * from a\njoin\tb on true", {"a", "b"}},
      {"SELECT 1", {}},
      // Every table read, however the FROM list is written.
      {"SELECT * FROM terminart, patient p", {"terminart", "patient"}},
      {"SELECT * FROM\"patient\"", {"patient"}},
      {"SELECT * FROM ONLY patient", {"patient"}},
      {"SELECT * FROM ONLY public.patient*, LATERAL (SELECT 1) x", {"patient"}},
      {"SELECT * FROM terminart t JOIN todovorlage v ON true, patient", {"terminart", "todovorlage", "patient"}},
      {"SELECT * FROM (terminart t JOIN patient p ON true)", {"terminart", "patient"}},
      {"SELECT (SELECT max(a) FROM patient, behandlung) FROM terminart", {"patient", "behandlung", "terminart"}},
      {"SELECT * FROM generate_series(1, 3) g, patient", {"patient"}},
      {"SELECT * FROM terminart WHERE a IN (SELECT b FROM \"Patient\" , x)", {"terminart", "patient", "x"}},
      {"SELECT EXTRACT(YEAR FROM d), a IS DISTINCT FROM b FROM terminart", {"terminart"}},
      {"SELECT * FROM terminart WHERE x, y", {"terminart"}},
      {"SELECT * FROM Stra\xC3\x9F"
       "e",
       {"strasse"}},
  };
  for (const auto& [sql, tables] : cases) EXPECT_EQ(referenced_tables(sql), tables) << sql;
}

// Case is ignored, but otherwise the whole name must match: a longer name, a trailing blank and an
// empty name are all rejected.
TEST(ReadOnlyGuard, KnowsTheFiveConfigurationTables) {
  for (const char* name :
       {"terminart", "TERMINART", "Serverstatus", "todovorlage", "todoketteneintrag", "terminart_todoketteneintrag"}) {
    EXPECT_TRUE(is_allowed_table(name)) << name;
  }
  for (const char* name : {"terminarten", "terminart ", "patient", ""}) EXPECT_FALSE(is_allowed_table(name)) << name;
}

// Catches what the audit writes to spdlog's default logger. That logger is shared by the whole
// process, so each test gets its own and puts the old one back.
class AuditLog : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = spdlog::default_logger();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    // Level and message only; a time stamp would make exact comparison impossible.
    sink->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("audit-test", sink);
    // Reads of configuration tables are logged at debug level, which a new spdlog logger drops by
    // default.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  // The sink refers to stream_, which is destroyed with the fixture, so the default logger must
  // not keep it afterwards.
  void TearDown() override { spdlog::set_default_logger(previous_); }
  // Empties the stream as well, so each comparison sees only the lines written since the last call
  // and would notice an extra one.
  std::string take() {
    std::string text = stream_.str();
    stream_.str("");
    return text;
  }

  // Declared here so that it lives as long as the fixture; the sink holds a reference to it, not a
  // copy.
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> previous_;
};

// One table outside the configuration is enough for a warning, and the warning names only such
// tables: terminart is joined in the first query but does not appear.
TEST_F(AuditLog, WarnsAboutTablesOutsideTheConfigurationOnly) {
  audit_read("SELECT * FROM patient p JOIN terminart t ON true JOIN behandlung b ON true", "00000000000000ab");
  EXPECT_EQ(take(),
            "warning [vireon-mcp][AUDIT] read touched non-configuration table(s) [\"patient\", \"behandlung\"] "
            "(query 00000000000000ab)\n");
  // The table in the comment is not read by the server, so it must neither be named nor raise the
  // level.
  audit_read("SELECT * FROM terminart -- FROM patient\n", "1");
  EXPECT_EQ(take(), "debug [vireon-mcp][AUDIT] read touched configuration table(s) [\"terminart\"] (query 1)\n");
  // Three ways to write the table list that a simple search for a name after "FROM " would
  // misread; each must still report patient.
  for (const char* sql :
       {"SELECT * FROM terminart, patient p", "SELECT * FROM\"patient\"", "SELECT * FROM ONLY patient"}) {
    audit_read(sql, "3");
    EXPECT_EQ(take(), "warning [vireon-mcp][AUDIT] read touched non-configuration table(s) [\"patient\"] (query 3)\n")
        << sql;
  }
  // A query without tables is logged too, with an empty list and at debug level.
  audit_read("SELECT 1", "2");
  EXPECT_EQ(take(), "debug [vireon-mcp][AUDIT] read touched configuration table(s) [] (query 2)\n");
}

} // namespace
} // namespace corvella::connector
