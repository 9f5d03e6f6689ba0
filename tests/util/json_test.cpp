/*
 * Checks how JSON text becomes typed records and how faults are worded. Three readers take the
 * text (plain, order-keeping and one that notes repeated keys) and are held to the same limits on
 * nesting, NUL bytes and what a fault may quote. RecordReader then draws fields out of the parsed
 * value, by name from an object or by position from an array, and the first fault ends the read.
 * The expected messages are compared word for word, so a change of wording in the readers shows up
 * here.
 */
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <array>

namespace corvella {
namespace {

// In the first case the second "a" with its quotes takes bytes 7 to 9, so the fault is at 10. The
// third shows that keys are tracked per object: the x of the first element does not count against
// the second, whose own repeat ends at 19.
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
  // The word `tru` begins at byte 6. The bound accepts a later position as well, since a parser
  // may notice the fault only after reading on.
  EXPECT_GE(*parsed.error().position, 6u);
  EXPECT_FALSE(parse_json(""));
  EXPECT_FALSE(parse_json(R"({"a":1} trailing)"));
}

// Wraps `inner` in `depth` arrays, so an object passed as `inner` sits at level depth + 1:
// nested(2, "{}") gives [[{}]].
std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// All three readers, each answering only whether the text was read and its fault.
std::vector<std::pair<const char*, std::optional<JsonError>>> read_by_every_reader(std::string_view text) {
  // Generic because the three readers return different value types; success becomes nullopt, so a
  // loop can test all of them alike.
  auto fault = [](const auto& result) { return result ? std::nullopt : std::optional<JsonError>(result.error()); };
  return {{"parse_json", fault(parse_json(text))},
          {"parse_ordered_json", fault(parse_ordered_json(text))},
          {"parse_json_noting_repeats", fault(parse_json_noting_repeats(text))}};
}

TEST(ParseJson, RefusesNestingPastTheLimitWithoutOverflowingTheStack) {
  for (const auto& [reader, fault] : read_by_every_reader(nested(kMaxJsonDepth))) EXPECT_FALSE(fault) << reader;
  // Objects count as levels too: 511 arrays around one object make exactly the 512 allowed.
  for (const auto& [reader, fault] : read_by_every_reader(nested(kMaxJsonDepth - 1, R"({"a":1})")))
    EXPECT_FALSE(fault) << reader;

  struct Case {
    const char* name;
    std::string text;
    std::size_t position; // the bracket that opens one level too many
  };
  // Offsets start at 0, so 513 brackets fail at offset 512. In the third case the prefix is 26
  // bytes long and its object already uses one level; 511 arrays still fit, and the bracket at 26
  // + 511 = 537 is the one too many. That text is never closed, so the limit has to be met before
  // the end of input is.
  const Case cases[] = {
      {"one level too many", nested(kMaxJsonDepth + 1), kMaxJsonDepth},
      {"an object one level too deep", nested(kMaxJsonDepth, "{}"), kMaxJsonDepth},
      {"150,000 levels in objects",
       R"({"jsonrpc":"2.0","params":)" + std::string(150000, '[') + "{\"a\":" + std::string(150000, '{'),
       26 + kMaxJsonDepth - 1},
      {"150,000 levels", nested(150000), kMaxJsonDepth},
  };
  for (const auto& c : cases) {
    for (const auto& [reader, fault] : read_by_every_reader(c.text)) {
      SCOPED_TRACE(std::string(c.name) + " / " + reader);
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->message, "nesting deeper than 512 levels");
      EXPECT_EQ(fault->position, c.position);
    }
  }
}

