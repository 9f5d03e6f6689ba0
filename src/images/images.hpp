#pragma once

// The gate to the web platform's image API under "api/images": the front end names a call by method and
// relative path, and exactly four calls pass (reserve an image, mark it uploaded, read its record, read
// its card record), each with the person's bearer token. Image bytes never pass here: the front end
// moves them itself with the storage address and public key of images_storage.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "web_api/forward.hpp"

namespace corvella::images {

// An admitted call; the id is a UUID in canonical form.
struct ImagesRoute {
  enum class Kind { Prepare, Uploaded, Get, GetCard };
  Kind kind = Kind::Prepare;
  std::string id; // empty for Prepare

  // "prepare", "uploaded", "get", "get card".
  std::string_view label() const;
  bool operator==(const ImagesRoute&) const = default;
};

// The call the method and path name, or Validation "not an image request: {method} {path}".
AppResult<ImagesRoute> route(std::string_view method, std::string_view path);
// The canonical UUID, or Validation "image id is not a UUID".
AppResult<std::string> uuid(std::string_view text);
// Prepare needs a JSON object body of at most 4096 bytes; the others take none.
AppResult<std::optional<Json>> checked_body(const ImagesRoute& route, const std::optional<std::string>& body);
// The route's path resolved against the web platform base URL (a path in the base loses its last
// segment). Internal "web platform URL is invalid" / "image URL could not be built".
AppResult<std::string> images_url(std::string_view base, const ImagesRoute& route);
// "[IMAGES] {method} {label} -> {status or "no answer"} in {ms} ms".
std::string request_log_line(std::string_view method, const ImagesRoute& route, std::optional<std::uint16_t> status,
                             std::chrono::nanoseconds elapsed);

// The whole command: route, body, URL, then one forwarded call (30 seconds at most).
AppResult<web_api::WebAnswer> images_request(const web_api::WebAccess& access, std::string_view method,
                                             std::string_view path, const std::optional<std::string>& body);

// The storage address and public key the front end moves image bytes with.
struct ImagesStorage {
  std::string supabase_url; // without trailing "/"
  std::string anon_key;

  static constexpr auto json_fields() {
    using R = ImagesStorage;
    return record::describe<R>("ImagesStorage", Wording::Named, record::required("supabaseUrl", &R::supabase_url),
                               record::required("anonKey", &R::anon_key));
  }
  OrderedJson to_json() const { return record::write(*this); }
};
ImagesStorage images_storage(std::string_view supabase_url, std::string_view anon_key);

} // namespace corvella::images
