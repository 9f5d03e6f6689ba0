// The recording download with the real GTK save dialog on a display of the test's own: the dialog opens
// with the suggested name (a screenshot is kept as a test artifact), a cancel answers false without a
// request, and a chosen file receives the recording.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "commands/save_dialog.hpp"
#include "platform/page_services.hpp"
#include "platform/shell.hpp"
#include "recordings/download.hpp"
#include "support/test_ca.hpp"

namespace corvella::commands {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;

// Finds a file chooser that is on screen, or null if there is none. The list is freed but its
// widgets are not, because it holds no references to them; the returned pointer is borrowed and
// lasts only as long as the dialog. As a GTK call it belongs on the main thread.
GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER(widget) && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

// The state one dialog test shares with download_with. The test sets on_dialog and download_with
// fills in the rest. The timer and the draw handler keep pointers into it, so it must outlive the
// main loop's run.
struct DialogRun {
  GMainLoop* loop = nullptr;
  std::future<AppResult<bool>> download;
  std::function<void(GtkWidget*)> on_dialog; // called once the dialog has been drawn
  bool drawn = false;
  bool handled = false;
  std::string current_name;
};

class SaveDialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip ends SetUp here, before the toolkit, the server and the folder are set up, and the
    // test body does not run.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display (CTest gives this suite one of its own)";
    ASSERT_TRUE(platform::Shell::init_toolkit());
    storage_.route("GET", "/storage/v1/object/sign/r/voice.m4a", FakeHttpServer::respond(200, "the audio bytes"));
    storage_.start();
    std::string pattern = (fs::temp_directory_path() / "corvella-dialog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // TearDown also runs after a skip, when folder_ is still empty. The error code keeps a failed
    // removal from throwing.
    fs::remove_all(folder_, ignored);
  }

  // Runs the download on a worker with the shell's own chooser, and `on_dialog` on the main loop once
  // the dialog is on screen; returns the download's result.
  AppResult<bool> download_with(DialogRun& run) {
    recordings::DownloadSetup setup;
    setup.supabase_url = storage_.base_url();
    setup.ca_file = test::test_ca().ca_file;
    run.loop = g_main_loop_new(nullptr, FALSE);
    // The download waits for the dialog's answer, and the dialog needs the main loop, so the two
    // cannot share a thread. The worker uses this fixture's storage_, which is why download_with
    // returns only after it has the worker's result.
    run.download = std::async(std::launch::async, [this, setup] {
      MainThreadSaveDialog dialog(platform::Shell::post, [] {
        return ChooserPlace{platform::system_page_services().dialogs, nullptr};
      });
      return recordings::recording_download(setup, dialog, storage_.url("/storage/v1/object/sign/r/voice.m4a?t=1"),
                                            "r/voice memo.m4a");
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Allocated on the heap because the timer reads it on each tick; the destroy function passed
    // with the timer deletes it when the source is removed.
    struct Poll {
      DialogRun* run;
      std::chrono::steady_clock::time_point deadline;
    };
    // Ticks every 20 ms on the main loop and moves the test through its stages: wait for the
    // dialog, wait for a draw, run on_dialog once, wait for the download. The lambda captures
    // nothing, as a C callback requires, so its state comes through the data pointer.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
          auto* poll = static_cast<Poll*>(data);
          DialogRun& r = *poll->run;
          // A wait of zero seconds only asks whether the worker has finished; a longer one would
          // block the loop that the dialog runs on. This is the one place that quits the loop.
          if (r.download.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            g_main_loop_quit(r.loop);
            return G_SOURCE_REMOVE;
          }
          if (std::chrono::steady_clock::now() > poll->deadline) {
            // A dialog still open is closed, so the download ends and the test fails instead of hanging.
            if (GtkWidget* chooser = open_chooser()) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            ADD_FAILURE() << "the download did not end in time";
            // With the deadline out of reach the failure is recorded once, and the later ticks
            // only wait for the download to end.
            poll->deadline = std::chrono::steady_clock::time_point::max();
            return G_SOURCE_CONTINUE;
          }
          GtkWidget* chooser = open_chooser();
          // Once handled, the timer goes on only to notice the end of the download or the
          // deadline.
          if (chooser == nullptr || r.handled) return G_SOURCE_CONTINUE;
          // A mapped dialog may not have painted yet, and a screenshot taken then could be blank.
          // So on_dialog waits until a draw has been seen, and one is requested here.
          if (!r.drawn) {
            // Connected after the default handler, so the flag is set once the dialog has painted
            // itself. Returning FALSE lets other handlers of the signal run. The plus sign turns
            // the lambda into the function pointer that G_CALLBACK can cast.
            g_signal_connect_after(chooser, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                                     *static_cast<bool*>(flag) = true;
                                     return FALSE;
                                   }),
                                   &r.drawn);
            gtk_widget_queue_draw(chooser);
            return G_SOURCE_CONTINUE;
          }
          // Set before on_dialog runs, so no later tick can call it a second time.
          r.handled = true;
          // GTK hands over a newly allocated string that must be freed. Null is turned into an
          // empty string because a std::string cannot be made from it.
          char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
          r.current_name = name != nullptr ? name : "";
          g_free(name);
          r.on_dialog(chooser);
          return G_SOURCE_CONTINUE;
        },
        new Poll{&run, deadline}, [](gpointer data) { delete static_cast<Poll*>(data); });
    // Returns only after the timer has seen the future ready, so get() below does not wait. If the
    // worker threw, get() throws the same exception here.
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    return run.download.get();
  }

  // Puts the file in the run's own folder when the environment names one, otherwise under the
  // temporary folder, and creates the folder if it is not there yet.
  static fs::path artifact(const std::string& name) {
    const char* run_dir = std::getenv("CORVELLA_TEST_RUN_DIR");
    const fs::path folder = fs::path(run_dir ? run_dir : fs::temp_directory_path().string()) / "documents";
    fs::create_directories(folder);
    return folder / name;
  }

  FakeHttpServer storage_{test::test_ca().server};
  fs::path folder_;
};

