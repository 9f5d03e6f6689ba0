#pragma once

// The recording download's save dialog on the shell's file choosers: asked from a worker thread, shown
// on the main thread, answered back through a one-shot channel. When the chooser can never answer (no
// window loop, the loop ended), the channel closes and the answer is "closed".

#include <functional>
#include <memory>

#include "platform/page_services.hpp"
#include "recordings/download.hpp"

namespace corvella::commands {

// Where the chooser opens, looked up on the main thread: the file choosers and the parent window (a
// GtkWindow, may be null).
struct ChooserPlace {
  std::shared_ptr<platform::FileDialogs> dialogs;
  void* parent = nullptr;
};

class MainThreadSaveDialog final : public recordings::SaveDialog {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // `post` runs work on the main thread (or drops it when it never can); `place` runs there.
  MainThreadSaveDialog(Post post, std::function<ChooserPlace()> place);

  recordings::SaveChoice ask(const std::string& suggested_name) override;

 private:
  Post post_;
  std::function<ChooserPlace()> place_;
};

} // namespace corvella::commands
