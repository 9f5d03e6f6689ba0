#pragma once

// The application context in the form the desktop shell takes: the embedded asset table as the
// shell's asset provider (each page with its policy), the main window, the updater settings and the
// access rules of each window.

#include <memory>
#include <string>

#include "app_context/application_context.hpp"
#include "app_context/asset_table.hpp"
#include "platform/access_rules.hpp"
#include "platform/asset_provider.hpp"
#include "platform/shell_context.hpp"

namespace corvella::app_context {

// Serves the asset table under the shell's scheme: decompressed bytes, content type, and for pages the
// context's policy plus the table's script hashes (and a fresh nonce where the page asks for one).
class EmbeddedAssetProvider final : public platform::AssetProvider {
 public:
  EmbeddedAssetProvider(const AssetTable& table, std::string base_policy)
      : table_(table), base_policy_(std::move(base_policy)) {}

  std::optional<platform::Asset> load(std::string_view path) const override;

 private:
  const AssetTable& table_;
  std::string base_policy_;
};

std::shared_ptr<platform::StaticAccessRules> access_rules(const ApplicationContext& context);

// The shell's context: identity, the window "main", the asset provider over `table` and the rules.
platform::AppContext platform_context(const ApplicationContext& context,
                                      const AssetTable& table = embedded_asset_table());

} // namespace corvella::app_context
