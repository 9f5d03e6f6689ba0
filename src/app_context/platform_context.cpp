#include "app_context/platform_context.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app_context/asset_server.hpp"

namespace corvella::app_context {

std::optional<platform::Asset> EmbeddedAssetProvider::load(std::string_view path) const {
  auto served = serve_asset(table_, base_policy_, path);
  if (!served) {
    // Only a table without a main page or a damaged entry gets here; the shell answers "not found".
    spdlog::error("[ASSETS] {}", served.error().message);
    return std::nullopt;
  }
  return platform::Asset{std::move(served->bytes), std::move(served->mime_type),
                         std::move(served->content_security_policy)};
}

platform::WindowSpec window_spec(const WindowConfig& window) {
  platform::WindowSpec spec;
  spec.label = window.label;
  spec.page = window.page;
  spec.title = window.title;
  spec.inner_size = {window.inner_size.width, window.inner_size.height};
  if (window.min_inner_size)
    spec.min_inner_size = platform::WindowSize{window.min_inner_size->width, window.min_inner_size->height};
  if (window.max_inner_size)
    spec.max_inner_size = platform::WindowSize{window.max_inner_size->width, window.max_inner_size->height};
  spec.resizable = window.resizable;
  spec.minimizable = window.minimizable;
  spec.maximizable = window.maximizable;
  spec.centered = window.centered;
  spec.decorations = window.decorations;
  spec.visible = window.visible;
  spec.focus = window.focus;
  spec.always_on_top = window.always_on_top;
  spec.skip_taskbar = window.skip_taskbar;
  std::copy(std::begin(window.background), std::end(window.background), std::begin(spec.background));
  spec.file_drop = window.file_drop;
  return spec;
}

std::shared_ptr<platform::StaticAccessRules> access_rules(const ApplicationContext& context) {
  auto rules = std::make_shared<platform::StaticAccessRules>();
  for (const auto& [label, access] : context.access) {
    platform::WindowGrants grants;
    grants.all_commands = access.all_commands;
    grants.commands = access.commands;
    grants.operations = access.operations;
    rules->grant(label, std::move(grants));
  }
  return rules;
}

platform::AppContext platform_context(const ApplicationContext& context, const AssetTable& table) {
  platform::AppContext out;
  out.product_name = context.product_name;
  out.version = context.version;
  out.updater.endpoint = context.updater.endpoint;
  out.updater.public_key = context.updater.public_key;
  out.windows.push_back(window_spec(context.main_window));
  out.assets = std::make_shared<EmbeddedAssetProvider>(table, context.content_security_policy);
  out.access = access_rules(context);
  return out;
}

} // namespace corvella::app_context
