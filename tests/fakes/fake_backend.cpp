/*
 * Imitates a PostgREST data API with sign-in endpoints, backed by tables in memory. Tests set up
 * rows, users, procedures and rules; a request first passes scripted(), which plays a queued
 * answer if one waits for that method and path, and otherwise reaches its route's handler. The
 * table, procedure and sign-in handlers check the API key first, and a bearer token is good
 * exactly as long as it is in access_tokens_, which the issuing, accepting and revoking methods
 * maintain. mutex_ guards this shared state, and session tokens are issued after a handler has
 * left its own locked block.
 */
#include "fakes/fake_backend.hpp"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

#include "util/encoding.hpp"
#include "util/time.hpp"

namespace corvella::testing {

namespace {

void answer_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// Uses the four members of a PostgREST error body, so a client can read code and message as it
// would from the real service.
void answer_error(httplib::Response& response, int status, const std::string& code, const std::string& message) {
  answer_json(response, status, Json{{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", message}});
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// The items of a PostgREST list "(a,"b,c",d)": double-quoted items may hold ',' ')' and escaped '"' '\'.
std::optional<std::vector<std::string>> parse_list(std::string_view text) {
  // Text without the outer parentheses is malformed and gives nullopt, which is different from an
  // empty list.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::vector<std::string> items;
  // "()" holds no items; without this return the loop would add one empty string.
  if (text.empty()) return items;
  size_t i = 0;
  while (true) {
    std::string item;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        // A backslash makes the next character literal, so an escaped quote joins the item and
        // does not end it.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        item += text[i++];
      }
      if (i >= text.size()) return std::nullopt;
      ++i; // closing quote
    } else {
      while (i < text.size() && text[i] != ',') item += text[i++];
    }
    items.push_back(std::move(item));
    if (i >= text.size()) break;
    // After a closing quote only a comma or the end may follow, so ("a"b) is refused.
    if (text[i] != ',') return std::nullopt;
    // A comma at the end still opens an item: (a,) gives "a" and an empty string.
    ++i;
  }
  return items;
}

// Case-insensitive match with '*' or '%' as "any run of characters".
bool like(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*' || pattern.front() == '%') {
    // Lets the wildcard take every length from nothing to the whole text, hence the <=. For "abc"
    // against "*c", skipping two characters leaves "c" against "c", which matches.
    for (size_t skip = 0; skip <= text.size(); ++skip)
      if (like(text.substr(skip), pattern.substr(1))) return true;
    return false;
  }
  if (text.empty()) return false;
  if (std::tolower(static_cast<unsigned char>(text.front())) !=
      std::tolower(static_cast<unsigned char>(pattern.front())))
    return false;
  return like(text.substr(1), pattern.substr(1));
}

// Filter operands arrive as text, so a row's value is compared in text form: the number 5 becomes
// "5", and a string is used without the quotes dump() would add.
std::string as_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Whether a row passes one filter "op.operand"; nullopt for an operator the fake does not know.
std::optional<bool> passes(const Json& row, const std::string& column, const std::string& filter) {
  // Splits at the first dot only, so the operand may hold dots itself: "eq.a.b" compares with
  // "a.b".
  const auto dot = filter.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string op = filter.substr(0, dot);
  const std::string operand = filter.substr(dot + 1);
  // A column the row does not have is treated as null, so "is.null" matches it.
  const Json value = row.contains(column) ? row.at(column) : Json();
  if (op == "eq") return !value.is_null() && as_text(value) == operand;
  if (op == "neq") return value.is_null() || as_text(value) != operand;
  if (op == "ilike" || op == "like") return value.is_string() && like(value.get<std::string>(), operand);
  if (op == "is") return operand == "null" ? value.is_null() : (!value.is_null() && as_text(value) == operand);
  if (op == "in") {
    auto items = parse_list(operand);
    // A malformed list is reported like an unknown operator, which handle_table answers with 400,
    // and is not taken for a row that fails to match.
    if (!items) return std::nullopt;
    return !value.is_null() && std::ranges::find(*items, as_text(value)) != items->end();
  }
  return std::nullopt;
}

// handle_table reads any query parameter not named here as a column filter, so a new parameter
// that is no filter has to be added.
const std::set<std::string> kReservedParameters = {"select", "order", "limit", "offset", "columns", "on_conflict"};

// Splits at commas outside parentheses: "id,owner(id,name)" gives the two pieces "id" and
// "owner(id,name)". Columns the row lacks are left out of the result without an error.
Json project(const Json& row, const std::string& select) {
  if (select.empty() || trim(select) == "*") return row;
  Json out = Json::object();
  size_t start = 0;
  int depth = 0;
  // Runs one step past the end so that the last column, which no comma follows, is handled by the
  // same branch.
  for (size_t i = 0; i <= select.size(); ++i) {
    if (i < select.size() && select[i] == '(') ++depth;
    if (i < select.size() && select[i] == ')') --depth;
    if (i == select.size() || (select[i] == ',' && depth == 0)) {
      const std::string column = trim(select.substr(start, i - start));
      if (column == "*")
        out.update(row);
      else if (column.find('(') == std::string::npos && row.contains(column))
        out[column] = row.at(column);
      else if (const auto open = column.find('('); open != std::string::npos) {
        // An embedded table: the row's own member of that name, as the test stored it.
        const std::string embedded = trim(column.substr(0, open));
        // The member is copied whole; the columns listed in the parentheses do not narrow it.
        if (row.contains(embedded)) out[embedded] = row.at(embedded);
      }
      start = i + 1;
    }
  }
  return out;
}

// The subject ("sub") of a bearer token issued as an unsigned JWT; empty for any other token.
std::string token_subject(const httplib::Request& request) {
  const std::string authorization = request.get_header_value("Authorization");
  if (!authorization.starts_with("Bearer ")) return {};
  const std::string token = authorization.substr(7);
  const auto first = token.find('.');
  // With no first dot the search starts at npos and finds nothing, so the check below covers both
  // missing dots.
  const auto second = token.find('.', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  // The claims are the middle of the three parts. No signature is checked, since these tokens are
  // unsigned and the table handler has already run check_bearer.
  const auto payload = base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload) return {};
  const auto claims = parse_json(*payload);
  if (!claims || !claims.value().is_object() || !claims.value().contains("sub")) return {};
  return as_text(claims.value().at("sub"));
}

} // namespace

// The handlers capture this, so the object has to stay in place while its server runs. Wrapping
// each route in scripted() is what lets a test override any of them.
FakeBackend::FakeBackend(std::string anon_key) : anon_key_(std::move(anon_key)) {
  // Later routes win: the more specific procedure route is registered after the table route.
  server_.route("*", "^/rest/v1/[^/]+$", scripted([this](auto& rq, auto& rs) { handle_table(rq, rs); }));
  server_.route("POST", "^/rest/v1/rpc/.+$", scripted([this](auto& rq, auto& rs) { handle_rpc(rq, rs); }));
  server_.route("POST", "/auth/v1/token", scripted([this](auto& rq, auto& rs) { handle_token(rq, rs); }));
  server_.route("POST", "/auth/v1/logout", scripted([this](auto& rq, auto& rs) { handle_logout(rq, rs); }));
  server_.route("GET", "^/storage/v1/object/sign/.+$",
                scripted([this](auto& rq, auto& rs) { handle_storage(rq, rs); }));
}

void FakeBackend::set_rows(const std::string& table, std::vector<Json> rows) {
  std::lock_guard lock(mutex_);
  tables_[table] = std::move(rows);
}

// Returns a copy taken under the lock. An unknown table gives an empty list and, thanks to find,
// is not created by asking.
std::vector<Json> FakeBackend::rows(const std::string& table) const {
  std::lock_guard lock(mutex_);
  auto found = tables_.find(table);
  return found == tables_.end() ? std::vector<Json>{} : found->second;
}

// Applied in handle_table, and only to inserted rows that do not bring the column themselves.
void FakeBackend::stamp_inserts(const std::string& table, const std::string& column) {
  std::lock_guard lock(mutex_);
  stamped_columns_[table] = column;
}

// The function runs inside handle_table with mutex_ held, so a slow one holds up other requests
// that need the lock.
void FakeBackend::on_insert(const std::string& table, std::function<void(Json& row)> fill) {
  std::lock_guard lock(mutex_);
  insert_fills_[table] = std::move(fill);
}

// Caps the rows of one read, whatever range or limit the client asks for; zero means no cap.
void FakeBackend::set_max_rows(std::size_t rows) {
  std::lock_guard lock(mutex_);
  max_rows_ = rows;
}

// Consulted for PATCH and DELETE only. A row for which the rule returns false is treated as if the
// filters had not matched it.
void FakeBackend::row_rule(const std::string& table, RowRule rule) {
  std::lock_guard lock(mutex_);
  row_rules_[table] = std::move(rule);
}

void FakeBackend::rpc(const std::string& name, RpcHandler handler) {
  std::lock_guard lock(mutex_);
  procedures_[name] = std::move(handler);
  // Needed when a name was registered with public_rpc before: the new handler then requires a
  // bearer token again.
  public_procedures_.erase(name);
}

// Callers of such a procedure need no bearer token, but handle_rpc still asks for the API key.
void FakeBackend::public_rpc(const std::string& name, RpcHandler handler) {
  std::lock_guard lock(mutex_);
  procedures_[name] = std::move(handler);
  public_procedures_.insert(name);
}

void FakeBackend::add_user(std::string id, std::string email, std::string password) {
  std::lock_guard lock(mutex_);
  users_.push_back({std::move(id), std::move(email), std::move(password)});
}

std::string FakeBackend::make_jwt(const Json& claims) {
  return base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + base64url_encode(claims.dump()) + ".unsigned";
}

std::string FakeBackend::issue_token(const std::string& user_id, const std::string& email,
                                     std::chrono::seconds lifetime) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  // The "jti" number keeps two tokens issued to one user within the same second apart; otherwise
  // revoking one would revoke both. "exp" is there for the client to read: check_bearer does not
  // look at it, so a token stays accepted until it is revoked.
  const std::string token = make_jwt(Json{{"sub", user_id},
                                          {"email", email},
                                          {"exp", now + lifetime.count()},
                                          {"iss", server_.base_url() + "/auth/v1"},
                                          {"jti", std::to_string(++issued_)}});
  access_tokens_.insert(token);
  return token;
}

std::string FakeBackend::issue_refresh_token(const std::string& user_id, const std::string& email) {
  std::lock_guard lock(mutex_);
  const std::string token = "refresh-" + std::to_string(++issued_);
  refresh_tokens_[token] = {user_id, email};
  return token;
}

// Lets a token made elsewhere, such as by FakeAuthOAuth, pass check_bearer.
void FakeBackend::accept_token(std::string token) {
  std::lock_guard lock(mutex_);
  access_tokens_.insert(std::move(token));
}

void FakeBackend::revoke_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  access_tokens_.erase(token);
}

