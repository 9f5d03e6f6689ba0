#include "util/json.hpp"

#include <gtest/gtest.h>

namespace corvella {
namespace {

TEST(ParseJson, RefusesRepeatedKeysWithTheirPosition) {
  struct Case {
    const char* text;
    std::size_t position;
  };
  // The position is the byte just after the repeated key's closing quote.
  const Case cases[] = {
      {R"({"a":1,"a":2})", 10},
      {R"({"outer":{"k":1,"k":2}})", 19},
      {R"([{"x":1},{"x":1,"x":2}])", 19},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.error().message.find("repeated key"), std::string::npos) << c.text;
    ASSERT_TRUE(parsed.error().position.has_value());
    EXPECT_EQ(*parsed.error().position, c.position) << c.text;
  }
}

TEST(ParseJson, SameKeyInSiblingObjectsIsAllowed) {
  auto parsed = parse_json(R"([{"x":1},{"x":2}])");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[1]["x"], 2);
}

TEST(ParseJson, SyntaxErrorsReportAPosition) {
  auto parsed = parse_json(R"({"a": tru})");
  ASSERT_FALSE(parsed);
  ASSERT_TRUE(parsed.error().position.has_value());
  EXPECT_GE(*parsed.error().position, 6u);
  EXPECT_FALSE(parse_json(""));
  EXPECT_FALSE(parse_json(R"({"a":1} trailing)"));
}

TEST(ParseJson, OrderedKeepsKeyOrder) {
  auto parsed = parse_ordered_json(R"({"b":1,"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(to_json_text(*parsed), R"({"b":1,"a":2})");
}

struct Point {
  std::string name;
  std::int32_t x;
  std::optional<std::uint16_t> port;

  static Result<Point, JsonError> read(const Json& value) {
    auto r = TRY(RecordReader::object_or_array(value, "Point", {"name", "x", "port"}));
    return Point{TRY(r.required<std::string>("name")), TRY(r.required<std::int32_t>("x")),
                 TRY(r.optional<std::uint16_t>("port"))};
  }
};

TEST(RecordReader, ReadsObjectAndArrayForms) {
  auto object = read_json_text<Point>(R"({"x":-3,"name":"p","ignored":true})");
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(object->name, "p");
  EXPECT_EQ(object->x, -3);
  EXPECT_FALSE(object->port.has_value());

  auto array = read_json_text<Point>(R"(["q", 7, 8080])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->name, "q");
  EXPECT_EQ(array->port, 8080);
}

TEST(RecordReader, RefusesMissingWrongTypeAndOutOfRange) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"x":1})", "Point: missing field `name`"},
      {R"({"name":1,"x":1})", "Point.name: expected a string, found an integer"},
      {R"({"name":"a","x":1.5})", "Point.x: expected an integer, found a number"},
      {R"({"name":"a","x":2147483648})", "Point.x: integer 2147483648 out of range"},
      {R"({"name":"a","x":1,"port":-1})", "Point.port: integer -1 out of range"},
      {R"({"name":"a","x":1,"port":65536})", "Point.port: integer 65536 out of range"},
      {R"("text")", "Point: expected an object or an array, found a string"},
  };
  for (const auto& c : cases) {
    auto read = read_json_text<Point>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.expected) << c.text;
  }
}

TEST(RecordReader, ReadsUnsignedFieldsOfValuesBuiltInCode) {
  Json built = {{"name", "p"}, {"x", 1}, {"port", 0}};
  ASSERT_TRUE(built["port"].is_number_integer());
  auto read = read_json<Point>(built);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->port, 0);
  built["port"] = -1;
  EXPECT_FALSE(read_json<Point>(built));
}

TEST(RecordReader, VectorsNameTheFailingIndex) {
  auto read = read_json_text<std::vector<std::int64_t>>("[1, 2, \"3\"]");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "[2]: expected an integer, found a string");
}

} // namespace
} // namespace corvella
