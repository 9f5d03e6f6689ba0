/*
 * Implements the values shared with a dictation task, the list of tickets still to be released,
 * and a Task whose thread takes messages from its channel and discards them. The Task keeps its
 * parts but does nothing with them; the thread ends when receive gives nothing more.
 */
#include "dictation/task.hpp"

#include "dictation/mic_test.hpp"

namespace corvella::dictation {

std::string_view trigger_name(Trigger trigger) {
  switch (trigger) {
    case Trigger::Start:
      return "start";
    case Trigger::Organization:
      return "organization";
    case Trigger::Enabled:
      return "enabled";
    case Trigger::Expiry:
      return "expiry";
    case Trigger::Wake:
      return "wake";
  }
  return "start";
}

KeyActionSender TaskSender::key_sender() const {
  return [channel = channel_](KeyActionMsg key) { return channel->send(msg::Key{key.forwarded_at, key.action}); };
}

void TaskShared::set_organization(std::optional<std::string> id) {
  std::lock_guard lock(organization_mutex_);
  organization_ = std::move(id);
}
std::optional<std::string> TaskShared::organization() const {
  std::lock_guard lock(organization_mutex_);
  return organization_;
}
void TaskShared::set_choice(Choice choice) {
  std::lock_guard lock(choice_mutex_);
  choice_ = choice;
}
Choice TaskShared::choice() const {
  std::lock_guard lock(choice_mutex_);
  return choice_;
}
void TaskShared::set_microphone(std::optional<std::string> name) {
  std::lock_guard lock(microphone_mutex_);
  microphone_ = std::move(name);
}
std::optional<std::string> TaskShared::microphone() const {
  std::lock_guard lock(microphone_mutex_);
  return microphone_;
}

void PendingReleases::put(const std::string& session_id, std::optional<std::string> expires_at) {
  std::lock_guard lock(mutex);
  entries[session_id] = std::move(expires_at);
}
std::map<std::string, std::optional<std::string>> PendingReleases::snapshot() const {
  std::lock_guard lock(mutex);
  return entries;
}
// Two levels of optional: the outer one is empty when the session is not listed, the inner one
// when it is listed without an expiry.
std::optional<std::optional<std::string>> PendingReleases::find(const std::string& session_id) const {
  std::lock_guard lock(mutex);
  const auto it = entries.find(session_id);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}
bool PendingReleases::empty() const {
  std::lock_guard lock(mutex);
  return entries.empty();
}

bool take_pending(PendingReleases& pending, const std::string& session_id) {
  std::lock_guard lock(pending.mutex);
  return pending.entries.erase(session_id) > 0;
}

struct Task::State {
  TaskParts parts;
};

Task::Task(TaskParts parts)
    : channel_(std::make_shared<MsgChannel>()), state_(std::make_unique<State>(State{std::move(parts)})) {
  // The thread holds its own reference to the channel and does not use the Task object.
  thread_ = std::thread([channel = channel_] {
    while (channel->receive()) {
    }
  });
}

Task::~Task() {
  stop();
}

void Task::stop() {
  // Closing comes before joining, as the thread may be waiting in receive. The joinable test lets
  // the destructor follow an explicit stop.
  channel_->close();
  if (thread_.joinable()) thread_.join();
}

} // namespace corvella::dictation