TEST_F(SaveDialogWindow, OpensWithTheSuggestedNameAndACancelSendsNothing) {
  const fs::path screenshot = artifact("save-dialog.png");
  // A screenshot left by an earlier run would satisfy the exists check below even if this run
  // saved none.
  fs::remove(screenshot);
  DialogRun run;
  run.on_dialog = [&](GtkWidget* chooser) {
    GdkWindow* window = gtk_widget_get_window(chooser);
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    // The capture can fail and give null; then no file is written and the exists check reports it.
    // Otherwise the caller owns the pixbuf and must release it.
    if (pixels != nullptr) {
      gdk_pixbuf_save(pixels, screenshot.c_str(), "png", nullptr, nullptr);
      g_object_unref(pixels);
    }
    // Comes after the capture because the response ends the dialog and its window with it.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  };
  const auto result = download_with(run);
  ASSERT_TRUE(run.handled) << "the save dialog never opened";
  // The download was asked to suggest "r/voice memo.m4a"; the dialog shows only the part after the
  // slash.
  EXPECT_EQ(run.current_name, "voice memo.m4a");
  EXPECT_TRUE(fs::exists(screenshot)) << screenshot;
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result.value());
  EXPECT_TRUE(storage_.requests().empty());
}

TEST_F(SaveDialogWindow, TheChosenFileReceivesTheRecording) {
  DialogRun run;
  run.on_dialog = [&](GtkWidget* chooser) {
    // Only the folder is changed. The name stays as suggested, so the recording must arrive as
    // "voice memo.m4a" in folder_.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder_.c_str());
    // The chooser changes folder on its own time; the file is accepted once the folder is the current one.
    struct Accept {
      GtkWidget* chooser;
      fs::path folder;
    };
    // A second timer on the same loop, so this callback returns at once and the chooser gets the
    // time it needs to change folder.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
          auto* accept = static_cast<Accept*>(data);
          if (!gtk_widget_get_mapped(accept->chooser)) return G_SOURCE_REMOVE; // closed meanwhile
          // The result is a newly allocated string, or null while the chooser has no current
          // folder, which counts as not there yet.
          char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(accept->chooser));
          const bool there = current != nullptr && fs::path(current) == accept->folder;
          g_free(current);
          if (!there) return G_SOURCE_CONTINUE;
          gtk_dialog_response(GTK_DIALOG(accept->chooser), GTK_RESPONSE_ACCEPT);
          return G_SOURCE_REMOVE;
        },
        new Accept{GTK_WIDGET(g_object_ref(chooser)), folder_},
        [](gpointer data) {
          // Runs whichever way the timer ends. The reference taken when the timer was made keeps
          // the chooser a valid object for the mapped check even after the dialog is closed, and
          // it is given back here.
          auto* accept = static_cast<Accept*>(data);
          g_object_unref(accept->chooser);
          delete accept;
        });
  };
  const auto result = download_with(run);
  ASSERT_TRUE(run.handled) << "the save dialog never opened";
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result.value());
  std::ifstream in(folder_ / "voice memo.m4a", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the audio bytes");
}

} // namespace
} // namespace corvella::commands
