#pragma once

// What the proxies of the web platform (documents, images, recordings) need to send a request: the
// person's access token, the web platform and backend project URLs, the backend's public key. The
// program's access reads the token store and the run environment; tests give their own, pointed at
// fake servers.

#include <functional>
#include <string>

#include "errors/app_error.hpp"

namespace corvella::web_api {

struct WebAccess {
  // The bearer token to send now (renewed first when close to expiry); its error is passed on unchanged.
  std::function<AppResult<std::string>()> access_token;
  // The web platform base URL without trailing "/".
  std::string web_base;
  // The backend project URL as the environment holds it.
  std::string supabase_url;
  std::string anon_key;
  // A PEM file of the only authorities to trust for https; empty: the system's trust store.
  std::string ca_file;
};

// get_valid_access_token and the run environment (which must be set).
WebAccess program_web_access();

} // namespace corvella::web_api
