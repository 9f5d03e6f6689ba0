/*
 * Answers the status and commit requests of a program under test and writes the commits to
 * PostgreSQL through libpq. A commit request takes a snapshot of the test's settings, turns the
 * JSON block into rows of `change` in one transaction, and then answers or stalls as set. The
 * test's thread and the HTTP handlers share the settings, callback, counters and locking
 * connection under mutex_. That mutex is not recursive and is let go before SQL runs, callbacks
 * are called or an answer stalls.
 */
#include "fakes/fake_practice_server.hpp"

#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace corvella::testing {

namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// libpq hands back a connection object even when connecting fails, so it is owned before the
// status check and PQfinish runs on the throw too.
Connection open(const std::string& conninfo) {
  Connection conn(PQconnectdb(conninfo.c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("fake practice server: ") + PQerrorMessage(conn.get()));
  }
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

// Parameters travel as text and the server infers their types. `values` borrows pointers into
// `params`, which outlives the synchronous call.
void run(PGconn* conn, const std::string& sql, const std::vector<std::string>& params = {}) {
  std::vector<const char*> values;
  for (const auto& param : params) values.push_back(param.c_str());
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
      &PQclear);
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(std::string("fake practice server: ") + PQerrorMessage(conn));
  }
}

std::string single_value(PGconn* conn, const std::string& sql) {
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn, sql.c_str()), &PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
    throw std::runtime_error(std::string("fake practice server: ") + PQerrorMessage(conn));
  }
  return PQgetvalue(result.get(), 0, 0);
}

// An update leaves a row only when its new state says more than the entity's ident.
bool update_leaves_row(const Json& change) {
  if (!change.contains("jsonOfNewState")) return false;
  auto state = parse_json(change["jsonOfNewState"].get<std::string>());
  // A state that cannot be read as an object counts as saying more. {"ident":5} leaves no row,
  // {"ident":5,"name":"x"} does.
  if (!state || !state->is_object()) return true;
  for (const auto& item : state->items()) {
    if (item.key() != "ident") return true;
  }
  return false;
}

} // namespace

FakePracticeServer::FakePracticeServer(std::string conninfo) : conninfo_(std::move(conninfo)) {
  http_.route("GET", "/vireon_live/serverstatus", [this](const httplib::Request&, httplib::Response& response) {
    std::optional<int> code;
    {
      // Copied in a scope of its own because status_body() locks mutex_ again, which would
      // deadlock if it were still held.
      std::lock_guard lock(mutex_);
      code = behaviour_.status_code;
    }
    response.status = code.value_or(200);
    response.set_content(status_body(), "application/json");
  });
  http_.route("PUT", "/vireon_live/change/commitBlockAtomic",
              [this](const httplib::Request& request, httplib::Response& response) { commit(request, response); });
}

FakePracticeServer::~FakePracticeServer() {
  // The handlers use the mutex and other members that are destroyed before http_, so serving has
  // to end first.
  http_.stop();
}

void FakePracticeServer::start() {
  http_.start();
}

void FakePracticeServer::start_on(int port) {
  http_.start_on(port);
}

void FakePracticeServer::behave(Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
}

void FakePracticeServer::on_commit(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_commit_ = std::move(callback);
}

// The table lock lives as long as its transaction, so the connection is kept in lock_ with BEGIN
// left open. LOCK TABLE may wait for other transactions, hence mutex_ is taken only afterwards.
void FakePracticeServer::lock_change_table() {
  Connection conn = open(conninfo_);
  run(conn.get(), "BEGIN");
  run(conn.get(), "LOCK TABLE change IN ACCESS EXCLUSIVE MODE");
  std::lock_guard lock(mutex_);
  lock_ = std::move(conn);
}

void FakePracticeServer::release_lock() {
  std::lock_guard lock(mutex_);
  // Closing the connection ends its open transaction, and the table lock goes with it. With no
  // lock held this does nothing.
  lock_.reset();
}

std::size_t FakePracticeServer::commits() const {
  std::lock_guard lock(mutex_);
  return commits_;
}

std::string FakePracticeServer::status_body() {
  {
    std::lock_guard lock(mutex_);
    if (behaviour_.status_body) return *behaviour_.status_body;
  }
  Connection conn = open(conninfo_);
  // From the revision counter, not the table: a test that holds the table locked still gets a status.
  const std::string revision =
      single_value(conn.get(), "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM change_revision_seq");
  // An unused sequence reports its start value with is_called false, hence the CASE giving 0.
  return R"({"revision":)" + revision + R"(,"updateInProgress":false,"serverNumber":"S-1"})";
}

void FakePracticeServer::commit(const httplib::Request& request, httplib::Response& response) {
  Behaviour behaviour;
  std::function<void()> committed;
  {
    std::lock_guard lock(mutex_);
    behaviour = behaviour_;
    committed = on_commit_;
    // Counted before the body is parsed, so a block refused with 400 counts too.
    ++commits_;
  }
  const auto block = parse_json(request.body);
  if (!block || !block->is_array()) {
    response.status = 400;
    return;
  }
  if (behaviour.commit) {
    Connection conn = open(conninfo_);
    run(conn.get(), "BEGIN");
    // The copies share one transaction, but each numbers its entities anew and leaves out its own
    // drop_one_of row.
    for (int copy = 0; copy < behaviour.copies; ++copy) {
      std::optional<std::string> drop = behaviour.drop_one_of;
      // The block's temporary negative idents, as the practice numbered the entities.
      std::map<std::int64_t, std::int64_t> assigned;
      for (const Json& change : *block) {
        const std::string entity_type = change.at("class_").get<std::string>();
        const std::string client_id = change.at("clientId").get<std::string>();
        std::string dtype;
        std::int64_t ident = 0;
        if (change.at("changeClass") == "Insert") {
          dtype = "Create";
          {
            std::lock_guard lock(mutex_);
            ident = next_ident_++;
          }
          if (auto properties = parse_json(change.value("propertiesAsJSON", std::string("{}")));
              properties && properties->is_object() && properties->contains("ident")) {
            // An insert with ident -1 that is numbered 901 stores -1 -> 901, so a later update of
            // -1 in this copy is written with 901. Idents not in the map stay as they are.
            assigned[properties->at("ident").get<std::int64_t>()] = ident;
          }
        } else if (change.at("changeClass") == "Update" && update_leaves_row(change)) {
          dtype = "Update";
          ident = change.value("ident", std::int64_t{0});
          if (auto found = assigned.find(ident); found != assigned.end()) ident = found->second;
        } else {
          continue;
        }
        // Skipped after numbering, so updates of an entity left out still resolve to its new
        // ident.
        if (behaviour.without_form && entity_type == "Formulartyp") continue;
        if (drop && dtype == "Create" && *drop == entity_type) {
          drop.reset();
          continue;
        }
        run(conn.get(), "INSERT INTO change (dtype, entitytype, entityid, clientid) VALUES ($1, $2, $3, $4)",
            {dtype, entity_type, std::to_string(ident), client_id});
      }
    }
    run(conn.get(), "COMMIT");
    // This locks through a second connection, which would wait for the inserts above if it came
    // before COMMIT.
    if (behaviour.lock_after_commit) lock_change_table();
    if (committed) committed();
  }
  if (behaviour.stall_answer) {
    http_.wait_until_stopped();
    return;
  }
  response.status = behaviour.status;
  response.set_content("{}", "application/json");
}

} // namespace corvella::testing