// Adds to answers already queued. The path is compared as exact text with the request's path,
// which has no query string, so route patterns do not work here.
void FakeBackend::script(const std::string& method, const std::string& path, std::vector<FakeAnswer> answers) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[method + " " + path];
  for (auto& answer : answers) queue.push_back(std::move(answer));
}

FakeBackend::Handler FakeBackend::scripted(Handler inner) {
  // inner is captured by value because the returned handler outlives this call.
  return [this, inner](const httplib::Request& request, httplib::Response& response) {
    std::optional<FakeAnswer> answer;
    {
      std::lock_guard lock(mutex_);
      auto found = scripts_.find(request.method + " " + request.path);
      if (found != scripts_.end() && !found->second.empty()) {
        // Taken and removed under the lock, so two concurrent requests cannot get the same answer.
        answer = std::move(found->second.front());
        found->second.pop_front();
      }
    }
    // Runs after the lock is released, since the handlers lock mutex_ themselves. A scripted
    // answer skips the handler and with it the key and token checks.
    if (!answer) return inner(request, response);
    response.status = answer->status;
    for (const auto& [name, value] : answer->headers) response.set_header(name.c_str(), value);
    if (!answer->body.empty()) response.set_content(answer->body, answer->content_type.c_str());
  };
}

// Writes the 401 answer itself, so on false the caller just returns; check_bearer works the same
// way.
bool FakeBackend::check_key(const httplib::Request& request, httplib::Response& response) const {
  if (request.get_header_value("apikey") == anon_key_) return true;
  answer_json(response, 401, Json{{"message", "Invalid API key"}});
  return false;
}

