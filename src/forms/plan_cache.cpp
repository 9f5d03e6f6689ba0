/*
 * Keeps parsed form plans in a map under ids derived from the wall clock, while their age is
 * measured on the monotonic clock, so a changed system time does not alter a plan's life. A plan
 * enters through store, is read as a copy through get, and carries two separate marks: run, which
 * decides what is evicted first, and claimed, which blocks a second send until it is released. The
 * approved id is kept apart under its own lock and is only a name, so approved checks it against
 * the map at each call.
 */
#include "forms/plan_cache.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::forms {

namespace {

constexpr std::uint64_t kGoldenRatio = 0x9e3779b97f4a7c15ULL;
// Plan id numbers have at most 12 hexadecimal digits.
constexpr std::uint64_t kIdNumberMask = (std::uint64_t{1} << 48) - 1;

} // namespace

std::uint64_t plan_id_number(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  // Nanoseconds stay below 2^30, so they never reach the bits of the seconds. The product wraps
  // modulo 2^64 and the shift leaves 48 bits: exactly one second after the epoch, x is 0x100000000
  // and the number is 0x7f4a7c150000.
  const std::uint64_t x =
      (static_cast<std::uint64_t>(seconds.count()) << 32) | static_cast<std::uint64_t>(nanos.count());
  return (x * kGoldenRatio) >> 16;
}

std::string plan_id_text(std::uint64_t number) {
  return fmt::format("fp_{:x}", number);
}

PlanCache::PlanCache(PlanClocks clocks) : clocks_(std::move(clocks)) {}

void PlanCache::prune(std::chrono::steady_clock::time_point now) {
  // The age is cut to whole seconds: a plan 1799.9 seconds old counts as 1799 and stays, one of
  // exactly 1800 goes.
  std::erase_if(plans_, [now](const auto& held) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - held.second.stored_at) >= kPlanLifetime;
  });
}

std::string PlanCache::store(Json plan) {
  std::lock_guard lock(plans_lock_);
  std::uint64_t number = plan_id_number(clocks_.wall());
  const auto now = clocks_.monotonic();
  prune(now);
  const auto earlier = [](const auto& a, const auto& b) { return a.second.stored_at < b.second.stored_at; };
  while (plans_.size() >= kMaxHeldPlans) {
    // The oldest plan that has been run makes room first: one not yet run is still to be run.
    auto victim = plans_.end();
    for (auto it = plans_.begin(); it != plans_.end(); ++it) {
      if (it->second.run && (victim == plans_.end() || earlier(*it, *victim))) victim = it;
    }
    // With no run plan left, fewer than 50 unrun ones may all stay: of 20 held with 3 run, the
    // three are dropped one by one, 17 remain, and the new plan makes 18.
    if (victim == plans_.end()) {
      if (plans_.size() < kMaxUnrunPlans) break;
      victim = std::min_element(plans_.begin(), plans_.end(), earlier);
    }
    spdlog::info("[FORMS] plan {} dropped to make room ({})", victim->first,
                 victim->second.run ? "it had been run" : "more unrun plans than one import holds");
    plans_.erase(victim);
  }
  // Another plan stored at the same clock reading keeps its id; this one takes the next free number.
  while (plans_.contains(plan_id_text(number))) number = (number + 1) & kIdNumberMask;
  std::string id = plan_id_text(number);
  plans_.emplace(id, Entry{now, std::move(plan), false, false});
  spdlog::info("[FORMS] stored plan {} ({} held)", id, plans_.size());
  return id;
}

std::optional<Json> PlanCache::get(std::string_view plan_id) {
  std::lock_guard lock(plans_lock_);
  prune(clocks_.monotonic());
  const auto held = plans_.find(plan_id);
  if (held == plans_.end()) return std::nullopt;
  return held->second.plan;
}

bool PlanCache::note_run(std::string_view plan_id) {
  std::lock_guard lock(plans_lock_);
  const auto held = plans_.find(plan_id);
  if (held == plans_.end()) return false;
  held->second.run = true;
  return true;
}

std::optional<std::string> PlanCache::approved() {
  std::optional<std::string> id;
  {
    std::lock_guard lock(approved_lock_);
    id = approved_;
  }
  if (!id) return std::nullopt;
  std::lock_guard lock(plans_lock_);
  prune(clocks_.monotonic());
  // The remembered id can outlast its plan, so an approval of a plan since evicted or expired
  // answers none here.
  if (!plans_.contains(*id)) return std::nullopt;
  return id;
}

void PlanCache::note_approved(std::string_view plan_id) {
  const std::string_view trimmed = trim_unicode(plan_id);
  if (trimmed.empty()) return;
  {
    std::lock_guard lock(approved_lock_);
    approved_ = std::string(trimmed);
  }
  spdlog::info("[FORMS] plan {} approved by the person; the app will supply it", escaped_text(trimmed));
}

Claim PlanCache::claim_for_send(std::string_view plan_id) {
  // The test and the mark happen under one lock, so of two simultaneous calls for a free plan only
  // one gets Claimed.
  std::lock_guard lock(plans_lock_);
  prune(clocks_.monotonic());
  const auto held = plans_.find(plan_id);
  if (held == plans_.end()) return Claim::NotHeld;
  if (held->second.claimed) return Claim::AlreadySent;
  held->second.claimed = true;
  spdlog::info("[FORMS] plan {} claimed for send; it cannot be sent again", escaped_text(plan_id));
  return Claim::Claimed;
}

bool PlanCache::release_claim(std::string_view plan_id) {
  std::lock_guard lock(plans_lock_);
  const auto held = plans_.find(plan_id);
  // A plan that is not claimed, or has left the map since its claim, answers false.
  if (held == plans_.end() || !held->second.claimed) return false;
  held->second.claimed = false;
  spdlog::info("[FORMS] plan {} released \u2014 nothing landed, so it may be sent again", escaped_text(plan_id));
  return true;
}

std::size_t PlanCache::held() {
  std::lock_guard lock(plans_lock_);
  return plans_.size();
}

PlanCache& program_plan_cache() {
  static PlanCache cache;
  return cache;
}

vireon::FormPlans form_plans(PlanCache& cache) {
  vireon::FormPlans plans;
  // Both lambdas hold a reference, so the cache must outlive the returned FormPlans.
  plans.get = [&cache](const std::string& plan_id) { return cache.get(plan_id); };
  plans.approved = [&cache] { return cache.approved(); };
  return plans;
}

} // namespace corvella::forms
