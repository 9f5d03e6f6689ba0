// Records declared once: the generic reader and writer driven by a record's field list.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/record.hpp"

namespace corvella {
namespace {

// Nested inside Host both as a single value and as list elements. Its faults carry the label
// passed to describe, as in "Port: missing field `number`", whereas the Serde-worded records
// report "missing field `hostName`" with no label.
struct Port {
  std::string name;
  std::uint16_t number = 0;

  // Reading and writing both go through this one list. The order of entries is also the order of
  // keys in the written text, so moving an entry changes the expected strings below.
  static constexpr auto json_fields() {
    using R = Port;
    return record::describe<R>("Port", Wording::Named, record::required("name", &R::name),
                               record::required("number", &R::number));
  }
  static Result<Port, JsonError> read(const Json& value) { return record::read<Port>(value); }
  OrderedJson to_json() const { return record::write(*this); }
};

// Custom reader for Host::code. Its error text reaches the caller unchanged, with no field name or
// label added, which the "own reader's fault" case checks with the number 1.
Result<std::string, JsonError> upper_text(const Json& value) {
  if (!value.is_string()) return fail(JsonError{"expected a text"});
  std::string text = value.get<std::string>();
  // std::toupper is undefined for negative values other than EOF, so a plain char holding a byte
  // above 0x7F has to go through unsigned char first.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Custom writer for Host::code, deliberately not the inverse of upper_text: "ab" is read as "AB"
// and written as "tag:AB", so the output shows that both hooks ran.
OrderedJson tagged(const std::string& text) {
  return OrderedJson("tag:" + text);
}

// Covers each way of declaring a field. alias and note have the same C++ type but differ when
// empty: the optional alias is left out of the output, while the nullable note is written as null.
struct Host {
  std::string host_name;
  std::optional<std::string> alias;
  std::optional<std::string> note;
  // The initializer is what a defaulted field falls back to, both when the key is absent and when
  // it is given as null.
  bool enabled = true;
  Port main_port;
  std::vector<Port> ports;
  std::string code;

  static constexpr auto json_fields() {
    using R = Host;
    return record::describe<R>("struct Host", Wording::Serde, record::required("hostName", &R::host_name),
                               record::optional("alias", &R::alias), record::nullable("note", &R::note),
                               record::defaulted("enabled", &R::enabled), record::required("main_port", &R::main_port),
                               record::defaulted("ports", &R::ports),
                               record::required("code", &R::code).read_with(&upper_text).write_with(&tagged));
  }
  static Result<Host, JsonError> read(const Json& value) { return record::read<Host>(value); }
  OrderedJson to_json() const { return record::write(*this); }
};

struct Pair {
  std::string first;
  std::optional<std::int32_t> second;

  static constexpr auto json_fields() {
    using R = Pair;
    // Array form matches elements to fields by position, so the order here is part of the input
    // format. AtMost accepts fewer elements than fields: ["a"] leaves second empty, while three
    // elements are refused.
    return record::describe<R>("struct Pair", Wording::Serde, record::required("first", &R::first),
                               record::nullable("second", &R::second))
        .or_array(Arity::AtMost);
  }
  static Result<Pair, JsonError> read(const Json& value) { return record::read<Pair>(value); }
};

// Reads text into T and writes it straight back. A failure comes back as a string starting with
// "error: ", so one expected column in the table can hold either JSON or a fault.
template <typename T>
std::string through(const std::string& text) {
  auto read = read_json_text<T>(text);
  if (!read) return "error: " + read.error().message;
  return to_json_text(record::write(read.value()));
}

TEST(Records, ReadAndWrittenFromTheirFieldList) {
  struct Case {
    const char* name;
    // A plain function pointer lets rows for Host, Port and Pair share one table, each naming its
    // own instantiation of through.
    std::string (*run)(const std::string&);
    std::string input;
    std::string expected;
  };
  const std::string port = R"({"name":"db","number":5432})";
  // Results are compared as whole strings, so key order counts: the first row gives its keys
  // shuffled and gets them back in declared order, with the undeclared "extra" dropped.
  const std::vector<Case> cases{
      {"everything, keys in another order", &through<Host>,
       R"({"code":"ab","ports":[)" + port + R"(],"main_port":)" + port +
           R"(,"enabled":false,"note":"n","alias":"a","hostName":"h","extra":1})",
       R"({"hostName":"h","alias":"a","note":"n","enabled":false,"main_port":{"name":"db","number":5432},)"
       R"("ports":[{"name":"db","number":5432}],"code":"tag:AB"})"},
      {"optional left out, nullable written null, defaults kept", &through<Host>,
       R"({"hostName":"h","alias":null,"main_port":)" + port + R"(,"code":"x","enabled":null})",
       R"({"hostName":"h","note":null,"enabled":true,"main_port":{"name":"db","number":5432},"ports":[],)"
       R"("code":"tag:X"})"},
      {"a renamed key is read only as declared", &through<Host>,
       R"({"host_name":"h","main_port":)" + port + R"(,"code":"x"})", "error: missing field `hostName`"},
      {"missing required field", &through<Host>, R"({"hostName":"h","code":"x"})", "error: missing field `main_port`"},
      {"wrong type names its field", &through<Host>, R"({"hostName":5,"main_port":)" + port + R"(,"code":"x"})",
       "error: invalid type: integer `5`, expected a string"},
      {"a fault inside a nested record", &through<Port>, R"({"name":"db","number":"5432"})",
       "error: Port.number: expected an unsigned integer, found a string"},
      {"a fault in a list of records", &through<Host>,
       R"({"hostName":"h","main_port":)" + port + R"(,"ports":[)" + port + R"(,{"name":"x"}],"code":"x"})",
       "error: Port: missing field `number`"},
      {"own reader's fault", &through<Host>, R"({"hostName":"h","main_port":)" + port + R"(,"code":1})",
       "error: expected a text"},
      {"array form", &through<Pair>, R"(["a",2])", R"({"first":"a","second":2})"},
      {"array form, later fields left out", &through<Pair>, R"(["a"])", R"({"first":"a","second":null})"},
      {"array form, too long", &through<Pair>, R"(["a",2,3])", "error: array form has 3 elements, expected at most 2"},
      {"not an object", &through<Pair>, R"(5)", "error: invalid type: integer `5`, expected struct Pair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(c.input), c.expected);
  }
}

TEST(Records, TheHandWrittenFormAndTheDeclaredOneAgree) {
  // Aggregate initialization follows the order of Host's members: host_name, alias, note, enabled,
  // main_port, ports, code. Reordering the members would shift these values.
  const Host host{"h", std::nullopt, "n", true, {"db", 1}, {{"a", 2}}, "C"};
  EXPECT_EQ(to_json_text(host.to_json()),
            R"({"hostName":"h","note":"n","enabled":true,"main_port":{"name":"db","number":1},)"
            R"("ports":[{"name":"a","number":2}],"code":"tag:C"})");
  // Leaves out enabled and alias, which a read must accept, and gives code in lower case so that
  // the "C" checked below can only come from upper_text.
  const auto again = Host::read(Json::parse(R"({"hostName":"h","note":"n","main_port":{"name":"db","number":1},)"
                                            R"("ports":[{"name":"a","number":2}],"code":"c"})"));
  // Stops the test here on a failed read, because the lines below use the value.
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again.value().ports.size(), 1u);
  EXPECT_EQ(again.value().code, "C");
}

} // namespace
} // namespace corvella
