// The application context: windows, the policy, the updater settings and the per-window access rules.

#include <gtest/gtest.h>

#include "app_context/application_context.hpp"
#include "corvella/app_context_settings.hpp"
#include "corvella/build_settings.hpp"
#include "util/encoding.hpp"

namespace corvella::app_context {
namespace {

// Checks the application context against literal expected values: identity and windows, the
// content security policy, the updater settings, the access rules and the URL schemes the opener
// accepts. Most tests read one shared context, built on first use, kept in a function-local static
// and handed out by const reference, so its values are the same whichever test runs first. Tests
// that vary an input go round it: the policy test passes its own hosts, the storage test passes a
// storage base, and the start-up test assembles a second context and compares its policy with the
// shared one.
const ApplicationContext& context() {
  static const ApplicationContext c = build_application_context().value();
  return c;
}

TEST(ApplicationContext, IdentityAndWindows) {
  const auto& c = context();
  EXPECT_EQ(c.product_name, "corvella");
  EXPECT_EQ(c.version, "0.2.14");
  EXPECT_EQ(c.semantic_version.major, 0);
  EXPECT_EQ(c.semantic_version.minor, 2);
  EXPECT_EQ(c.semantic_version.patch, 14);
  EXPECT_EQ(c.package_description, "Vireon Import App - Import Terminarten, Ressourcen, and ToDos");

  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.page, "index.html");
  EXPECT_EQ(c.main_window.title, "corvella");
  EXPECT_EQ(c.main_window.inner_size.width, 450);
  EXPECT_EQ(c.main_window.inner_size.height, 580);
  // The limit is optional, so its presence is asserted before the two lines below dereference it.
  ASSERT_TRUE(c.main_window.min_inner_size);
  EXPECT_EQ(c.main_window.min_inner_size->width, 400);
  EXPECT_EQ(c.main_window.min_inner_size->height, 500);
  EXPECT_FALSE(c.main_window.max_inner_size);
  EXPECT_TRUE(c.main_window.centered);
  EXPECT_TRUE(c.main_window.file_drop);

  EXPECT_EQ(c.about_window.label, "about");
  // The version is repeated in the page's query, so a version change has to reach this text as
  // well as the version checked above.
  EXPECT_EQ(c.about_window.page, "about.html?v=0.2.14");
  EXPECT_EQ(c.about_window.title, "About corvella");
  EXPECT_EQ(c.about_window.inner_size.width, 400);
  EXPECT_EQ(c.about_window.inner_size.height, 480);
  // The first three bytes are red, green and blue; the window test looks for the same three values
  // in a pixel of the painted About page.
  EXPECT_EQ(c.about_window.background[0], 0xFF);
  EXPECT_EQ(c.about_window.background[1], 0xFB);
  EXPECT_EQ(c.about_window.background[2], 0xF5);
  EXPECT_EQ(c.about_window.background[3], 0xFF);

  EXPECT_EQ(c.indicator_window.label, "dictation-indicator");
  EXPECT_EQ(c.indicator_window.page, "indicator.html");
  EXPECT_EQ(c.indicator_window.inner_size.width, 360);
  EXPECT_EQ(c.indicator_window.inner_size.height, 118);
  EXPECT_FALSE(c.indicator_window.decorations);
  EXPECT_FALSE(c.indicator_window.resizable);
  EXPECT_TRUE(c.indicator_window.transparent);
  EXPECT_TRUE(c.indicator_window.always_on_top);
  EXPECT_FALSE(c.indicator_window.focus);
  EXPECT_TRUE(c.indicator_window.ignore_cursor);
}

TEST(ApplicationContext, PolicyHasItsDirectivesInOrder) {
  const PolicyHosts hosts{"https://web.example", "https://api.example", "backend.example", "https://storage.example"};
  // The whole text is compared, so the order of directives, the order of sources and the spacing
  // all count. The web and storage origins appear under both media-src and connect-src, the API
  // origin under connect-src alone.
  EXPECT_EQ(build_content_security_policy(hosts),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "media-src 'self' https://web.example https://storage.example; connect-src 'self' ipc://localhost "
            "corvella-app://localhost "
            "https://api.example https://*.backend.example https://web.example https://storage.example; "
            "form-action 'none'; object-src 'none'; base-uri 'none'");
  // The base policy leaves script-src out because the asset server appends one for each page with
  // that page's hashes. Browsers ignore a repeated directive, so one in the base would cancel the
  // appended one.
  EXPECT_EQ(context().content_security_policy.find("script-src"), std::string::npos);
}

// Signed addresses of the storage live on the storage base of the run: the pages may load media from
// its origin and send to and read from it (never its path, never any other host of the backend
// domain), and a run whose storage is elsewhere (a fake one on loopback) changes nothing else.
TEST(ApplicationContext, PolicyAdmitsTheStorageOriginForMediaAndConnections) {
  const std::string web = build::kProductionWebUrl;
  const std::string built_in = context().content_security_policy;
  // The leading space makes a match start at a source of its own in the list, and the replacement
  // below puts the same space back.
  const std::string production = " https://db.corvella.app";
  // The closing semicolon in the searched text shows that the storage origin is the last source of
  // media-src.
  EXPECT_NE(built_in.find("media-src 'self' " + web + production + ";"), std::string::npos) << built_in;
  // Directly before form-action comes connect-src, so this finds the same pair at the end of that
  // directive.
  EXPECT_NE(built_in.find(web + production + "; form-action"), std::string::npos) << built_in;
  // Each base is reduced to scheme, host and port: the port 43121 stays, a trailing slash goes,
  // and so does the path /storage/v1.
  const struct {
    std::string_view storage_base;
    std::string_view origin;
  } cases[] = {
      {"https://db.corvella.app", "https://db.corvella.app"},
      {"http://127.0.0.1:43121", "http://127.0.0.1:43121"},
      {"http://127.0.0.1:43121/", "http://127.0.0.1:43121"},
      {"https://ref.supabase.co/storage/v1", "https://ref.supabase.co"},
  };
  for (const auto& c : cases) {
    std::string expected = built_in;
    // The search resumes one character past the last match. In the first case the replacement
    // equals the searched text, so searching again from the same position would find it forever.
    for (auto at = expected.find(production); at != std::string::npos; at = expected.find(production, at + 1)) {
      expected.replace(at, production.size(), " " + std::string(c.origin));
    }
    // Comparing whole policies shows that the storage base changes its own origin in both
    // directives and nothing else.
    EXPECT_EQ(build_application_context(c.storage_base).value().content_security_policy, expected) << c.storage_base;
  }
}

TEST(ApplicationContext, UpdaterSettings) {
  const auto& c = context();
  EXPECT_EQ(c.updater.endpoint,
            std::string(build::kProductionWebUrl) + "/storage/v1/object/public/releases/latest.json");
  // The endpoint is held twice, as a typed field and in the plugin settings, and both must name
  // the same address.
  EXPECT_EQ(c.plugins["updater"]["endpoints"][0], c.updater.endpoint);
  EXPECT_EQ(c.plugins["updater"]["windows"]["installMode"], "passive");
  EXPECT_EQ(c.plugins["deep-link"]["desktop"]["schemes"][0], "corvella");
  EXPECT_EQ(c.plugins["shell"]["open"], true);
  // One line of base64 whose decoded text is the two-line minisign public key.
  EXPECT_EQ(c.updater.public_key.size(), 152u);
  // 152 base64 characters are 38 groups of four, which decode to at most 114 bytes.
  auto text = base64_decode(c.updater.public_key);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("untrusted comment: minisign public key "));
  // Two line feeds for two lines means that the key line ends with one too.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
}