TEST(ParseJson, ReadsItsWholeInputANulByteIncluded) {
  using namespace std::string_literals;
  // `text` is a std::string built from `s` literals because a plain C string would end at the
  // first NUL and the readers would never see the rest. In the first case the object fills bytes 0
  // to 6, which puts the NUL at 7.
  struct Case {
    const char* name;
    std::string text;
    std::size_t position;
  };
  const Case cases[] = {
      {"garbage after a NUL", "{\"a\":1}\0garbage"s, 7}, {"a NUL at the end", "{\"a\":1}\0"s, 7},
      {"a NUL in white space", "{\"a\":1} \0 "s, 8},     {"a NUL first", "\0{}"s, 0},
      {"a NUL inside a string", "{\"a\":\"x\0y\"}"s, 7},
  };
  for (const auto& c : cases) {
    for (const auto& [reader, fault] : read_by_every_reader(c.text)) {
      SCOPED_TRACE(std::string(c.name) + " / " + reader);
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->position, c.position);
    }
  }
  auto garbage = parse_json("{\"a\":1}\0garbage"s);
  EXPECT_EQ(garbage.error().to_string(),
            "syntax error - invalid character NUL; JSON text must not contain NUL bytes at byte 7");
  // Text left over after the value is refused without a NUL as well, by each reader.
  for (const auto& [reader, fault] : read_by_every_reader(R"({"a":1} x)")) EXPECT_TRUE(fault) << reader;
}

TEST(ParseJson, FaultsNameThePositionAndTheReasonNeverTheText) {
  // Stands for content that must not reach an error text. The name, the long run of q and the
  // digits of the large number are each searched for below, so quoting the start, the end or a
  // token of the input would be noticed.
  const std::string secret = "SELECT name FROM patient WHERE name = 'Erika Mustermann' -- " + std::string(5000, 'q');
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"an invalid byte ending a string", "{\"sql\":\"" + secret + "\xff\"}"},
      {"a control character in a string", "{\"sql\":\"" + secret + "\x01\"}"},
      {"an unterminated string", "{\"sql\":\"" + secret},
      {"a bad escape", "{\"sql\":\"" + secret + "\\q\"}"},
      {"a bare word", "{\"sql\":" + secret + "}"},
      {"a number too large", "{\"n\":1" + std::string(400, '9') + "e999999}"},
  };
  for (const auto& c : cases) {
    for (const auto& [reader, fault] : read_by_every_reader(c.text)) {
      SCOPED_TRACE(std::string(c.name) + " / " + reader);
      ASSERT_TRUE(fault);
      ASSERT_TRUE(fault->position.has_value());
      const std::string text = fault->to_string();
      EXPECT_EQ(text.find("Mustermann"), std::string::npos) << text.substr(0, 300);
      EXPECT_EQ(text.find("qqqq"), std::string::npos) << text.substr(0, 300);
      EXPECT_EQ(text.find("9999"), std::string::npos) << text.substr(0, 300);
      // The inputs with `secret` run past 5000 bytes, so a bound of 200 also catches an excerpt
      // that happens to miss the searched words.
      EXPECT_LT(text.size(), 200u) << text.substr(0, 300);
    }
  }
  auto invalid_byte = parse_json("{\"sql\":\"" + secret + "\xff\"}");
  // The opening {"sql":" is 8 bytes long, so the invalid byte lies at offset 8 plus the length of
  // `secret`.
  EXPECT_EQ(invalid_byte.error().to_string(),
            "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at byte " +
                std::to_string(8 + secret.size()));
}

TEST(RepeatedKeys, FindsTheFirstRepeatWithinOrOutsideAnObject) {
  auto noted = parse_json_noting_repeats(
      R"({"id":1,"params":{"arguments":{"x":1,"x":2,"deep":{"y":1,"y":2}},"argumentsx":{"z":1,"z":2}}})");
  ASSERT_TRUE(noted);
  auto inside = noted->repeats.first_within("/params/arguments");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->object_path, "/params/arguments");
  EXPECT_EQ(inside->key, "x");
  auto deep = noted->repeats.first_within("/params/arguments/deep");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->key, "y");
  // Paths are compared by whole segments: "/params/argumentsx" begins with the same characters as
  // "/params/arguments" but is a different member, so its repeat counts as outside.
  auto outside = noted->repeats.first_outside("/params/arguments");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->object_path, "/params/argumentsx");
  EXPECT_FALSE(noted->repeats.first_within("/id"));
  EXPECT_TRUE(noted->repeats.first_within(""));
  EXPECT_FALSE(noted->repeats.first_outside(""));
  EXPECT_FALSE(noted->repeats.empty());
}