bool FakeBackend::check_bearer(const httplib::Request& request, httplib::Response& response) const {
  const std::string authorization = request.get_header_value("Authorization");
  std::lock_guard lock(mutex_);
  if (authorization.starts_with("Bearer ") && access_tokens_.contains(authorization.substr(7))) return true;
  answer_error(response, 401, "PGRST301", "JWT invalid");
  return false;
}

void FakeBackend::handle_table(const httplib::Request& request, httplib::Response& response) {
  if (!check_key(request, response) || !check_bearer(request, response)) return;
  const std::string table = request.path.substr(std::string("/rest/v1/").size());
  const bool read = request.method == "GET";
  // PostgREST takes the schema from Accept-Profile on reads and from Content-Profile on writes. A
  // missing header reads as empty and gets the 406 below.
  const std::string profile = request.get_header_value(read ? "Accept-Profile" : "Content-Profile");
  if (profile != "api") {
    answer_error(response, 406, "PGRST106", "The schema must be one of the following: api");
    return;
  }

  // Filters: every parameter that is not a reserved one.
  std::vector<std::pair<std::string, std::string>> filters;
  // The parameters form a multimap, so one column can carry several filters, for example id=neq.1
  // and id=neq.2.
  for (const auto& [key, value] : request.params)
    if (!kReservedParameters.contains(key)) filters.emplace_back(key, value);
  // A row must pass all filters. nullopt stands for a filter that cannot be evaluated and is kept
  // apart from false, because the first becomes a 400 and the second just leaves the row out.
  auto matches = [&](const Json& row) -> std::optional<bool> {
    for (const auto& [column, filter] : filters) {
      auto passed = passes(row, column, filter);
      if (!passed) return std::nullopt;
      if (!*passed) return false;
    }
    return true;
  };

  // Held until the request is answered, so each table request sees and changes the data as one
  // step.
  std::lock_guard lock(mutex_);
  // Creates an unknown table as empty, so reading one gives an empty list, not an error.
  auto& rows = tables_[table];

  if (request.method == "POST") {
    auto body = parse_json(request.body);
    if (!body || !(body->is_object() || body->is_array())) {
      answer_error(response, 400, "PGRST102", "Empty or invalid json");
      return;
    }
    // The rows of one insert are stored together or not at all, as one statement would.
    Json inserted = body->is_array() ? *body : Json::array({*body});
    if (auto stamped = stamped_columns_.find(table); stamped != stamped_columns_.end()) {
      const std::chrono::system_clock::time_point clock =
          std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
      // Makes each stamped insert at least one millisecond later than the last, even if the clock
      // stands still or goes back: with a last stamp ending in .005 and a clock also at .005, the
      // new one ends in .006. Sorting by the column then follows the order of the requests; rows
      // of one request share a stamp.
      last_stamp_ = std::max(clock, last_stamp_ + std::chrono::milliseconds(1));
      const std::string now = rfc3339_utc_millis(SystemTime(last_stamp_));
      for (auto& row : inserted)
        if (!row.contains(stamped->second)) row[stamped->second] = now;
    }
    // Runs after the stamping, so the function can see or replace the stamp, and before storing,
    // so the table and the answer both hold its values. An empty function is skipped, as calling
    // it would throw.
    if (auto fill = insert_fills_.find(table); fill != insert_fills_.end() && fill->second)
      for (auto& row : inserted) fill->second(row);
    for (const auto& row : inserted) rows.push_back(row);
    // The header can list several preferences, so it is searched, not compared. Without this one
    // the client gets 201 and no body.
    if (request.get_header_value("Prefer").find("return=representation") != std::string::npos) {
      answer_json(response, 201, inserted);
    } else {
      response.status = 201;
    }
    return;
  }

  if (request.method == "PATCH" || request.method == "DELETE") {
    // Stays null for DELETE, and a row rule receives it that way.
    Json patch;
    if (request.method == "PATCH") {
      auto body = parse_json(request.body);
      if (!body || !body->is_object()) {
        answer_error(response, 400, "PGRST102", "Empty or invalid json");
        return;
      }
      patch = std::move(body).value();
    }
    const auto rule = row_rules_.find(table);
    const std::string caller = token_subject(request);
    Json changed = Json::array();
    std::vector<Json> kept;
    for (auto& row : rows) {
      auto match = matches(row);
      if (!match) {
        answer_error(response, 400, "PGRST100", "failed to parse filter");
        return;
      }
      // The rule is asked only about rows the filters matched. A refusal produces no error: the
      // row is kept unchanged and is missing from the answer or the count, much as with row-level
      // security in PostgreSQL.
      if (*match && rule != row_rules_.end() && rule->second &&
          !rule->second(RowChange{request.method, row, patch, caller, tables_}))
        match = false;
      if (!*match) {
        kept.push_back(row);
        continue;
      }
      // The row is updated before it is copied, so both the table and the answer show the new
      // values. Only members named in the patch change.
      if (request.method == "PATCH") {
        row.update(patch);
        kept.push_back(row);
      }
      changed.push_back(row);
    }
    // Replaced only after the loop, so a rule that looks into the tables still finds rows already
    // chosen for deletion.
    rows = std::move(kept);
    if (request.method == "PATCH") {
      answer_json(response, 200, changed);
      return;
    }
    response.status = 204;
    if (request.get_header_value("Prefer").find("count=exact") != std::string::npos)
      response.set_header("Content-Range", "*/" + std::to_string(changed.size()));
    return;
  }

  if (!read) {
    answer_error(response, 405, "PGRST117", "Unsupported HTTP method");
    return;
  }

  std::vector<Json> selected;
  for (const auto& row : rows) {
    auto match = matches(row);
    if (!match) {
      answer_error(response, 400, "PGRST100", "failed to parse filter");
      return;
    }
    if (*match) selected.push_back(row);
  }
  if (request.has_param("order")) {
    // "a.asc,b.desc": compared key by key.
    struct Key {
      std::string column;
      bool descending = false;
    };
    std::vector<Key> keys;
    std::stringstream list(request.get_param_value("order"));
    for (std::string item; std::getline(list, item, ',');) {
      const auto dot = item.find('.');
      // Without a direction the order is ascending. Only the start of the text after the dot is
      // compared, so "name.desc.nullslast" also sorts descending.
      keys.push_back({item.substr(0, dot), dot != std::string::npos && item.substr(dot + 1).starts_with("desc")});
    }
    // A stable sort leaves rows with equal keys in the order they were stored, which keeps pages
    // repeatable.
    std::stable_sort(selected.begin(), selected.end(), [&](const Json& a, const Json& b) {
      for (const auto& key : keys) {
        // An absent column counts as null, so any two rows can be compared.
        const Json left = a.contains(key.column) ? a.at(key.column) : Json();
        const Json right = b.contains(key.column) ? b.at(key.column) : Json();
        if (left == right) continue;
        return key.descending ? right < left : left < right;
      }
      return false;
    });
  }
  size_t first = 0;
  // first and last are both inclusive. The empty case is separate because 0 - 1 would wrap to the
  // largest size_t.
  size_t last = selected.empty() ? 0 : selected.size() - 1;
  static const std::regex kRange(R"((\d+)-(\d+))");
  std::smatch range;
  const std::string range_header = request.get_header_value("Range");
  // Accepts only a bare pair such as "10-19"; any other text leaves the whole selection in range.
  if (std::regex_match(range_header, range, kRange)) {
    first = std::stoul(range[1]);
    last = std::min<size_t>(std::stoul(range[2]), last);
  }
  if (request.has_param("limit")) {
    const size_t limit = std::stoul(request.get_param_value("limit"));
    // Needs its own branch: with first at 0, the subtraction below would wrap and lift the limit
    // altogether.
    if (limit == 0) {
      selected.clear();
    } else {
      // Range and limit combine to the smaller end: for 25 rows, range 10-19 and limit 5, last
      // becomes min(19, 10 + 5 - 1) = 14.
      last = std::min(last, first + limit - 1);
    }
  }
  if (max_rows_ && *max_rows_ > 0) last = std::min(last, first + *max_rows_ - 1);
  std::vector<Json> page;
  // The size check also covers a start beyond the end, which gives an empty page.
  for (size_t i = first; i < selected.size() && i <= last; ++i)
    page.push_back(project(selected[i], request.get_param_value("select")));
  response.set_header(
      "Content-Range",
      page.empty() ? "*/*" : std::to_string(first) + "-" + std::to_string(first + page.size() - 1) + "/*");

  // With this media type the client asks for a bare object, so no row and several rows are both
  // errors.
  if (request.get_header_value("Accept") == "application/vnd.pgrst.object+json") {
    if (page.size() != 1) {
      answer_error(response, 406, "PGRST116", "JSON object requested, multiple (or no) rows returned");
      return;
    }
    answer_json(response, 200, page.front());
    return;
  }
  answer_json(response, 200, Json(page));
}