TEST(ApplicationContext, AccessRulesPerWindow) {
  const auto& c = context();
  // Grants go by single operation, not by facility: the main window may call set_size but not
  // set_position, and read_file but not write_file. A window label without grants is refused like
  // any other missing right.
  const struct {
    std::string_view window;
    std::string_view facility;
    std::string_view operation;
    bool allowed;
  } operations[] = {
      {"main", "window", "start_dragging", true},
      {"main", "window", "set_size", true},
      {"main", "window", "set_position", false},
      {"main", "window", "set_title", false},
      {"main", "event", "listen", true},
      {"main", "fs", "read_file", true},
      {"main", "fs", "write_file", false},
      {"main", "log", "log", false},
      {"dictation-indicator", "event", "listen", true},
      {"dictation-indicator", "event", "unlisten", true},
      {"dictation-indicator", "event", "emit", false},
      {"dictation-indicator", "window", "set_size", false},
      {"dictation-indicator", "fs", "read_file", false},
      {"about", "event", "listen", false},
      {"about", "window", "start_dragging", false},
      {"unknown-window", "event", "listen", false},
  };
  for (const auto& o : operations) {
    EXPECT_EQ(c.access.allows_operation(o.window, o.facility, o.operation), o.allowed)
        << o.window << " " << o.facility << ":" << o.operation;
  }
  // Commands are kept apart by window in the same way: the indicator may ask for its own close
  // rectangle but not for the version, which the main window may read.
  const struct {
    std::string_view window;
    std::string_view command;
    bool allowed;
  } commands[] = {
      {"main", "get_app_version", true},
      {"main", "confirm_app_exit", true},
      {"dictation-indicator", "dictation_card_close_rect", true},
      {"dictation-indicator", "get_app_version", false},
      {"dictation-indicator", "confirm_app_exit", false},
      {"about", "get_app_version", false},
      {"unknown-window", "get_app_version", false},
  };
  for (const auto& k : commands) {
    EXPECT_EQ(c.access.allows_command(k.window, k.command), k.allowed) << k.window << " " << k.command;
  }
  // The main window's grant list is the full one: 112 operations.
  EXPECT_EQ(c.access.grants().at("main").operations.size(), 112u);
}

TEST(ApplicationContext, OpenerScopeAdmitsOnlyItsSchemes) {
  const auto& c = context();
  for (std::string_view url : {"https://example.com/x", "http://example.com", "mailto:a@b.c", "tel:+4912345"}) {
    EXPECT_TRUE(c.opener_allows(url)) << url;
  }
  for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "corvella://auth/callback", "ftp://x",
                               "https:", "HTTPS://upper.example"}) {
    EXPECT_FALSE(c.opener_allows(url)) << url;
  }
}

TEST(ApplicationContext, AssembledOnItsOwnThreadLikeStartUp) {
  auto assembled = assemble_application_context();
  // The error text is printed on failure, and the test stops here because the lines below
  // dereference the result.
  ASSERT_TRUE(assembled.has_value()) << assembled.error().message;
  EXPECT_EQ(assembled->content_security_policy, context().content_security_policy);
  EXPECT_EQ(assembled->access.grants().size(), 3u);
}

TEST(ApplicationContext, SemanticVersionParsing) {
  EXPECT_TRUE(parse_semantic_version("0.2.14").has_value());
  EXPECT_TRUE(parse_semantic_version("10.0.1").has_value());
  // Each text breaks the form in its own way: empty, two parts, four parts, a leading zero in
  // "02", letters, an empty middle part and a minus sign. A lone zero is fine, as "10.0.1" above
  // shows.
  for (std::string_view bad : {"", "0.2", "0.2.14.1", "0.02.1", "a.b.c", "1..2", "1.2.-3"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

} // namespace
} // namespace corvella::app_context