TEST(ParseJson, OrderedKeepsKeyOrder) {
  auto parsed = parse_ordered_json(R"({"b":1,"a":2})");
  ASSERT_TRUE(parsed);
  // A reader that sorted its keys would write a before b here.
  EXPECT_EQ(to_json_text(*parsed), R"({"b":1,"a":2})");
}

struct Point {
  std::string name;
  std::int32_t x;
  std::optional<std::uint16_t> port;

  // The list of names gives the order of the array form, so ["q", 7, 8080] fills name, x and port.
  // The fields are read in the order of the braces, left to right, and the first that fails is the
  // one reported.
  static Result<Point, JsonError> read(const Json& value) {
    auto r = TRY(RecordReader::object_or_array(value, "Point", {"name", "x", "port"}));
    return Point{TRY(r.required<std::string>("name")), TRY(r.required<std::int32_t>("x")),
                 TRY(r.optional<std::uint16_t>("port"))};
  }
};

TEST(RecordReader, ReadsObjectAndArrayForms) {
  // A member the record does not name is passed over, and an absent optional field is left empty
  // instead of being a fault.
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
  // The range cases sit just past the limits: 2147483648 is one above the largest int32, and -1
  // and 65536 lie on either side of uint16. The number is reported as written, not wrapped to fit.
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
  // An int put in by code is stored as signed, while the parser stores a non-negative number as
  // unsigned. The reader must take both for an unsigned field and still refuse -1.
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

// One record read in each wording: the same faults, worded for each caller.
struct Port {
  std::string host;
  // The default matters only for a Port built without a value; read_port demands the member, while
  // the array-form test falls back to 0 itself.
  std::uint16_t port = 0;
  std::optional<std::vector<std::string>> tags;
};

Result<Port, JsonError> read_port(const Json& value, Wording wording) {
  // The record's name has to suit the sentence it ends up in: the bare name before a colon or dot,
  // the command's name for Command, and "struct Port" after "expected" for the remaining wordings.
  const std::string what = wording == Wording::Named     ? "Port"
                           : wording == Wording::Command ? "open_port"
                                                         : "struct Port";
  // Takes objects only, so an empty array is already refused here, before a field is looked at.
  auto r = TRY(RecordReader::object(value, what, wording));
  return Port{TRY(r.required<std::string>("host")), TRY(r.required<std::uint16_t>("port")),
              TRY(r.optional<std::vector<std::string>>("tags"))};
}

TEST(RecordReader, WordsFaultsAsEachCallerNeeds) {
  struct Case {
    const char* text;
    Wording wording;
    const char* expected;
  };
  // The same input runs through several wordings. For {"host":5,"port":1}, Named puts record and
  // field in front, Keyed only the field, Serde quotes the value and names no field, and
  // SerdeNamingField adds the field at the end. Range and type faults differ in Serde: 70000 is an
  // invalid value for u16, 5.0 an invalid type.
  const Case cases[] = {
      {R"({"port":1})", Wording::Named, "Port: missing field `host`"},
      {R"({"port":1})", Wording::Keyed, "missing field `host`"},
      {R"({"port":1})", Wording::Serde, "missing field `host`"},
      {R"({"host":5,"port":1})", Wording::Named, "Port.host: expected a string, found an integer"},
      {R"({"host":5,"port":1})", Wording::Keyed, "host: expected a string, found an integer"},
      {R"({"host":5,"port":1})", Wording::Serde, "invalid type: integer `5`, expected a string"},
      {R"({"host":5,"port":1})", Wording::SerdeNamingField,
       "invalid type: integer `5`, expected a string (field `host`)"},
      {R"({"host":"h","port":-1})", Wording::Serde, "invalid value: integer `-1`, expected u16"},
      {R"({"host":"h","port":70000})", Wording::Serde, "invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":5.0})", Wording::Serde, "invalid type: floating point `5.0`, expected u16"},
      {R"({"host":"h","port":1,"tags":{}})", Wording::Serde, "invalid type: map, expected a sequence"},
      {R"({"host":"h","port":1,"tags":[true]})", Wording::SerdeNamingField,
       "invalid type: boolean `true`, expected a string (field `tags`)"},
      {R"("a\"b")", Wording::Serde, "invalid type: string \"a\\\"b\", expected struct Port"},
      {R"([])", Wording::Keyed, "invalid type: an array, expected struct Port"},
      {R"(null)", Wording::Named, "Port: expected an object, found null"},
      {R"({"port":1})", Wording::Command, "command open_port missing required key host"},
      {R"({"host":5,"port":1})", Wording::Command,
       "invalid args `host` for command `open_port`: expected a string, found an integer"},
  };
  for (const auto& c : cases) {
    auto read = read_port(*parse_json(c.text), c.wording);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.expected) << c.text;
  }
}

