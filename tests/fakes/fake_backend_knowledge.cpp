// The knowledge base's entry table defaults and its two procedures on the fake backend.

#include <algorithm>
#include <cmath>

#include "fakes/fake_backend.hpp"
#include "util/random.hpp"

namespace corvella::testing {
namespace {

constexpr const char* kEntries = "kb_entry_versions";

// The body carries the four members of a PostgREST error, with details and hint always null, so a
// client can parse it like a real refusal.
FakeAnswer error_answer(int status, const std::string& code, const std::string& message) {
  return FakeAnswer{status, Json{{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", message}}.dump()};
}

// A JSON array of numbers as floats; none for anything else.
std::optional<std::vector<float>> numbers(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<float> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // One element that is not a number rejects the whole array, so a caller never works with a
    // shortened vector. An empty array passes and gives an empty vector.
    if (!element.is_number()) return std::nullopt;
    out.push_back(element.get<float>());
  }
  return out;
}

// Cosine similarity; 0 for vectors of different lengths or without length.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double dot = 0;
  double norm_a = 0;
  double norm_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    norm_a += static_cast<double>(a[i]) * a[i];
    norm_b += static_cast<double>(b[i]) * b[i];
  }
  // Without this check a zero vector would give 0/0, and the resulting NaN fails every threshold
  // comparison, even against a threshold of 0.
  if (norm_a == 0 || norm_b == 0) return 0;
  // For {3, 4} and {4, 3} the dot product is 24 and both lengths are 5, which gives 24 / 25 =
  // 0.96.
  return dot / (std::sqrt(norm_a) * std::sqrt(norm_b));
}

Json member_or(const Json& row, const char* key, Json fallback) {
  const auto found = row.find(key);
  // A stored null counts as missing here, which Json::value would not do: a row whose tags are
  // null is answered with the fallback.
  return found == row.end() || found->is_null() ? std::move(fallback) : *found;
}

} // namespace

void FakeBackend::serve_knowledge_entries() {
  on_insert(kEntries, [](Json& row) {
    // The fill tests for presence, not for null, so a member the insert sets to null on purpose
    // stays null.
    if (!row.contains("id")) row["id"] = uuid_v4();
    for (const char* key : {"change_summary", "shared_with_roles", "shared_with_users", "entity_id", "attribute"})
      if (!row.contains(key)) row[key] = nullptr;
    if (!row.contains("is_shared")) row["is_shared"] = false;
    if (!row.contains("is_stale")) row["is_stale"] = true;
    if (!row.contains("chunk_count")) row["chunk_count"] = 0;
  });
  // search_call reads created_at with at(), which throws when the member is missing, so inserted
  // rows depend on this stamp.
  stamp_inserts(kEntries, "created_at");
  // Both handlers lock mutex_ themselves. It is not recursive, so whatever calls a procedure must
  // have released it first.
  rpc("kb_store_embedding",
      [this](const Json& arguments, const httplib::Request&) { return store_embedding_call(arguments); });
  rpc("kb_search", [this](const Json& arguments, const httplib::Request&) { return search_call(arguments); });
}

std::optional<std::vector<float>> FakeBackend::stored_embedding(const std::string& entry_id) const {
  std::lock_guard lock(mutex_);
  const auto found = embeddings_.find(entry_id);
  if (found == embeddings_.end()) return std::nullopt;
  return found->second;
}

void FakeBackend::store_embedding(const std::string& entry_id, std::vector<float> vector) {
  std::lock_guard lock(mutex_);
  // Only the vector is kept or replaced: no row is looked up and is_stale stays as it was. A
  // vector whose id matches no row never shows up in a search, because search_call walks the rows.
  embeddings_[entry_id] = std::move(vector);
}

FakeAnswer FakeBackend::store_embedding_call(const Json& arguments) {
  // The contains test has to come first, since [] with a missing key is undefined on a const Json.
  const auto vector =
      arguments.is_object() && arguments.contains("p_embedding") ? numbers(arguments["p_embedding"]) : std::nullopt;
  if (!vector || !arguments.contains("p_entry_id") || !arguments["p_entry_id"].is_string())
    return error_answer(400, "PGRST203", "Could not choose the function api.kb_store_embedding");
  const std::string entry_id = arguments["p_entry_id"].get<std::string>();
  std::lock_guard lock(mutex_);
  for (auto& row : tables_[kEntries]) {
    // A row without an id yields null here, which differs from any string, so it is passed over
    // instead of throwing.
    if (row.value("id", Json()) != Json(entry_id)) continue;
    // The flag and the vector change under one lock, so a search sees either both or neither.
    row["is_stale"] = false;
    embeddings_[entry_id] = *vector;
    return FakeAnswer{200, "null"};
  }
  return error_answer(404, "P0002", "Entry not found");
}

FakeAnswer FakeBackend::search_call(const Json& arguments) {
  const auto query = arguments.is_object() && arguments.contains("p_query_embedding")
                         ? numbers(arguments["p_query_embedding"])
                         : std::nullopt;
  if (!query || !arguments.contains("p_match_count") || !arguments["p_match_count"].is_number_integer() ||
      !arguments.contains("p_match_threshold") || !arguments["p_match_threshold"].is_number() ||
      !arguments.contains("p_organization_id") || !arguments["p_organization_id"].is_string())
    return error_answer(400, "PGRST203", "Could not choose the function api.kb_search");
  const auto count = arguments["p_match_count"].get<std::int64_t>();
  // This must precede the cast to size_t below, where -1 would become a huge number and lift the
  // limit.
  if (count < 0) return error_answer(400, "2201W", "LIMIT must not be negative");
  const double threshold = arguments["p_match_threshold"].get<double>();
  const Json organization = arguments["p_organization_id"];

  struct Hit {
    // Points into tables_, so it is valid only while mutex_ is held; the lock is therefore kept
    // until the answer is built.
    const Json* row;
    double similarity;
  };
  std::vector<Hit> hits;
  std::lock_guard lock(mutex_);
  for (const auto& row : tables_[kEntries]) {
    if (row.value("organization_id", Json()) != organization) continue;
    const auto stored = embeddings_.find(row.value("id", std::string()));
    if (stored == embeddings_.end()) continue;
    const double similarity = cosine(*query, stored->second);
    // The threshold is inclusive. A stored vector of another length scores 0 and is still a hit
    // when the threshold is 0 or lower.
    if (similarity >= threshold) hits.push_back({&row, similarity});
  }
  // Sorting has to come before the cut. Similarities 0.5, 0.9 and 0.7 with threshold 0.6 and count
  // 1 leave 0.9 and 0.7, then only 0.9. Equal scores keep their table order, so answers are
  // repeatable.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.similarity > b.similarity; });
  if (hits.size() > static_cast<std::size_t>(count)) hits.resize(static_cast<std::size_t>(count));
  Json answer = Json::array();
  for (const auto& hit : hits) {
    const Json& row = *hit.row;
    answer.push_back(Json{{"id", row.at("id")},
                          {"title", row.at("title")},
                          {"content", row.at("content")},
                          {"tags", member_or(row, "tags", Json::array())},
                          {"similarity", hit.similarity},
                          {"is_stale", member_or(row, "is_stale", true)},
                          {"created_at", row.at("created_at")}});
  }
  return FakeAnswer{200, answer.dump()};
}

} // namespace corvella::testing
