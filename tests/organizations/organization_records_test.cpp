// The organisation records: what each reads, what it refuses and how it is written back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "organizations/organization.hpp"

namespace corvella::org {
namespace {

// The record written back as compact JSON, or "error: " and the reader's message.
template <typename T>
std::string through(const std::string& text) {
  // A refusal comes back as text in the same column as a success, so the table below can state
  // both outcomes as one expected string. The message is compared whole, which fixes its wording
  // down to the backticks around the field name.
  auto read = read_json_text<T>(text);
  if (!read) return "error: " + read.error().message;
  // Chosen at compile time: a record without to_json, such as CreateOrgInput, would not compile in
  // the first branch. For those the word "read" proves only that the text was accepted, so the
  // values they hold need a check of their own.
  if constexpr (requires { read.value().to_json(); }) {
    return to_json_text(read.value().to_json());
  } else {
    return "read";
  }
}

struct Case {
  const char* name;
  // A plain function pointer, so that instances of the template for different record types fit
  // into one table.
  std::string (*run)(const std::string&);
  std::string input;
  std::string expected;
};

TEST(OrganizationRecords, ReadAndWrittenAsTheContractSays) {
  // The member counts probe the 32-bit range: -1 is accepted and written back, while 2147483648 is
  // one above the largest value, 2147483647, and is refused. A fraction is refused for its type,
  // not rounded. Keys the record does not hold, such as "owner" in the detail, are dropped without
  // an error, and the output follows the record's own key order whatever the input's.
  const std::vector<Case> cases{
      {"member without full name", &through<OrganizationMember>,
       R"({"role":"Admin","joined_at":"j","email":"e@x","user_id":"u"})",
       R"({"user_id":"u","email":"e@x","full_name":null,"role":"Admin","joined_at":"j"})"},
      {"member with null full name", &through<OrganizationMember>,
       R"({"user_id":"u","email":"e","full_name":null,"role":"r","joined_at":"j"})",
       R"({"user_id":"u","email":"e","full_name":null,"role":"r","joined_at":"j"})"},
      {"member full name kept as given", &through<OrganizationMember>,
       R"({"user_id":"u","email":"e","full_name":" Anna ","role":"r","joined_at":"j"})",
       R"({"user_id":"u","email":"e","full_name":" Anna ","role":"r","joined_at":"j"})"},
      {"member without email", &through<OrganizationMember>, R"({"user_id":"u","role":"r","joined_at":"j"})",
       "error: missing field `email`"},
      {"organisation drops is_personal", &through<OrganizationWithRole>,
       R"({"is_personal":true,"created_at":"c","member_count":2,"role":"owner","slug":"s","name":"n","id":"o"})",
       R"({"id":"o","name":"n","slug":"s","role":"owner","member_count":2,"created_at":"c"})"},
      {"member count -1", &through<OrganizationWithRole>,
       R"({"id":"o","name":"n","slug":"s","role":"r","member_count":-1,"created_at":"c"})",
       R"({"id":"o","name":"n","slug":"s","role":"r","member_count":-1,"created_at":"c"})"},
      {"member count 2^31", &through<OrganizationWithRole>,
       R"({"id":"o","name":"n","slug":"s","role":"r","member_count":2147483648,"created_at":"c"})",
       "error: invalid value: integer `2147483648`, expected i32"},
      {"member count with a fraction", &through<OrganizationWithRole>,
       R"({"id":"o","name":"n","slug":"s","role":"r","member_count":1.5,"created_at":"c"})",
       "error: invalid type: floating point `1.5`, expected i32"},
      {"organisation without slug", &through<OrganizationWithRole>,
       R"({"id":"o","name":"n","slug":null,"role":"r","member_count":1,"created_at":"c"})",
       "error: invalid type: null, expected a string"},
      {"detail with further columns", &through<OrganizationDetail>,
       R"({"id":"o","name":"n","slug":"s","created_at":"c","updated_at":"u","is_personal":false,"owner":"x"})",
       R"({"id":"o","name":"n","slug":"s","created_at":"c","updated_at":"u","is_personal":false})"},
      {"detail is_personal 1", &through<OrganizationDetail>,
       R"({"id":"o","name":"n","slug":"s","created_at":"c","updated_at":"u","is_personal":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {"create without slug", &through<CreateOrgInput>, R"({"name":" Praxis "})", "read"},
      {"transfer with a camelCase key", &through<TransferOwnershipInput>, R"({"newOwnerId":"u"})",
       "error: missing field `new_owner_id`"},
      {"change role of a wrong type", &through<ChangeRoleInput>, R"({"role":5})",
       "error: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(c.input), c.expected);
  }
}

TEST(OrganizationRecords, OneBadElementFailsTheWholeList) {
  // Leaves out full_name, which a member may lack, so in the second list below the missing email
  // is the one reason to fail.
  const std::string good = R"({"user_id":"u","email":"e","role":"r","joined_at":"j"})";
  EXPECT_TRUE(read_json_text<std::vector<OrganizationMember>>("[" + good + "," + good + "]"));
  EXPECT_FALSE(
      read_json_text<std::vector<OrganizationMember>>("[" + good + R"(,{"user_id":"u","role":"r","joined_at":"j"}])"));
}

TEST(OrganizationRecords, ASlugIsNoneOnlyWhenAbsentOrNull) {
  EXPECT_EQ(read_json_text<CreateOrgInput>(R"({"name":"n"})").value().slug, std::nullopt);
  EXPECT_EQ(read_json_text<CreateOrgInput>(R"({"name":"n","slug":null})").value().slug, std::nullopt);
  // An empty slug is kept as a value and not folded into none, so the two stay distinct for
  // whoever receives them.
  EXPECT_EQ(read_json_text<CreateOrgInput>(R"({"name":"n","slug":""})").value().slug, std::optional<std::string>(""));
  // A missing slug is written as an explicit null rather than left out, and the name keeps its
  // surrounding spaces.
  EXPECT_EQ(to_json_text(CreateOrgParams{"n", std::nullopt}.to_json()), R"({"p_name":"n","p_slug":null})");
  EXPECT_EQ(to_json_text(CreateOrgParams{" n ", ""}.to_json()), R"({"p_name":" n ","p_slug":""})");
}

} // namespace
} // namespace corvella::org