TEST(RecordReader, ArrayFormLengthsByArity) {
  struct Case {
    const char* text;
    Wording wording;
    Arity arity;
    std::optional<std::string> expected; // none: read
  };
  // AtMost lets trailing elements be left out but refuses more than the three named fields. Exact
  // demands all three, an optional one being given as null. Too few names the record, whereas too
  // many only says "expected fewer elements in array" unless ExactNamingRecord is asked for.
  const Case cases[] = {
      {R"(["h"])", Wording::Named, Arity::AtMost, std::nullopt},
      {R"(["h",1,[],4])", Wording::Named, Arity::AtMost, "Port: array form has 4 elements, expected at most 3"},
      {R"(["h",1])", Wording::Serde, Arity::Exact, "invalid length 2, expected struct Port with 3 elements"},
      {R"(["h",1,null,4])", Wording::Serde, Arity::Exact, "invalid length 4, expected fewer elements in array"},
      {R"(["h",1,null,4])", Wording::Serde, Arity::ExactNamingRecord,
       "invalid length 4, expected struct Port with 3 elements"},
      {R"(["h",1,null])", Wording::Serde, Arity::Exact, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string what = c.wording == Wording::Named ? "Port" : "struct Port";
    const Json value = *parse_json(c.text);
    auto read = [&]() -> Result<Port, JsonError> {
      auto r = TRY(RecordReader::object_or_array(value, what, {"host", "port", "tags"}, c.wording, c.arity));
      // `port` falls back to 0 because the first case stops after the host; a required read would
      // fail there although the length is allowed.
      return Port{TRY(r.required<std::string>("host")), TRY(r.or_default<std::uint16_t>("port", 0)),
                  TRY(r.optional<std::vector<std::string>>("tags"))};
    }();
    if (!c.expected) {
      // The streamed text is evaluated only when the check fails, so error() is not asked of a
      // successful read.
      EXPECT_TRUE(read) << c.text << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, *c.expected) << c.text;
    }
  }
  const Json singular = Json::array();
  auto one = RecordReader::object_or_array(singular, "struct One", {"a"}, Wording::Serde, Arity::Exact);
  ASSERT_FALSE(one);
  // One field gives the singular "element".
  EXPECT_EQ(one.error().message, "invalid length 0, expected struct One with 1 element");
}

TEST(RecordReader, FaultyValuesBeforeMissingFieldsWhenAsked) {
  const Json value = *parse_json(R"({"port":"x"})");
  auto r = RecordReader::object_or_array(value, "struct Port", {"host", "port"}, Wording::Serde, Arity::Exact);
  ASSERT_TRUE(r);
  // The reader was made although `host` is missing: presence is not checked on the way in.
  // if_present fails only on a faulty value and answers an absent field with an empty optional, so
  // a caller can try the values first and leave missing fields to all_present at the end.
  auto port = r->if_present<std::uint16_t>("port");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().message, "invalid type: string \"x\", expected u16");
  auto host = r->if_present<std::string>("host");
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->has_value());
  auto all = r->all_present();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "missing field `host`");
}

