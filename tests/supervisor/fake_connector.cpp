// A stand-in for the connector program in the supervisor's tests: an MCP server on its standard input
// and output that echoes every call, and can be told to misbehave.
//
// Told through its environment (inherited from the test):
//   FAKE_CONNECTOR_HANDSHAKE  "garbage": answers initialize with a line that is not JSON;
//                             "exit": exits (status 3) on initialize; "silent": never answers it.
//   FAKE_CONNECTOR_TOOLS      the tools it lists, comma-separated (default "vireon_query,vireon_test_connection");
//                             a name beginning "undescribed_" is listed without a description.
//   FAKE_CONNECTOR_LIST       "hang-after-first": answers only the first tools/list.
//   FAKE_CONNECTOR_ANSWERS    a JSON object from tool name to the text it answers that tool with; the
//                             text "!crash" makes that call exit like fake_crash.
// Calls, whatever it lists:
//   fake_hang      never answered          fake_crash     exits (status 7)
//   fake_wrong_id  answered under another id   fake_garbage   answered with a line that is not JSON
//   fake_result    answered with the "result" argument as the tool result
//   fake_slow      answered after "ms" milliseconds
//   fake_huge      answered with one text item of "bytes" letters (the answer's id first, as in every
//                  answer of this program); answers to later calls follow it whole
//   fake_grandchild  starts a process of its own that holds this program's output open and sleeps;
//                  answered with {"grandchild": its pid}
//   anything else  answered with one text item: {"tool", "arguments", "pid", "in_flight", "env"}, where
//                  "in_flight" counts the calls running here when this one began and "env" holds the
//                  VIREON_* variables it was started with.
// Every call runs on a thread of its own, so calls that arrive together overlap here. It ends when its
// input ends.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp/framing.hpp"
#include "mcp/protocol.hpp"

extern char** environ;

namespace {

using corvella::Json;
using namespace corvella::mcp;

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> listed_tools() {
  std::string names = setting("FAKE_CONNECTOR_TOOLS");
  if (names.empty()) names = "vireon_query,vireon_test_connection";
  std::vector<std::string> out;
  std::stringstream in(names);
  for (std::string name; std::getline(in, name, ',');) {
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

Json tools_answer() {
  Json tools = Json::array();
  for (const auto& name : listed_tools()) {
    Json tool{{"name", name}, {"inputSchema", Json{{"type", "object"}}}};
    if (!name.starts_with("undescribed_")) tool["description"] = "Fake " + name + ".";
    tools.push_back(std::move(tool));
  }
  return Json{{"tools", std::move(tools)}};
}

Json vireon_environment() {
  Json out = Json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string::npos && text.starts_with("VIREON_")) out[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return out;
}

Json text_result(const std::string& text) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", false}};
}

std::atomic<int> in_flight{0};

// Ends the call before its answer goes out: the supervisor sends its next call as soon as it has read
// this answer, and that call must not find this one still counted as running.
void answer(MessageWriter& out, const Json& response) {
  --in_flight;
  (void)out.write(response);
}

void answer_call(MessageWriter& out, Json id, std::string tool, Json arguments) {
  const int running = ++in_flight;
  if (tool == "fake_hang") return; // counted as running for good
  if (tool == "fake_crash") ::_exit(7);
  if (auto answers = corvella::parse_json(setting("FAKE_CONNECTOR_ANSWERS"));
      answers && answers->is_object() && answers->contains(tool) && (*answers)[tool].is_string()) {
    const std::string text = (*answers)[tool].get<std::string>();
    if (text == "!crash") ::_exit(7);
    answer(out, make_result_response(id, text_result(text)));
    return;
  }
  if (tool == "fake_garbage") {
    --in_flight;
    (void)out.write_text("garbage from the fake connector");
  } else if (tool == "fake_wrong_id") {
    answer(out, make_result_response(id.get<std::int64_t>() + 1000, text_result("{}")));
  } else if (tool == "fake_huge") {
    // Built as text, not through the JSON writer: the letters are the whole answer's size.
    --in_flight;
    std::string text = make_result_response(id, text_result("")).dump();
    const auto letters_at = text.find(R"("text":"")") + 8;
    text.insert(letters_at, static_cast<std::size_t>(arguments.value("bytes", std::int64_t{0})), 'x');
    (void)out.write_text(std::move(text));
  } else if (tool == "fake_grandchild") {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) ::pause();
    }
    answer(out, make_result_response(id, text_result(Json{{"grandchild", child}}.dump())));
  } else if (tool == "fake_result") {
    answer(out, make_result_response(id, arguments.value("result", Json::object())));
  } else {
    if (tool == "fake_slow") std::this_thread::sleep_for(std::chrono::milliseconds(arguments.value("ms", 0)));
    Json echo{{"tool", tool},
              {"arguments", arguments},
              {"pid", ::getpid()},
              {"in_flight", running},
              {"env", vireon_environment()}};
    answer(out, make_result_response(id, text_result(echo.dump())));
  }
}

} // namespace

int main() {
  const std::string handshake = setting("FAKE_CONNECTOR_HANDSHAKE");
  const bool hang_after_first_list = setting("FAKE_CONNECTOR_LIST") == "hang-after-first";
  int lists = 0;
  MessageWriter out(STDOUT_FILENO);
  LineReader in(STDIN_FILENO, kMaxMessageBytes);
  for (;;) {
    auto next = in.next();
    if (next.event == LineReader::Event::End || next.event == LineReader::Event::Error) break;
    if (next.event != LineReader::Event::Line) continue;
    auto message = corvella::parse_json(next.text);
    if (!message || !message->is_object() || !message->contains("method")) continue;
    const std::string method = (*message)["method"].get<std::string>();
    if (!message->contains("id")) continue; // notifications
    const Json id = (*message)["id"];
    if (method == "initialize") {
      if (handshake == "exit") ::_exit(3);
      if (handshake == "silent") continue;
      if (handshake == "garbage") {
        (void)out.write_text("this is not an MCP message");
        continue;
      }
      const std::string version = (*message)["params"].value("protocolVersion", std::string(kLatestProtocolVersion));
      (void)out.write(
          make_result_response(id, Json{{"protocolVersion", version},
                                        {"capabilities", Json{{"tools", Json::object()}}},
                                        {"serverInfo", Json{{"name", "fake-connector"}, {"version", "0"}}}}));
    } else if (method == "tools/list") {
      if (hang_after_first_list && lists++ > 0) continue;
      (void)out.write(make_result_response(id, tools_answer()));
    } else if (method == "tools/call") {
      const Json params = (*message)["params"];
      std::thread(answer_call, std::ref(out), id, params.value("name", std::string()),
                  params.value("arguments", Json::object()))
          .detach();
    } else {
      (void)out.write(make_error_response(id, kMethodNotFound, "Method not found"));
    }
  }
  // Calls still running (a hung one) do not keep the process.
  ::_exit(0);
}
