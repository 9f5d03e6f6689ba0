// Our web process extension: WebKit loads it into each web process of the program's pages. Its one
// job is the page's side of a shared-memory hand-over of a byte-path answer (platform/shared_bytes.hpp):
// it marks the top frame as able to take one, and copies a handed-over memory file into a typed array
// that it gives to the bridge script.
//
// It runs inside WebKit's process, so it trusts nothing of a message it cannot check: the name, the
// parameters' type, one descriptor, and a file at least as long as the size it names.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string_view>

#include "platform/shared_bytes.hpp"

namespace {

namespace sb = corvella::platform::shared_bytes;

constexpr const char* kContextKey = "corvella-top-frame-context";

// A read-only mapping of a memory file, closed and unmapped when it goes.
class Mapping {
 public:
  Mapping(int fd, std::size_t size) : fd_(fd), size_(size) {
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0 || info.st_size < 0 || static_cast<std::size_t>(info.st_size) < size_) {
      return;
    }
    if (size_ == 0) {
      ok_ = true;
      return;
    }
    void* data = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (data != MAP_FAILED) {
      data_ = data;
      ok_ = true;
    }
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != nullptr) munmap(data_, size_);
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  int fd_;
  std::size_t size_;
  void* data_ = nullptr;
  bool ok_ = false;
};

// The top frame's script context of the page's main world, kept on the page for the hand-overs.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* present = jsc_value_new_boolean(context, TRUE);
  jsc_value_object_define_property_data(global, sb::kPresentFlag, JSC_VALUE_PROPERTY_CONFIGURABLE, present);
  g_object_unref(present);
  g_object_unref(global);
  g_object_set_data_full(G_OBJECT(page), kContextKey, context, g_object_unref); // takes the context
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != sb::kMessageName) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(sb::kMessageFormat)) ||
      descriptors == nullptr || g_unix_fd_list_get_length(descriptors) != 1) {
    return TRUE;
  }
  guint64 id = 0;
  guint64 size = 0;
  g_variant_get(parameters, sb::kMessageFormat, &id, &size);
  const Mapping mapping(g_unix_fd_list_get(descriptors, 0, nullptr), static_cast<std::size_t>(size));
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!mapping.ok() || context == nullptr) return TRUE;

  JSCValue* deliver = jsc_context_get_value(context, sb::kDeliver);
  if (jsc_value_is_function(deliver)) {
    JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, mapping.size());
    gsize length = 0;
    void* into = jsc_value_typed_array_get_data(bytes, &length);
    if (into != nullptr && length == mapping.size() && length > 0) std::memcpy(into, mapping.data(), length);
    JSCValue* result =
        jsc_value_function_call(deliver, G_TYPE_DOUBLE, static_cast<double>(id), JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
    g_object_unref(bytes);
  }
  g_object_unref(deliver);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