TEST(RecordReader, RefusesRepeatsOnlyOfTheMembersItReadsByPath) {
  auto noted = parse_json_noting_repeats(
      R"({"type":"a","skip":1,"skip":2,"inner":{"k":1,"k":2,"ok":3},"list":[{"k":1,"k":1}]})");
  ASSERT_TRUE(noted);
  // Elements of an array share the path segment "[]", so a repeat is found without saying which
  // element holds it.
  EXPECT_TRUE(noted->repeats.contains("/list/[]", "k"));
  const auto root = RecordReader::object(noted->value, "event")->noting_repeats(noted->repeats, "");
  // Noted repeats do no harm until the member concerned is read: `type` is read although `skip`
  // occurs twice in the same object, and only asking for `skip` fails.
  EXPECT_EQ(*root.required<std::string>("type"), "a");
  auto skip = root.required<std::int64_t>("skip");
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error().message, "event: duplicate field `skip`");

  // The nested reader takes the noted repeats along and goes by its own name in faults, hence
  // "inner: duplicate field". A member that is missing or no object is reported under the parent's
  // name, as the "event" messages below show.
  auto inner = root.record("inner", "inner");
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner->required<std::int64_t>("ok"), 3);
  auto k = inner->required<std::int64_t>("k");
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message, "inner: duplicate field `k`");

  const auto serde_root =
      RecordReader::object(noted->value, "struct Event", Wording::Serde)->noting_repeats(noted->repeats, "");
  EXPECT_EQ(serde_root.required<std::int64_t>("skip").error().message, "duplicate field `skip`");
  auto missing = root.record("absent", "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "event: missing field `absent`");
  auto not_object = root.record("type", "type");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().message, "event.type: expected an object, found a string");
}

TEST(DescribeValue, NamesValuesAsSerdeTextsDo) {
  struct Case {
    Json value;
    const char* expected;
  };
  const Case cases[] = {
      {Json(nullptr), "null"},
      {Json(true), "boolean `true`"},
      {Json(-5), "integer `-5`"},
      {Json(18446744073709551615ULL), "integer `18446744073709551615`"},
      {Json(2.0), "floating point `2.0`"},
      {Json(0.25), "floating point `0.25`"},
      {Json("a\n\u0001"), "string \"a\\n\\u{1}\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_value(c.value), c.expected) << c.value.dump();
}

TEST(ArgumentError, IsATypeOfItsOwn) {
  // Checked at compile time: a plain string must not turn into an ArgumentError unnoticed.
  static_assert(!std::is_convertible_v<std::string, ArgumentError>);
  static_assert(!std::is_same_v<ArgumentError, std::string>);
  // A JsonError can be handed on where an ArgumentError is expected, and its message arrives
  // unchanged.
  const Result<std::string, ArgumentError> read = fail(JsonError{"missing field `sql`", std::nullopt});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "missing field `sql`");
}

TEST(Serde, UnitVariantIsTheTextOrTheObjectNamingIt) {
  static constexpr std::array<std::string_view, 2> kTexts{"de", "en"};
  struct Case {
    const char* text;
    // Index into kTexts of the variant read, so "en" gives 1; none means that `fault` is expected.
    std::optional<std::size_t> position;
    const char* fault;
  };
  // The object form must hold one known key with the value null: {"de":null} is read like "de",
  // while another value or a second key is refused. Texts are matched with their case, so "DE" is
  // unknown.
  const Case cases[] = {
      {R"("en")", 1, ""},
      {R"({"de":null})", 0, ""},
      {R"("DE")", std::nullopt, "unknown variant `DE`, expected one of `de`, `en`"},
      {R"({"de":1})", std::nullopt, "invalid type: map, expected unit variant"},
      {R"({"de":null,"en":null})", std::nullopt, "invalid type: map, expected unit variant"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto read = serde::unit_variant(*parse_json(c.text), kTexts);
    if (c.position) {
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(*read, *c.position) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, c.fault) << c.text;
    }
  }
}

} // namespace
} // namespace corvella
