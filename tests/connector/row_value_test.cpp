// Column values of every listed type turned into JSON, from a real table in the test database.

#include <gtest/gtest.h>

#include "connector_test_support.hpp"
#include "db/connection.hpp"
#include "db/row_value.hpp"

namespace corvella::connector {
namespace {

using namespace test;

// The rows of samples.typen as JSON objects keyed by column name.
std::vector<Json> sample_rows() {
  // The loop below yields one JSON object per row. A failed connection or query is recorded as a
  // test failure and gives a short or empty vector, which the caller has to check before it
  // indexes.
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadOnly, SslMode::Require));
  EXPECT_TRUE(connection) << connection.error().message;
  // EXPECT_TRUE only records the failure and carries on, so the function leaves here itself before
  // the connection is dereferenced. ASSERT_TRUE would not compile in a function that returns a
  // value.
  if (!connection) return {};
  // The order is part of the result, because the test below picks its rows by position.
  auto rows = connection->query_read_only("SELECT * FROM samples.typen ORDER BY nr");
  EXPECT_TRUE(rows) << rows.error().message;
  std::vector<Json> out;
  if (!rows) return out;
  for (std::size_t r = 0; r < rows->rows.size(); ++r) {
    Json object = Json::object();
    for (std::size_t c = 0; c < rows->columns.size(); ++c)
      object[rows->columns[c].name] = row_value_to_json(*rows, r, c);
    out.push_back(object);
  }
  return out;
}

TEST(RowValue, EveryListedType) {
  const auto rows = sample_rows();
  // This has to be an ASSERT, since the cases index rows 0 to 2 and a shorter vector would be read
  // past its end.
  ASSERT_EQ(rows.size(), 3u);
  // The expected side is JSON text, so the spelling of a number and the quotes around a string
  // count too. For example, i8 holds 2^53 + 1, which a double would round to 9007199254740992, and
  // f4 shows 0.1 stored as a float and widened to a double.
  const struct {
    int row;
    const char* column;
    const char* json;
  } cases[] = {
      {0, "b", "true"},
      {0, "i2", "-12"},
      {0, "i4", "2147483647"},
      {0, "i8", "9007199254740993"},
      {0, "o", "2147483648"},
      {0, "f4", "0.10000000149011612"},
      {0, "f8", "2.5"},
      {0, "num", "12.5"},
      {0, "t", "\"Grüße\""},
      {0, "vc", "\"vc\""},
      {0, "bp", "\"ab  \""},
      {0, "nm", "\"nm\""},
      {0, "ch", "\"r\""},
      {0, "js", "{\"a\":1}"},
      {0, "jsb", "2"},
      {0, "d", "\"2024-03-07\""},
      {0, "tm", "\"08:05:09.250\""},
      {0, "tmz", "\"08:05:09.000250\""},
      {0, "ts", "\"2024-03-07 08:05:09.500\""},
      {0, "tsz", "\"2024-03-07T07:05:09+00:00\""},
      {0, "ci", "\"CiText\""},
      {0, "lt", "\"top.sub\""},
      {0, "u", "null"},
      {0, "by", "null"},
      {0, "iv", "null"},
      {0, "arr", "null"},
      {0, "en", "null"},
      {1, "b", "false"},
      {1, "f4", "null"},  // NaN
      {1, "f8", "null"},  // Infinity
      {1, "num", "null"}, // NaN
      {1, "t", "\"\""},
      {1, "js", "[1,2]"},
      {1, "jsb", "{\"k\":[1,null]}"},
      {1, "d", "\"-0043-03-15\""}, // 44 BC
      {1, "tm", "\"00:00:00\""},
      {1, "tmz", "\"23:59:59.999999\""},
      {1, "ts", "null"},  // infinity
      {1, "tsz", "null"}, // -infinity
      {1, "ci", "null"},
      {2, "b", "null"},
      {2, "f4", "null"},
      {2, "f8", "null"},
      {2, "num", "null"},
      {2, "d", "\"+12345-01-01\""},
      {2, "ts", "\"0000-01-01 00:00:00\""}, // 1 BC
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rows[c.row][c.column].dump(), c.json) << "row " << c.row + 1 << " column " << c.column;
  }
}

TEST(RowValue, TimestamptzIsUtcWhateverTheSessionZone) {
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadOnly, SslMode::Require));
  ASSERT_TRUE(connection) << connection.error().message;
  // The zone is set in the same statement that reads tsz. In New York this instant would read
  // 02:05:09-05, yet the conversion must still give 07:05:09+00:00.
  auto rows = connection->query_read_only(
      "SELECT set_config('TimeZone', 'America/New_York', true) AS z, tsz FROM samples.typen WHERE nr = 1");
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(row_value_to_json(*rows, 0, 1), "2024-03-07T07:05:09+00:00");
}

TEST(RowValue, AJsonValueWithARepeatedKeyKeepsTheLastAsTheServerDoes) {
  auto connection = VireonConnection::connect(config_for(Server::Tls, Role::ReadOnly, SslMode::Require));
  ASSERT_TRUE(connection) << connection.error().message;
  // The json type stores its text as written, with both keys, so it is the conversion that has to
  // settle on one. The second column lets the server choose through its own operator, which
  // returns text, hence "2" and not a number.
  auto rows = connection->query_read_only(R"(SELECT '{"a":1,"a":2}'::json AS j, '{"a":1,"a":2}'::json ->> 'a' AS s)");
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(row_value_to_json(*rows, 0, 0).dump(), R"({"a":2})");
  EXPECT_EQ(row_value_to_json(*rows, 0, 1), "2");
}

} // namespace
} // namespace corvella::connector
