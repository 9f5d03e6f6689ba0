/*
 * Taking the slot flips an atomic flag from false to true, and the lease keeps a pointer to that
 * flag; release stores false once and nulls the pointer, so a moved-from lease frees nothing.
 */
#include "forms/import_slot.hpp"

#include <spdlog/spdlog.h>

namespace corvella::forms {

ImportLease& ImportLease::operator=(ImportLease&& other) noexcept {
  if (this != &other) {
    // A lease already held here is freed first; overwriting its pointer would leave that flag
    // true.
    release();
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

ImportLease::~ImportLease() {
  release();
}

void ImportLease::release() {
  if (slot_ == nullptr) return;
  slot_->store(false);
  slot_ = nullptr;
  spdlog::debug("[FORMS] import slot released");
}

std::optional<ImportLease> ImportSlot::acquire() {
  bool expected = false;
  if (!in_flight_.compare_exchange_strong(expected, true)) return std::nullopt;
  spdlog::debug("[FORMS] import slot taken");
  return ImportLease(&in_flight_);
}

ImportSlot& program_import_slot() {
  static ImportSlot slot;
  return slot;
}

} // namespace corvella::forms
