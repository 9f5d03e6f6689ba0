// Feeds arbitrary bytes to the MCP server as lines on its standard input, after a handshake or
// without one, and serves them with a small router. Any crash, sanitizer report or stack overflow
// fails; so does an output line that is not one JSON-RPC answer (valid JSON, "jsonrpc" "2.0", an id,
// exactly one of result and error) or more answers than requests.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "mcp/server.hpp"

namespace {

using namespace corvella;
using namespace corvella::mcp;

ToolRouter make_router() {
  ToolRouter router;
  const auto echo = [](const Json& arguments, const CallContext&) -> ToolOutcome {
    return ToolCallResult::from_record(arguments);
  };
  const auto field = [](const Json& arguments, const CallContext&) -> ToolOutcome {
    auto sql = arguments.find("sql");
    if (sql == arguments.end() || !sql->is_string()) {
      return fail(ToolCallError::invalid_arguments("missing field `sql`"));
    }
    return ToolCallResult::tool_error("refused: " + sql->get<std::string>());
  };
  (void)router.add(ToolEntry{"echo", "Answers its arguments.", Json{{"type", "object"}}, std::nullopt}, echo);
  (void)router.add(ToolEntry{"query", "Reads one field.", Json{{"type", "object"}}, std::nullopt}, field);
  return router;
}

std::string read_all(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) __builtin_trap();
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void check_answer(std::string_view line) {
  auto answer = parse_json(line);
  if (!answer || !answer->is_object()) __builtin_trap();
  if (answer->value("jsonrpc", "") != "2.0" || !answer->contains("id")) __builtin_trap();
  if (answer->contains("result") == answer->contains("error")) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses whether the session is initialised before the input comes.
  const bool handshake = (data[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  const int in = ::memfd_create("mcp-in", 0);
  const int out = ::memfd_create("mcp-out", 0);
  if (in < 0 || out < 0) __builtin_trap();
  if (handshake) {
    write_all(in, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                  "\n"
                  R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                  "\n");
  }
  write_all(in, input);
  ::lseek(in, 0, SEEK_SET);

  ServerOptions options{.identity = {"fuzz", "0"}};
  options.worker_threads = 2;
  options.max_message_bytes = 1024 * 1024;
  Server server(options, make_router());
  (void)server.serve(in, out);

  const std::string output = read_all(out);
  ::close(in);
  ::close(out);
  std::size_t answers = 0;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = output.find('\n', start);
    if (end == std::string::npos) __builtin_trap(); // every answer ends its line
    check_answer(std::string_view(output).substr(start, end - start));
    ++answers;
    start = end + 1;
  }
  // At most one answer per line read, the handshake's included.
  std::size_t lines = 1 + static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
  if (handshake) lines += 2;
  if (answers > lines) __builtin_trap();
  return 0;
}
