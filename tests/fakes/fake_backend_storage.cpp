// The fake backend's storage: objects served at their signed addresses.

#include "fakes/fake_backend.hpp"

namespace corvella::testing {
namespace {

constexpr const char* kSignPrefix = "/storage/v1/object/sign/";
// One token serves for every object, so the path alone decides which one is returned.
constexpr const char* kGrant = "signed-grant";

} // namespace

void FakeBackend::put_object(const std::string& path, std::string bytes, std::string content_type) {
  std::lock_guard lock(mutex_);
  objects_[path] = StoredObject{std::move(bytes), std::move(content_type)};
}

std::string FakeBackend::signed_object_url(const std::string& path) const {
  return server_.url(kSignPrefix + path + "?token=" + kGrant);
}

std::vector<RecordedRequest> FakeBackend::storage_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.path.starts_with("/storage/")) out.push_back(std::move(request));
  }
  return out;
}

void FakeBackend::handle_storage(const httplib::Request& request, httplib::Response& response) {
  // A missing parameter reads as an empty string and is refused too. This runs before the lookup,
  // so an unknown object without the token gets 400, not 404.
  if (request.get_param_value("token") != kGrant) {
    response.status = 400;
    response.set_content(Json{{"error", "InvalidJWT"}, {"message", "no grant"}}.dump(), "application/json");
    return;
  }
  // The prefix is cut by length without being compared, so the route must pass only paths that
  // begin with it. "/storage/v1/object/sign/media/a.mp3" leaves "media/a.mp3", the key given to
  // put_object.
  const std::string path = request.path.substr(std::string(kSignPrefix).size());
  std::lock_guard lock(mutex_);
  const auto object = objects_.find(path);
  if (object == objects_.end()) {
    response.status = 404;
    response.set_content(Json{{"error", "not_found"}, {"message", "Object not found"}}.dump(), "application/json");
    return;
  }
  // httplib cuts the asked range out of the whole content and names it in Content-Range.
  response.status = request.ranges.empty() ? 200 : 206;
  // The bytes are copied into the response while the lock is held, so a put_object at the same
  // moment cannot change them midway.
  response.set_content(object->second.bytes, object->second.content_type);
}

} // namespace corvella::testing