void FakeBackend::handle_rpc(const httplib::Request& request, httplib::Response& response) {
  if (!check_key(request, response)) return;
  const std::string name = request.path.substr(std::string("/rest/v1/rpc/").size());
  RpcHandler handler;
  bool open_to_anyone = false;
  {
    // The handler is copied under the lock and called after its release, so a procedure can itself
    // use methods such as rows() or set_rows().
    std::lock_guard lock(mutex_);
    auto found = procedures_.find(name);
    if (found != procedures_.end()) handler = found->second;
    open_to_anyone = public_procedures_.contains(name);
  }
  // Comes before the check for an unknown name, so without a valid token a missing procedure
  // answers 401, not 404.
  if (!open_to_anyone && !check_bearer(request, response)) return;
  if (!handler) {
    answer_error(response, 404, "PGRST202", "Could not find the function api." + name);
    return;
  }
  // An empty body counts as a call without arguments; parsing it as it stands would be refused as
  // invalid JSON.
  auto arguments = parse_json(request.body.empty() ? std::string("{}") : request.body);
  if (!arguments) {
    answer_error(response, 400, "PGRST102", "Empty or invalid json");
    return;
  }
  const FakeAnswer answer = handler(*arguments, request);
  response.status = answer.status;
  for (const auto& [header, value] : answer.headers) response.set_header(header.c_str(), value);
  if (!answer.body.empty()) response.set_content(answer.body, answer.content_type.c_str());
}

