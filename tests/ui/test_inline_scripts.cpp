// The generator's inline-script finder: exactly the bytes of every script element without src.

#include <gtest/gtest.h>

#include "../../tools/asset_table/inline_scripts.hpp"

namespace corvella::asset_table {
namespace {

// Runs the finder over small pages and compares the complete list of contents, whitespace
// included. The rows cover upper-case tags, quoted and unquoted src, a ">" inside an attribute
// value, and the longer tag name "scripts". An empty element still yields an empty string, and an
// unterminated script runs to the end of the text.
TEST(InlineScripts, FindsTheContentOfScriptsWithoutSource) {
  const struct {
    std::string_view html;
    std::vector<std::string> scripts;
  } cases[] = {
      {"<html><body></body></html>", {}},
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT type=\"module\">\n  b();\n</SCRIPT >", {"\n  b();\n"}},
      {"<script type=module src=/x.js></script><script>c</script>", {"c"}},
      {"<script src='/x.js'></script>", {}},
      {"<script data-x=\"a>b\">d</script>", {"d"}},
      {"<scripts>no</scripts><script>e</script>", {"e"}},
      {"<script></script>", {""}},
      {"<script>f('</scr' + 'ipt>')</script>", {"f('</scr' + 'ipt>')"}},
      {"<script>unterminated", {"unterminated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

} // namespace
} // namespace corvella::asset_table
