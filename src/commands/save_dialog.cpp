/*
 * Lets a worker thread ask for a save path while the chooser runs on the main thread. ask posts a
 * closure that opens the chooser, then waits on a future until the choice arrives. It must not be
 * called on the thread that runs posted work, because the wait would keep the closure from
 * running.
 */
#include "commands/save_dialog.hpp"

#include <atomic>
#include <future>

namespace corvella::commands {

namespace {

using recordings::SaveChoice;

// The one-shot channel: the first answer wins; dropped unanswered, it answers "closed".
class OneShot {
 public:
  ~OneShot() { send(SaveChoice{SaveChoice::Kind::Closed, {}}); }
  void send(SaveChoice choice) {
    // The exchange lets only the first caller through; a second set_value on the same promise
    // would throw.
    if (!sent_.exchange(true)) promise_.set_value(std::move(choice));
  }
  std::future<SaveChoice> receiver() { return promise_.get_future(); }

 private:
  std::promise<SaveChoice> promise_;
  std::atomic<bool> sent_{false};
};

} // namespace

MainThreadSaveDialog::MainThreadSaveDialog(Post post, std::function<ChooserPlace()> place)
    : post_(std::move(post)), place_(std::move(place)) {}

SaveChoice MainThreadSaveDialog::ask(const std::string& suggested_name) {
  auto channel = std::make_shared<OneShot>();
  auto answer = channel->receiver();
  post_([channel, place = place_, suggested_name]() mutable {
    const ChooserPlace where = place();
    if (!where.dialogs) return; // the channel closes with the last holder
    platform::FileDialogRequest request;
    request.save = true;
    request.default_path = suggested_name;
    where.dialogs->choose(request, where.parent, [channel](std::optional<std::vector<std::string>> chosen) {
      if (!chosen) return channel->send(SaveChoice{SaveChoice::Kind::Cancelled, {}});
      channel->send(SaveChoice{SaveChoice::Kind::Chosen, chosen->empty() ? std::string() : chosen->front()});
    });
  });
  // This frame gives up its own reference before waiting. If it kept it, a dropped closure would
  // not destroy the channel, no "closed" would be sent, and get() would wait forever.
  channel.reset();
  return answer.get();
}

} // namespace corvella::commands
