#pragma once

// Finds the inline script elements of an HTML page: the exact bytes between `<script ...>` and
// `</script>` of every script element without a `src` attribute, in document order. Our own pages are
// the only input, so a tag scanner suffices; it follows the HTML rules that matter for hashing (tag
// names and attribute names are case-insensitive, the content ends at the first `</script`).

#include <string>
#include <string_view>
#include <vector>

namespace corvella::asset_table {

std::vector<std::string> inline_scripts(std::string_view html);

} // namespace corvella::asset_table
