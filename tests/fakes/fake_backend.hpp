#pragma once

// FakeBackend: the hosted backend in memory, on a FakeHttpServer (127.0.0.1, ephemeral port).
//
// - Tables under /rest/v1/<table> with schema "api" (Accept-Profile on reads, Content-Profile on writes):
//   GET with select, filters (eq, neq, ilike, in, is), order (several keys), limit, the Range header, the
//   single-object Accept header and an optional cap on rows per answer; an embedded table in the select
//   ("kb_organizations(id, name)") is answered with the row's own member of that name, as stored; POST (Prefer
//   return=representation); PATCH with filters; DELETE with filters and Prefer count=exact (Content-Range */N).
// - Remote procedures under /rest/v1/rpc/<name>: handlers registered per name; a public procedure is
//   answered with the public key alone (no bearer token), as the backend's anonymous role may call it.
// - Auth under /auth/v1/token: grant_type=password for added users, grant_type=refresh_token with
//   rotating refresh tokens; issued access tokens are unsigned JWTs with sub, email and exp. POST
//   /auth/v1/logout with a known bearer token revokes it and answers 204.
// - OAuth sign-in: FakeAuthOAuth (fake_auth_oauth.hpp) on this backend; the tokens it issues are known
//   bearer tokens here too.
// - Row rules per table (`row_rule`) refuse changes of rows the caller may not change, as the backend's
//   row-level security does.
// - Storage: objects a test puts are served at their signed address "GET
//   /storage/v1/object/sign/<bucket>/<path>?token=<grant>" (see signed_object_url) with their content
//   type, byte ranges answered 206 as a media player asks for them; the address is the grant, so no
//   public key is needed; 400 without the address's token, 404 for an unknown object.
// - Every other request must carry the public key as "apikey"; data requests a known bearer token.
// - Scripted answers (`script`) are served first, in order, for a method and path: for retries, errors
//   and malformed answers.
//
//   FakeBackend backend;
//   backend.start();
//   backend.set_rows("profiles", {{{"id", "u1"}, {"default_organization_id", "o1"}}});
//   auto token = backend.issue_token("u1", "a@b.c");
//   ... SupabaseClient(backend.url(), backend.anon_key(), web).with_access_token(token) ...
//   backend.server().requests();   // what was sent

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_http_server.hpp"
#include "util/encoding.hpp"
#include "util/json.hpp"

namespace corvella::testing {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  httplib::Headers headers;
};

class FakeBackend {
 public:
  // Answers a procedure call: the parsed JSON argument and the request.
  using RpcHandler = std::function<FakeAnswer(const Json& arguments, const httplib::Request& request)>;

  explicit FakeBackend(std::string anon_key = "test-anon-key");

  void start() { server_.start(); }
  // The same on exactly `port`: a backend that comes up where a client already looks for it.
  void start_on(int port) { server_.start_on(port); }
  void stop() { server_.stop(); }
  FakeHttpServer& server() { return server_; }
  // The project base URL, without trailing "/".
  std::string url() const { return server_.base_url(); }
  const std::string& anon_key() const { return anon_key_; }

  // Tables.
  void set_rows(const std::string& table, std::vector<Json> rows);
  std::vector<Json> rows(const std::string& table) const;

  // Fills in what the table's column defaults would on every inserted row (ids, timestamps), before
  // the row is stored and returned.
  void on_insert(const std::string& table, std::function<void(Json& row)> fill);
  // A time column whose default is the statement's time, as `now()` gives it: every row of one insert
  // that brings no value gets the same one (this machine's clock, in milliseconds, later than the
  // insert before).
  void stamp_inserts(const std::string& table, const std::string& column);
  // Caps every table read at this many rows, as hosted backends do (their "max rows" setting); 0 lifts
  // the cap.
  void set_max_rows(std::size_t rows);

  // Row rules, as the backend's row-level security: whether the caller may change one row of the table.
  // Rows a rule refuses are left as they are and not reported, so a refused PATCH answers no rows and a
  // refused DELETE counts 0, as the hosted backend answers them.
  struct RowChange {
    const std::string& method;  // "PATCH" or "DELETE"
    const Json& row;            // the row as stored
    const Json& patch;          // the PATCH body; null for a DELETE
    const std::string& user_id; // the subject of the caller's token
    const std::map<std::string, std::vector<Json>>& tables;
  };
  using RowRule = std::function<bool(const RowChange&)>;
  void row_rule(const std::string& table, RowRule rule);

