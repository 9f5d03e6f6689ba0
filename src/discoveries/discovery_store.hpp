#pragma once

// The discoveries in the backend table "llm_discoveries", read and written as the signed-in person.
//
//   DiscoveryStore store(signed_in_access());
//   auto all = TRY(store.get_all_discoveries());            // most used first, no row limit
//   auto stored = TRY(store.record_discovery(input));       // one insert, the stored row back
//
// Every access gets a fresh client carrying the person's current token (the failure of that is passed
// on unchanged, as is every failure of a request). Lists are ordered by usage_count, highest first; a
// row that cannot be read is passed over (DiscoveryRows). The store only inserts and reads rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/signed_in_access.hpp"
#include "discoveries/discovery.hpp"
#include "errors/app_error.hpp"

namespace corvella::discoveries {

class DiscoveryStore {
 public:
  static constexpr std::string_view kTable = "llm_discoveries";
  // Characters (not bytes) a search query may have once trimmed.
  static constexpr std::size_t kMaxQueryChars = 100;

  explicit DiscoveryStore(SignedInAccess access) : access_(std::move(access)) {}

  AppResult<std::vector<Discovery>> get_all_discoveries() const;
  // At most `limit` discoveries, the most used first.
  AppResult<std::vector<Discovery>> get_top_discoveries(std::int32_t limit) const;
  // The discoveries whose category column equals `category` exactly (no check of the text).
  AppResult<std::vector<Discovery>> discoveries_in_category(const std::string& category) const;
  // The discoveries whose entity contains the trimmed query, case-insensitively. Validation for a query
  // that is empty or longer than kMaxQueryChars once trimmed.
  AppResult<std::vector<Discovery>> search_discoveries(std::string_view query) const;
  AppResult<std::optional<Discovery>> get_discovery(const std::string& id) const;
  // The discoveries whose entity is one of the texts the discovery `id` names as related (its `related`
  // array, when every element is a text); none without a further request when it names none. Supabase
  // "Discovery {id} not found" for an unknown id.
  AppResult<std::vector<Discovery>> get_related_discoveries(const std::string& id) const;
  // Inserts the input and returns the stored row.
  AppResult<Discovery> record_discovery(const DiscoveryInput& input) const;

  // The signed-in person's id; Unauthorized when nobody is signed in.
  AppResult<std::string> get_user_id() const;

 private:
  SignedInAccess access_;
};

} // namespace corvella::discoveries
