/*
 * Adapts the application context and the asset table to what the shell takes. A path given to load
 * goes through serve_asset, and an error there is logged and becomes an empty optional. The
 * provider built by platform_context refers to the table without copying it, so the table must
 * outlive the returned context.
 */
#include "app_context/platform_context.hpp"

#include <spdlog/spdlog.h>

#include "app_context/asset_server.hpp"

namespace corvella::app_context {

std::optional<platform::Asset> EmbeddedAssetProvider::load(std::string_view path) const {
  // No nonce source is passed, so pages use the default random_nonce.
  auto served = serve_asset(table_, base_policy_, path);
  if (!served) {
    // Only a table without a main page or a damaged entry gets here; the shell answers "not found".
    spdlog::error("[ASSETS] {}", served.error().message);
    return std::nullopt;
  }
  return platform::Asset{std::move(served->bytes), std::move(served->mime_type),
                         std::move(served->content_security_policy)};
}

std::shared_ptr<platform::StaticAccessRules> access_rules(const ApplicationContext& context) {
  return std::make_shared<platform::StaticAccessRules>(context.access);
}

platform::AppContext platform_context(const ApplicationContext& context, const AssetTable& table) {
  platform::AppContext out;
  out.product_name = context.product_name;
  out.version = context.version;
  out.updater = context.updater;
  out.windows.push_back(context.main_window);
  out.assets = std::make_shared<EmbeddedAssetProvider>(table, context.content_security_policy);
  out.access = access_rules(context);
  return out;
}

} // namespace corvella::app_context
