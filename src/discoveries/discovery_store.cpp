/*
 * Runs the queries on the discoveries table for the digest and the operations. The methods that
 * touch the table first obtain an authenticated client from access_, then build one request; a
 * failure at either step is returned to the caller as an AppError. Reads go through read_rows and
 * so pass over unreadable rows, while the insert reads its answer strictly. The list queries order
 * by usage_count. Looking up related discoveries takes two requests: one for the source row, one
 * for the rows whose entity it names.
 */
#include "discoveries/discovery_store.hpp"

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::discoveries {

namespace {

using supabase::QueryBuilder;

// A PostgreSQL text cannot hold a NUL character, so a name that holds one cannot stand in a filter
// list however it is quoted; every other character is quoted and escaped by the filter itself.
bool quotable_in_filter(std::string_view name) {
  return name.find('\0') == std::string_view::npos;
}

// Unwraps DiscoveryRows, whose reader drops unreadable rows, so a result can be shorter than what
// the backend sent. The explicit move is needed because a member of a local object is not moved
// from implicitly on return.
AppResult<std::vector<Discovery>> read_rows(const QueryBuilder& query) {
  auto rows = TRY(query.execute<DiscoveryRows>());
  return std::move(rows.rows);
}

// For the log lines only: a failed query counts as 0, so the number alone doesn't tell failure
// from an empty answer.
std::size_t count_of(const AppResult<std::vector<Discovery>>& rows) {
  return rows ? rows.value().size() : 0;
}

} // namespace

AppResult<std::vector<Discovery>> DiscoveryStore::get_all_discoveries() const {
  spdlog::info("[SUPABASE] get_all_discoveries \u2192 GET /rest/v1/llm_discoveries");
  // TRY returns from the function around it. Inside this lambda it ends only the lambda, so the
  // closing log line is written even when no client could be had.
  auto rows = [&]() -> AppResult<std::vector<Discovery>> {
    auto client = TRY(access_.authenticated_client());
    return read_rows(client.from(std::string(kTable)).select("*").order("usage_count", false));
  }();
  spdlog::info("[SUPABASE] get_all_discoveries \u2192 returned {} discoveries", count_of(rows));
  return rows;
}

AppResult<std::vector<Discovery>> DiscoveryStore::get_top_discoveries(std::int32_t limit) const {
  spdlog::info("[SUPABASE] get_top_discoveries \u2192 GET /rest/v1/llm_discoveries?limit={}", limit);
  // Without a client nothing was read, so there is nothing to report after it either.
  auto client = TRY(access_.authenticated_client());
  // The result is kept without TRY so that a failed query is still logged, with a count of 0,
  // before it is returned.
  auto rows = read_rows(client.from(std::string(kTable)).select("*").order("usage_count", false).limit(limit));
  spdlog::info("[SUPABASE] get_top_discoveries \u2192 returned {} discoveries (requested {})", count_of(rows), limit);
  return rows;
}

AppResult<std::vector<Discovery>> DiscoveryStore::discoveries_in_category(const std::string& category) const {
  auto client = TRY(access_.authenticated_client());
  return read_rows(client.from(std::string(kTable)).select("*").eq("category", category).order("usage_count", false));
}

AppResult<std::vector<Discovery>> DiscoveryStore::search_discoveries(std::string_view query) const {
  spdlog::info("[SUPABASE] search_discoveries \u2192 query_len: {}", utf8_length(query));
  // The view points into query and is copied into a string only when the pattern is built. Both
  // tests below use the trimmed text, so surrounding blanks neither pass for a query nor count
  // towards the length.
  const std::string_view trimmed = trim_unicode(query);
  if (trimmed.empty()) {
    spdlog::warn("[SUPABASE] search_discoveries \u2192 empty query rejected");
    return fail(AppError::validation("Search query cannot be empty"));
  }
  // Both refusals come before a client is requested, so an unusable query costs no request. The
  // number in the message is written by hand and must follow kMaxQueryChars.
  if (utf8_length(trimmed) > kMaxQueryChars)
    return fail(AppError::validation("Search query too long (max 100 characters)"));

  auto rows = [&]() -> AppResult<std::vector<Discovery>> {
    spdlog::debug("[SUPABASE] search_discoveries \u2192 getting authenticated client...");
    auto client = TRY(access_.authenticated_client());
    spdlog::debug("[SUPABASE] search_discoveries \u2192 client obtained");
    // Only the entity is searched; "*" is the filter's wildcard for any run of characters.
    return read_rows(client.from(std::string(kTable))
                         .select("*")
                         .ilike("entity", "*" + std::string(trimmed) + "*")
                         .order("usage_count", false));
  }();
  spdlog::info("[SUPABASE] search_discoveries \u2192 returned {} discoveries", count_of(rows));
  return rows;
}

AppResult<std::optional<Discovery>> DiscoveryStore::get_discovery(const std::string& id) const {
  auto client = TRY(access_.authenticated_client());
  auto rows = TRY(read_rows(client.from(std::string(kTable)).select("*").eq("id", id)));
  // No row is a success holding an empty optional, which leaves it to the caller to decide whether
  // that is an error. A row that could not be read was already dropped by read_rows and looks the
  // same as a missing one.
  if (rows.empty()) return std::optional<Discovery>{};
  return std::optional<Discovery>{std::move(rows.front())};
}

AppResult<std::vector<Discovery>> DiscoveryStore::get_related_discoveries(const std::string& id) const {
  auto source = TRY(get_discovery(id));
  if (!source) return fail(AppError::supabase("Discovery " + id + " not found"));

  // The model is told to name related entities ("terminart.farbe"), so they are looked up by entity.
  std::vector<std::string> names;
  if (source->related && source->related->is_array()) {
    for (const Json& element : *source->related) {
      if (!element.is_string()) {
        // One element that is not a text voids the whole list: ["a", 7, "b"] ends with no names
        // and so an empty result, not a lookup of "a" alone.
        names.clear();
        break;
      }
      names.push_back(element.get<std::string>());
    }
  }
  // Leaves before a second client is requested, so the filter below is never built from an empty
  // list.
  if (names.empty()) return std::vector<Discovery>{};
  for (const auto& name : names) {
    // The names are tested before the request is built, and a single unusable one fails the whole
    // lookup instead of being skipped.
    if (!quotable_in_filter(name)) {
      spdlog::warn(
          "[SUPABASE] get_related_discoveries \u2192 discovery {} names a related entity that cannot be "
          "looked up",
          escaped_text(id));
      return fail(AppError::validation("Discovery " + id +
                                       " names a related entity that cannot be looked up (it holds a NUL character)"));
    }
  }

  auto client = TRY(access_.authenticated_client());
  return read_rows(client.from(std::string(kTable)).select("*").in_("entity", names).order("usage_count", false));
}

AppResult<Discovery> DiscoveryStore::record_discovery(const DiscoveryInput& input) const {
  auto client = TRY(access_.authenticated_client());
  // The stored row is read strictly: a row the backend has just written must read back whole.
  auto rows = TRY(client.from(std::string(kTable)).insert<std::vector<Discovery>>(input));
  // An insert can succeed and still return no row; without this test front() would be called on an
  // empty vector.
  if (rows.empty()) return fail(AppError::supabase("Failed to create discovery"));
  return std::move(rows.front());
}

AppResult<std::string> DiscoveryStore::get_user_id() const {
  auto user = TRY(access_.signed_in_user_id());
  // Two outcomes are kept apart: a failed lookup leaves through TRY with its own error, while a
  // lookup that finds nobody signed in becomes the unauthorized error.
  if (!user) return fail(AppError::unauthorized());
  return std::move(*user);
}

} // namespace corvella::discoveries
