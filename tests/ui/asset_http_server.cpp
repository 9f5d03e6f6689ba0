// corvella_ui_asset_server: serves the embedded asset table on 127.0.0.1 exactly as the desktop shell
// serves it (fallbacks, content types, each page's policy with its script hashes and nonce), so the
// browser suite can drive the real pages under the real policy. Prints "listening <port>" once ready
// and runs until its standard input closes.

#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app_context/application_context.hpp"
#include "app_context/asset_server.hpp"
#include "app_context/asset_table.hpp"

int main() {
  using namespace corvella::app_context;
  auto context = build_application_context();
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().message.c_str());
    return 1;
  }
  const std::string policy = context->content_security_policy;
  httplib::Server server;
  server.Get(".*", [&policy](const httplib::Request& request, httplib::Response& response) {
    auto served = serve_asset(embedded_asset_table(), policy, request.path);
    if (!served) {
      response.status = 500;
      response.set_content(served.error().message, "text/plain");
      return;
    }
    if (served->content_security_policy) {
      response.set_header("Content-Security-Policy", *served->content_security_policy);
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(served->bytes, served->mime_type);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind a port on 127.0.0.1\n");
    return 1;
  }
  std::thread loop([&server] { server.listen_after_bind(); });
  std::cout << "listening " << port << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  loop.join();
  return 0;
}
