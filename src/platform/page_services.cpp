/*
 * Puts link opening, clipboard writes and file choosing on the desktop through open_url and GTK.
 * Choosing is asynchronous: choose sets up a native dialog, hands the caller's callback to a
 * heap-allocated job and returns, and the response handler later reports the result and frees the
 * job. That state travels with each dialog, not in the service object, so one chooser does not
 * disturb another.
 */
#include "platform/page_services.hpp"

#include <gtk/gtk.h>

namespace corvella::platform {
namespace {

class SystemLinkOpener final : public LinkOpener {
 public:
  Result<void, OpenUrlError> open(std::string_view url) override { return open_url(url); }
};

class GtkClipboardWriter final : public Clipboard {
 public:
  void write_text(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
  }
};

// Carries one dialog from choose to its response. It holds the reference from
// gtk_file_chooser_native_new, without which the dialog would not live until the answer.
struct ChooserJob {
  GtkFileChooserNative* chooser = nullptr;
  FileDialogs::Done done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      chosen->emplace_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
  }
  // The signal emission holds its own reference, so dropping ours inside the handler does not free
  // the dialog under GTK.
  g_object_unref(job->chooser);
  job->done(std::move(chosen));
}

class GtkFileDialogs final : public FileDialogs {
 public:
  void choose(const FileDialogRequest& request, void* parent, Done done) override {
    const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = !request.title.empty() ? request.title : (request.save ? "Save" : "Open");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent != nullptr ? GTK_WINDOW(parent) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, !request.save && request.multiple);
    if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (!request.default_path.empty()) {
      // A bare name such as "report.pdf" names no folder, so when saving it only fills the name
      // field; "/tmp/report.pdf" goes on to the checks below.
      if (request.save && request.default_path.find('/') == std::string::npos) {
        gtk_file_chooser_set_current_name(files, request.default_path.c_str());
      } else if (g_file_test(request.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        // gtk_file_chooser_set_filename would select the folder inside its parent; this opens it.
        gtk_file_chooser_set_current_folder(files, request.default_path.c_str());
      } else {
        gtk_file_chooser_set_filename(files, request.default_path.c_str());
      }
    }
    for (const FileFilter& filter : request.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const std::string& extension : filter.extensions) {
        // The extension "pdf" becomes "*.pdf", while "*" stays as it is, since "*.*" would miss
        // names without a dot.
        gtk_file_filter_add_pattern(gtk_filter, (extension == "*" ? std::string("*") : "*." + extension).c_str());
      }
      gtk_file_chooser_add_filter(files, gtk_filter); // takes the filter
    }
    auto* job = new ChooserJob{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

} // namespace

PageServices system_page_services() {
  return PageServices{std::make_shared<SystemLinkOpener>(), std::make_shared<GtkClipboardWriter>(),
                      std::make_shared<GtkFileDialogs>()};
}

} // namespace corvella::platform
