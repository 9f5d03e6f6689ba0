#pragma once

// The one-at-a-time slot of live form imports: at most one live write is past its server check at any
// time. Taking the slot answers a lease; dropping the lease frees the slot, on every path out of its
// owner (a return, an exception, a task abandoned midway).

#include <atomic>
#include <optional>
#include <utility>

namespace corvella::forms {

class ImportSlot;

// Proof of holding the import slot; frees it when it ends. Movable, not copyable.
class ImportLease {
 public:
  ImportLease(ImportLease&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  ImportLease& operator=(ImportLease&& other) noexcept;
  ImportLease(const ImportLease&) = delete;
  ImportLease& operator=(const ImportLease&) = delete;
  ~ImportLease();

 private:
  friend class ImportSlot;
  explicit ImportLease(std::atomic<bool>* slot) : slot_(slot) {}
  void release();

  std::atomic<bool>* slot_;
};

class ImportSlot {
 public:
  ImportSlot() = default;
  ImportSlot(const ImportSlot&) = delete;
  ImportSlot& operator=(const ImportSlot&) = delete;

  // A lease when the slot was free; none while another lease holds it.
  std::optional<ImportLease> acquire();

 private:
  std::atomic<bool> in_flight_{false};
};

// The program's one slot.
ImportSlot& program_import_slot();

} // namespace corvella::forms