  // Procedures.
  void rpc(const std::string& name, RpcHandler handler);
  void public_rpc(const std::string& name, RpcHandler handler);

  // The knowledge base's entries: kb_entry_versions with its column defaults (a new id, the insert's
  // time as created_at, is_shared false, is_stale true), kb_store_embedding (keeps the vector of
  // p_embedding for the row p_entry_id, which is then no longer stale; an unknown entry is 404) and
  // kb_search (the rows of p_organization_id that have a vector, by cosine similarity to
  // p_query_embedding, those of at least p_match_threshold, highest first, at most p_match_count).
  void serve_knowledge_entries();
  // The vector kept for an entry; none before one is stored.
  std::optional<std::vector<float>> stored_embedding(const std::string& entry_id) const;
  // Keeps a vector for an entry directly, as kb_store_embedding would (filling the fake).
  void store_embedding(const std::string& entry_id, std::vector<float> vector);

  // Auth: a user who can sign in with a password; returns nothing.
  void add_user(std::string id, std::string email, std::string password);
  // A fresh access token for a user, accepted by the data endpoints (lifetime from now).
  std::string issue_token(const std::string& user_id, const std::string& email,
                          std::chrono::seconds lifetime = std::chrono::hours(1));
  // A refresh token that the refresh grant accepts for this user.
  std::string issue_refresh_token(const std::string& user_id, const std::string& email);
  // Makes a data endpoint accept this bearer token (tests that bring their own).
  void accept_token(std::string token);
  // Stops accepting a token.
  void revoke_token(const std::string& token);

  // Answers the next requests of this method and path with these answers, in order, before the normal
  // handling. Path as requested, e.g. "/rest/v1/rpc/kb_store_embedding".
  void script(const std::string& method, const std::string& path, std::vector<FakeAnswer> answers);

  // Storage: an object at "<bucket>/<path>" and the signed address that serves it.
  void put_object(const std::string& path, std::string bytes, std::string content_type);
  std::string signed_object_url(const std::string& path) const;
  // Requests to the storage, in arrival order.
  std::vector<RecordedRequest> storage_requests() const;

  // An unsigned JWT ("none" algorithm) with these claims.
  static std::string make_jwt(const Json& claims);

 private:
  struct User {
    std::string id;
    std::string email;
    std::string password;
  };

  using Handler = FakeHttpServer::Handler;
  Handler scripted(Handler inner);
  bool check_key(const httplib::Request& request, httplib::Response& response) const;
  bool check_bearer(const httplib::Request& request, httplib::Response& response) const;
  void handle_table(const httplib::Request& request, httplib::Response& response);
  void handle_rpc(const httplib::Request& request, httplib::Response& response);
  void handle_token(const httplib::Request& request, httplib::Response& response);
  void handle_logout(const httplib::Request& request, httplib::Response& response);
  void handle_storage(const httplib::Request& request, httplib::Response& response);
  FakeAnswer store_embedding_call(const Json& arguments);
  FakeAnswer search_call(const Json& arguments);
  std::string session_json(const std::string& user_id, const std::string& email);

  std::string anon_key_;
  FakeHttpServer server_;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Json>> tables_;
  std::map<std::string, RpcHandler> procedures_;
  std::set<std::string> public_procedures_;
  std::map<std::string, std::function<void(Json&)>> insert_fills_;
  std::map<std::string, std::string> stamped_columns_;
  std::chrono::system_clock::time_point last_stamp_{};
  std::map<std::string, RowRule> row_rules_;
  std::map<std::string, std::vector<float>> embeddings_; // entry id -> vector
  struct StoredObject {
    std::string bytes;
    std::string content_type;
  };
  std::map<std::string, StoredObject> objects_; // "<bucket>/<path>" -> object
  std::optional<std::size_t> max_rows_;
  std::vector<User> users_;
  std::set<std::string> access_tokens_;
  std::map<std::string, std::pair<std::string, std::string>> refresh_tokens_; // token -> (user id, email)
  std::map<std::string, std::deque<FakeAnswer>> scripts_;                     // "METHOD path" -> answers
  int issued_ = 0;
};

} // namespace corvella::testing
