/*
 * Admits a fixed set of image calls and forwards them to the web platform. A request passes
 * through route, checked_body and images_url in that order, and the first failure ends it before
 * anything is forwarded. The outgoing path is rebuilt from the admitted route and its canonical
 * id, so the caller's own path text does not reach the URL. The storage settings are prepared
 * separately and take no part in forwarding.
 */
#include "images/images.hpp"

#include <fmt/format.h>

#include "util/random.hpp"

namespace corvella::images {

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);

AppError not_an_image_request(std::string_view method, std::string_view path) {
  return AppError::validation(fmt::format("not an image request: {} {}", method, path));
}

// No leading "/", so the result resolves relative to the base's directory: a base path "/app/"
// gives "/app/api/images", while "/app" gives "/api/images".
std::string reference(const ImagesRoute& route) {
  switch (route.kind) {
    case ImagesRoute::Kind::Prepare:
      return "api/images";
    case ImagesRoute::Kind::Uploaded:
      return fmt::format("api/images/{}/uploaded", route.id);
    case ImagesRoute::Kind::Get:
      return fmt::format("api/images/{}", route.id);
    case ImagesRoute::Kind::GetCard:
      return fmt::format("api/images/{}?{}", route.id, "size=card");
  }
  return {};
}

} // namespace

std::string_view ImagesRoute::label() const {
  switch (kind) {
    case Kind::Prepare:
      return "prepare";
    case Kind::Uploaded:
      return "uploaded";
    case Kind::Get:
      return "get";
    case Kind::GetCard:
      return "get card";
  }
  return "";
}

AppResult<std::string> uuid(std::string_view text) {
  auto canonical = canonical_uuid(text);
  if (!canonical) return fail(AppError::validation("image id is not a UUID"));
  return std::move(*canonical);
}

AppResult<ImagesRoute> route(std::string_view method, std::string_view path) {
  const auto parts = web_api::split_request_path(path);
  const auto& s = parts.segments;
  // Replaces uuid's own message, so a bad id is reported like any other call that is not admitted,
  // with the method and path as given.
  const auto id_route = [&](ImagesRoute::Kind kind, std::string_view id) -> AppResult<ImagesRoute> {
    auto canonical = uuid(id);
    if (!canonical) return fail(not_an_image_request(method, path));
    return ImagesRoute{kind, std::move(canonical).value()};
  };
  // The empty test must come first, as it guards s[0].
  if (s.empty() || s[0] != "images") return fail(not_an_image_request(method, path));
  // Method and query are compared exactly: "images/{id}?size=card" has two segments and becomes
  // GetCard, while "get" in lower case or "size=card&x=1" falls through to the refusal at the end.
  if (method == "GET" && s.size() == 2) {
    if (!parts.query) return id_route(ImagesRoute::Kind::Get, s[1]);
    if (*parts.query == "size=card") return id_route(ImagesRoute::Kind::GetCard, s[1]);
  } else if (method == "POST" && !parts.query) {
    if (s.size() == 1) return ImagesRoute{ImagesRoute::Kind::Prepare, {}};
    if (s.size() == 3 && s[2] == "uploaded") return id_route(ImagesRoute::Kind::Uploaded, s[1]);
  }
  return fail(not_an_image_request(method, path));
}

AppResult<std::optional<Json>> checked_body(const ImagesRoute& route, const std::optional<std::string>& body) {
  if (route.kind == ImagesRoute::Kind::Prepare) {
    static constexpr web_api::BodyRule rule{"an image reservation needs a body", "image request body is too large",
                                            "image request body is not a JSON object"};
    return std::optional<Json>(TRY(web_api::checked_object_body(body, rule)));
  }
  // Tests for presence, not content, so even an empty string is refused as a body.
  if (body) return fail(AppError::validation("this image request takes no body"));
  return std::optional<Json>();
}

AppResult<std::string> images_url(std::string_view base, const ImagesRoute& route) {
  return web_api::resolved_url(base, reference(route), "image");
}

// Passes on the route's label instead of its path, which keeps the image id out of the log line's
// input.
std::string request_log_line(std::string_view method, const ImagesRoute& route, std::optional<std::uint16_t> status,
                             std::chrono::nanoseconds elapsed) {
  return web_api::gate_log_line("[IMAGES]", method, route.label(), status, elapsed);
}

AppResult<web_api::WebAnswer> images_request(const web_api::WebAccess& access, std::string_view method,
                                             std::string_view path, const std::optional<std::string>& body) {
  // Comes first so that complaints about the body arise only for admitted calls; it also limits
  // `method` to "GET" or "POST" before it is forwarded.
  const ImagesRoute admitted = TRY(route(method, path));
  auto checked = TRY(checked_body(admitted, body));
  auto url = TRY(images_url(access.web_base, admitted));
  const web_api::Forwarded call{std::string(method), std::move(url), std::move(checked), "image", kTimeout};
  return web_api::forward(
      access, call, [&](std::string_view m, std::optional<std::uint16_t> status, std::chrono::nanoseconds elapsed) {
        return request_log_line(m, admitted, status, elapsed);
      });
}

// Takes off every trailing slash, so "host.example//" becomes "host.example"; an empty text ends
// the loop at once.
ImagesStorage images_storage(std::string_view supabase_url, std::string_view anon_key) {
  while (supabase_url.ends_with('/')) supabase_url.remove_suffix(1);
  return ImagesStorage{std::string(supabase_url), std::string(anon_key)};
}

} // namespace corvella::images