// Both issuing calls lock mutex_, so the callers end their own locked block first. "expires_in"
// and "expires_at" express the same 3600 seconds and must change together.
std::string FakeBackend::session_json(const std::string& user_id, const std::string& email) {
  const std::string access = issue_token(user_id, email);
  const std::string refresh = issue_refresh_token(user_id, email);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return Json{{"access_token", access},
              {"refresh_token", refresh},
              {"expires_in", 3600},
              {"expires_at", now + 3600},
              {"token_type", "bearer"},
              {"user", {{"id", user_id}, {"email", email}, {"email_confirmed_at", "2026-01-01T00:00:00Z"}}}}
      .dump();
}

void FakeBackend::handle_logout(const httplib::Request& request, httplib::Response& response) {
  if (!check_key(request, response) || !check_bearer(request, response)) return;
  // check_bearer has confirmed the "Bearer " prefix, whose seven characters are cut off here. Only
  // this access token ends; refresh tokens stay valid.
  revoke_token(request.get_header_value("Authorization").substr(7));
  response.status = 204;
}

void FakeBackend::handle_token(const httplib::Request& request, httplib::Response& response) {
  if (!check_key(request, response)) return;
  // The grant type comes from the query string, while the credentials are read from the JSON body.
  const std::string grant = request.get_param_value("grant_type");
  auto body = parse_json(request.body);
  if (!body || !body->is_object()) {
    answer_json(response, 400, Json{{"error", "invalid_request"}, {"error_description", "Invalid JSON body"}});
    return;
  }
  // A missing member, or one that is no string, reads as empty and so ends in the same answer as a
  // wrong value.
  auto text = [&](const char* key) {
    auto found = body->find(key);
    return found != body->end() && found->is_string() ? found->get<std::string>() : std::string();
  };

  if (grant == "password") {
    // Copied out of users_ so that the lock can be released before session_json takes it again.
    std::optional<User> user;
    {
      std::lock_guard lock(mutex_);
      for (const auto& candidate : users_)
        if (candidate.email == text("email") && candidate.password == text("password")) user = candidate;
    }
    if (!user) {
      answer_json(response, 400, Json{{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}});
      return;
    }
    response.set_content(session_json(user->id, user->email), "application/json");
    return;
  }
  if (grant == "refresh_token") {
    std::optional<std::pair<std::string, std::string>> owner;
    {
      // Lookup and removal share one lock, so of two concurrent requests with the same refresh
      // token only one gets a session.
      std::lock_guard lock(mutex_);
      auto found = refresh_tokens_.find(text("refresh_token"));
      if (found != refresh_tokens_.end()) {
        owner = found->second;
        refresh_tokens_.erase(found); // refresh tokens rotate: each is used once
      }
    }
    if (!owner) {
      answer_json(
          response, 400,
          Json{{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}});
      return;
    }
    response.set_content(session_json(owner->first, owner->second), "application/json");
    return;
  }
  answer_json(response, 400, Json{{"error", "unsupported_grant_type"}, {"msg", "Unsupported grant type"}});
}

} // namespace corvella::testing
