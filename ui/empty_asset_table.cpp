// The asset table of a build without the front end (CORVELLA_BUILD_UI off): no pages.
#include "app_context/asset_table.hpp"

namespace corvella::app_context {

const AssetTable& embedded_asset_table() {
  static const AssetTable table{};
  return table;
}

} // namespace corvella::app_context
