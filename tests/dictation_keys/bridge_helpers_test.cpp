// The bridge's portable helpers: the focus label, the secure-input holder's name, NUL removal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/keys/bridge.hpp"

namespace corvella::dictation {
namespace {

// A negative answer is an error code: -1 means untrusted, -2 unreadable. The accepted texts use
// letters, digits, '/', ':' and '-'; one space, underscore or non-ASCII byte makes the whole label
// unreadable.
TEST(FocusLabel, KeepsPlainRoleTextsOnly) {
  struct Case {
    std::string buffer;
    ssize_t answer;
    size_t capacity;
    std::string label;
  };
  // Fits its 65-byte buffer, so the refusal comes from the label's own limit: 64 characters pass,
  // 65 do not.
  const std::string sixty_five(65, 'a');
  const std::vector<Case> cases = {
      {"", -1, 64, "untrusted"},
      {"", -2, 64, "unreadable"},
      {"", 0, 64, "unreadable"},
      {"text", 4, 64, "text"},
      {"entry/password-text", 19, 64, "entry/password-text"},
      {"none:app:-25204", 15, 64, "none:app:-25204"},
      {"none:role", 9, 64, "none:role"},
      {"password text", 13, 64, "unreadable"},
      {"entr\xc3\xa9", 6, 64, "unreadable"},
      {"text_x", 6, 64, "unreadable"},
      {sixty_five, 65, 65, "unreadable"},
      {std::string(64, 'a'), 64, 64, std::string(64, 'a')},
      // an answer beyond the capacity is never read
      {"textfield", 9, 4, "unreadable"},
      {"textfield", 4, 64, "text"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.buffer;
    // The span below covers capacity bytes, so the string must be at least that long. It is never
    // cut: "textfield" keeps its 9 bytes behind a span of 4.
    buffer.resize(std::max(c.capacity, buffer.size()));
    EXPECT_EQ(focus_label(std::span<const char>(buffer.data(), c.capacity), c.answer), c.label) << c.buffer;
  }
}

TEST(HolderName, IsTheWholeTextWhenReadable) {
  struct Case {
    std::string text;
    ssize_t answer; // -100: the text's length
    std::optional<std::string> name;
  };
  // Blanks around a name are kept, but a name of blanks alone is none. Control characters (also
  // the two-byte U+0085) and malformed UTF-8 refuse the whole text.
  const std::vector<Case> cases = {
      {"keys-fixture", -100, "keys-fixture"},
      {"  Passwörter  ", -100, "  Passwörter  "},
      {"", 0, std::nullopt},
      {"x", -1, std::nullopt},
      {"     ", -100, std::nullopt},
      {"\t\n", -100, std::nullopt},
      {"bad\x01name", -100, std::nullopt},
      {"del\x7fname", -100, std::nullopt},
      {"c1\xc2\x85name", -100, std::nullopt},
      {"broken\xc3", -100, std::nullopt},
      {"overlong\xc0\xaf", -100, std::nullopt},
      {std::string(128, 'n'), -100, std::string(128, 'n')},
      {std::string(200, 'n'), -100, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.text.begin(), c.text.end());
    buffer.resize(std::max<size_t>(buffer.size(), 128));
    const ssize_t answer = c.answer == -100 ? static_cast<ssize_t>(c.text.size()) : c.answer;
    // The span grows with the text, so the 200-byte answer lies within it and is refused for
    // exceeding 128 bytes, the longest name accepted.
    EXPECT_EQ(holder_name(std::span<const char>(buffer.data(), std::max<size_t>(c.text.size(), 128)), answer), c.name)
        << c.text;
  }
}

TEST(WithoutNul, DropsEveryNul) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; as a plain literal the text would end after "a".
  EXPECT_EQ(without_nul("a\0b\0\0c"s), "abc");
  EXPECT_EQ(without_nul("Grüße 👋\n"), "Grüße 👋\n");
  EXPECT_EQ(without_nul("\0"s), "");
}

} // namespace
} // namespace corvella::dictation
