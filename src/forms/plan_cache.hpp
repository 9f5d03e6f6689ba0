#pragma once

// The form plans the application holds. A parsed form is large (every page background is base64
// text) and must reach the practice unchanged from the moment the person saw it, so it never passes
// through the model: it is held here under a short plan id ("fp_" and lower-case hexadecimal digits)
// for at most 1800 seconds, and the model, the front end and the approval card name it by that id.
// Room is made for a new plan by dropping the oldest plan that has been run, while 8 or more are
// held; a plan not yet run is never dropped for room until a whole import's worth (50, one plan per
// PDF of a batch) waits unrun. So a batch of up to 50 PDFs, all parsed before their plans run, keeps
// every plan until its run, and the memory held stays bounded by 50 plans. The cache also remembers the plan the person
// approved last, and marks a plan as claimed while a live write sends it, so one approved form is sent at most once.
//
// Every operation may be called from any thread. The plans lock and the approved slot's lock are
// never held together; each is held only for the few map operations of one call. Expired plans are
// pruned on access (store, get, approved, claim_for_send), never by a timer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "vireon/vireon_tool.hpp"

namespace corvella::forms {

inline constexpr std::size_t kMaxHeldPlans = 8;
// The most plans held while none of them has been run: the PDFs of one import.
inline constexpr std::size_t kMaxUnrunPlans = 50;
inline constexpr std::chrono::seconds kPlanLifetime{1800};
// The refusal of a claim on a plan already claimed for sending.
inline constexpr std::string_view kLivePlanAlreadySent = "live_plan_already_sent";

// The clocks the cache reads: the monotonic one for a plan's age, the wall clock for its id.
struct PlanClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
};

enum class Claim {
  // No plan is held under the id.
  NotHeld,
  // The plan was free and is claimed now.
  Claimed,
  // The plan is held but already claimed: kLivePlanAlreadySent.
  AlreadySent,
};

// The number of a plan id read at `now`: (seconds << 32 | nanoseconds) times the 64-bit golden-ratio
// constant, shifted right by 16 bits; 0 before the Unix epoch.
std::uint64_t plan_id_number(std::chrono::system_clock::time_point now);
// "fp_" and the number in lower-case hexadecimal without leading zeros.
std::string plan_id_text(std::uint64_t number);

class PlanCache {
 public:
  explicit PlanCache(PlanClocks clocks = {});
  PlanCache(const PlanCache&) = delete;
  PlanCache& operator=(const PlanCache&) = delete;

  // Holds `plan` unchanged under a new id. While 8 or more are held, the oldest plan that has been run
  // is evicted; when none has been run, the oldest plan only once 50 are held. The id is made
  // from the wall clock; when a held plan has it already (two stores at one clock reading), the next
  // free number is taken, so an id never names two forms.
  std::string store(Json plan);
  // A copy of the plan held under exactly this id (claimed plans too).
  std::optional<Json> get(std::string_view plan_id);
  // Records that the plan under this id has been run, so it may make room for newer plans; false when
  // no plan is held under it.
  bool note_run(std::string_view plan_id);
  // The id the person approved last, while a plan is held under it.
  std::optional<std::string> approved();
  // Records the approval of the trimmed id, held or not; a blank id changes nothing.
  void note_approved(std::string_view plan_id);
  Claim claim_for_send(std::string_view plan_id);
  // True when a claimed plan was freed again (nothing landed, so it may be sent again).
  bool release_claim(std::string_view plan_id);

  // How many plans are held now (expired ones included until the next pruning access).
  std::size_t held();

 private:
  struct Entry {
    std::chrono::steady_clock::time_point stored_at;
    Json plan;
    bool claimed = false;
    bool run = false;
  };
  using Plans = std::map<std::string, Entry, std::less<>>;

  // Under the plans lock.
  void prune(std::chrono::steady_clock::time_point now);

  PlanClocks clocks_;
  std::mutex plans_lock_;
  Plans plans_;
  std::mutex approved_lock_;
  std::optional<std::string> approved_;
};

// The program's one cache, created empty on first use and kept until the process ends.
PlanCache& program_plan_cache();

// The Vireon tool's view of a cache: a plan by id and the approved id.
vireon::FormPlans form_plans(PlanCache& cache);

} // namespace corvella::forms
