// The context as the shell takes it: the asset provider over the embedded table, the main window's
// spec and the rules the shell enforces.

#include <gtest/gtest.h>

#include "app_context/platform_context.hpp"

namespace corvella::app_context {
namespace {

// Checks what the shell receives once the application context is converted to its platform form.
// The first test loads assets through the provider and looks at their bytes, type and policy,
// which brings the embedded table and the base policy together. The second compares the window and
// updater data with expected values or the source context, and puts both permitted and refused
// requests to the access rules.
TEST(PlatformContext, ServesTheEmbeddedPagesWithTheirPolicy) {
  const ApplicationContext context = build_application_context().value();
  const platform::AppContext shell = platform_context(context);
  ASSERT_TRUE(shell.assets);
  auto about = shell.assets->load("/about.html");
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(about->mime_type, "text/html");
  ASSERT_TRUE(about->content_security_policy.has_value());
  EXPECT_NE(about->content_security_policy->find("; script-src 'self' 'sha256-"), std::string::npos);
  // The nonce is not known in advance, so the search stops at its prefix.
  EXPECT_NE(about->content_security_policy->find("style-src 'self' 'unsafe-inline' 'nonce-"), std::string::npos);

  auto fallback = shell.assets->load("/settings");
  auto main = shell.assets->load("/index.html");
  ASSERT_TRUE(fallback && main);
  // An unknown path is answered with the main page, byte for byte.
  EXPECT_EQ(fallback->bytes, main->bytes);
  // The base policy must come through unchanged before script-src is added. A nonce would have
  // altered its style-src part, so this also shows that the main page gets none.
  EXPECT_TRUE(main->content_security_policy->starts_with(context.content_security_policy + "; script-src 'self' "));

  auto icon = shell.assets->load("/app-icon.png");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->mime_type, "image/png");
  EXPECT_FALSE(icon->content_security_policy.has_value());
}

TEST(PlatformContext, MainWindowAndRules) {
  const ApplicationContext context = build_application_context().value();
  const platform::AppContext shell = platform_context(context);
  EXPECT_EQ(shell.version, "0.2.14");
  // Only the main window is in the list handed to the shell; the About window's record is
  // converted separately at the end of this test.
  ASSERT_EQ(shell.windows.size(), 1u);
  EXPECT_EQ(shell.windows[0].label, "main");
  EXPECT_EQ(shell.windows[0].page, "index.html");
  // The window record and the updater settings reach the shell whole.
  EXPECT_TRUE(shell.windows[0].overlay_title_bar);
  EXPECT_EQ(shell.updater.endpoint, context.updater.endpoint);
  EXPECT_EQ(shell.updater.public_key, context.updater.public_key);
  // The rules are reached through a pointer, which is checked before the calls below use it.
  ASSERT_TRUE(shell.access);
  EXPECT_TRUE(shell.access->allows_command("main", "get_app_version"));
  EXPECT_TRUE(shell.access->allows_operation("main", "window", "set_size"));
  EXPECT_TRUE(shell.access->allows_command("dictation-indicator", "dictation_card_close_rect"));
  EXPECT_FALSE(shell.access->allows_command("dictation-indicator", "get_app_version"));
  EXPECT_TRUE(shell.access->allows_operation("dictation-indicator", "event", "listen"));
  EXPECT_FALSE(shell.access->allows_operation("dictation-indicator", "window", "set_size"));
  EXPECT_FALSE(shell.access->allows_command("about", "get_app_version"));
  EXPECT_FALSE(shell.access->allows_command("elsewhere", "get_app_version"));

  // The assignment shows that the About window's record can be passed on as the shell's own window
  // type with page, size and colour intact.
  const platform::WindowSpec about = context.about_window;
  EXPECT_EQ(about.page, "about.html?v=0.2.14");
  EXPECT_EQ(about.inner_size.width, 400);
  EXPECT_EQ(about.background[2], 0xF5);
}

} // namespace
} // namespace corvella::app_context
