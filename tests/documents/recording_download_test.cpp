// The recording download against a local https storage fake whose certificate a test authority issued:
// the whole file arrives byte for byte through a partial file, and every failure leaves no partial file
// and the chosen file as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "recordings/download.hpp"
#include "recordings/save.hpp"
#include "support/log_capture.hpp"
#include "support/test_ca.hpp"

namespace corvella::recordings {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;

// Answers the dialog as scripted and remembers the names it was asked with.
class ScriptedDialog final : public SaveDialog {
 public:
  // Holds one choice and gives it to every ask, so one dialog can serve several downloads in a
  // test.
  explicit ScriptedDialog(SaveChoice choice) : choice_(std::move(choice)) {}
  // The list stays empty when a download is refused before the dialog, which is how the refusal
  // test tells the two apart.
  SaveChoice ask(const std::string& suggested_name) override {
    asked.push_back(suggested_name);
    return choice_;
  }
  std::vector<std::string> asked;

 private:
  SaveChoice choice_;
};

// Reads in binary so that no byte is translated. A file that is missing or cannot be opened also
// reads as an empty string, so an empty result alone does not prove that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a folder of its own, while the https server is shared by the whole suite. SetUp
// clears the recorded requests but not the routes, so a route set in one test is still there in
// the next.
class RecordingDownload : public ::testing::Test {
 protected:
  // Started on first use and never destroyed, so it serves until the process ends.
  static FakeHttpServer& storage() {
    static auto* instance = [] {
      auto* server = new FakeHttpServer(test::test_ca().server);
      server->start();
      return server;
    }();
    return *instance;
  }

  void SetUp() override {
    storage().clear_requests();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and folder_
    // may take the name only after the call.
    std::string pattern = (fs::temp_directory_path() / "corvella-download-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    target_ = folder_ / "Memo.m4a";
  }
  void TearDown() override {
    // The overload with an error code keeps a failed clean-up from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Adds a slash to the storage's base URL, so the downloads that succeed also show that a
  // configured URL ending in a slash still matches the signed address.
  DownloadSetup setup() const {
    DownloadSetup s;
    s.supabase_url = storage().base_url() + "/";
    s.ca_file = test::test_ca().ca_file;
    return s;
  }
  std::string signed_url(std::string_view path) const { return storage().url(path); }
  // Only names the target and does not create it; tests that need an older file there write it
  // themselves.
  ScriptedDialog choose_target() const { return ScriptedDialog({SaveChoice::Kind::Chosen, target_.string()}); }

  // The names in the folder: a failed download leaves the chosen file as it was and no partial file.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
  fs::path target_;
};

TEST_F(RecordingDownload, SavesAFiftyMegabyteChunkedRecordingByteForByte) {
  std::string audio(50u << 20, '\0');
  // The fixed seed gives the same bytes on every run. Random bytes would reveal a lost, repeated
  // or swapped piece, which the zeros the string starts with would hide.
  std::mt19937_64 random(42);
  for (auto& byte : audio) byte = static_cast<char>(random());
  // The cut points are uneven, from 1 byte to 33 MiB, so the download cannot pass by relying on
  // pieces of equal size.
  storage().route("GET", "/storage/v1/object/sign/recordings/big.m4a",
                  storage().pieces(FakeHttpServer::split_at(audio, {1, 1000, 5u << 20, 17u << 20, 33u << 20}),
                                   "audio/mp4", false, std::chrono::milliseconds(0)));
  // The temporary stream closes at the end of this statement, so the older file is complete on
  // disk before the download has to replace it.
  std::ofstream(target_) << "the older recording";

  test::LogCapture log;
  auto dialog = choose_target();
  // The suggested name contains folders and "..", but the dialog must be asked with the last part
  // only, "Memo.m4a".
  const auto saved = recording_download(
      setup(), dialog, signed_url("/storage/v1/object/sign/recordings/big.m4a?token=t"), "recordings/../Memo.m4a");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved.value());
  EXPECT_EQ(dialog.asked, std::vector<std::string>{"Memo.m4a"});
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 50 MiB strings on a mismatch.
  EXPECT_TRUE(read_file(target_) == audio);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"Memo.m4a"});

  const auto request = storage().last_request();
  ASSERT_TRUE(request);
  // The signed address carries its own token in the query, so no Authorization value may go with
  // it.
  EXPECT_EQ(request->header("Authorization"), "");
  EXPECT_NE(log.text().find("[RECORDINGS] download -> saved"), std::string::npos);
  // The log may say that a download was saved, but neither the token of the address nor the folder
  // the person chose.
  EXPECT_EQ(log.text().find("token=t"), std::string::npos);
  EXPECT_EQ(log.text().find(folder_.string()), std::string::npos);
}

TEST_F(RecordingDownload, FailuresLeaveNoPartialFileAndTheOldFileIntact) {
  // A body that announces 1 MiB and breaks off after half of it.
  storage().route("GET", "/broken", [](const httplib::Request&, httplib::Response& response) {
    // The first call has offset 0 and writes 524288 bytes. The next has offset 524288, which is 1
    // << 19, and returns false, so the connection ends short of the announced 1048576 bytes.
    response.set_content_provider(1u << 20, "audio/mp4", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset >= (1u << 19)) return false;
      const std::string half(1u << 19, 'a');
      sink.write(half.data(), half.size());
      return true;
    });
  });
  storage().route("GET", "/denied", FakeHttpServer::respond(403, R"({"error":"expired"})", "application/json"));
  // Answers any path with 200, so a redirect that was followed would show twice: as a saved wrong
  // file and as a request recorded here.
  FakeHttpServer elsewhere;
  elsewhere.route("*", "^.*$", FakeHttpServer::respond(200, "not the recording"));
  elsewhere.start();
  storage().route("GET", "/moved", FakeHttpServer::redirect(elsewhere.url("/audio.m4a"), 302));

  // An empty log text means that the case makes no demand on the log.
  struct Case {
    std::string path;
    AppError error;
    std::string log;
  };
  const std::vector<Case> cases{
      {"/broken", AppError::network("the download was interrupted"), ""},
      {"/denied", AppError::network("the recording could not be downloaded"), "[RECORDINGS] download -> 403"},
      {"/moved", AppError::network("the recording could not be downloaded"), "[RECORDINGS] download -> 302"},
  };
  for (const auto& c : cases) {
    // Written anew in each round, so every case starts from the same old file whatever the one
    // before it did.
    std::ofstream(target_, std::ios::trunc) << "the older recording";
    test::LogCapture log;
    auto dialog = choose_target();
    EXPECT_EQ(recording_download(setup(), dialog, signed_url(c.path), "Memo.m4a").error(), c.error) << c.path;
    EXPECT_EQ(read_file(target_), "the older recording") << c.path;
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Memo.m4a"}) << c.path;
    if (!c.log.empty()) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }
  // The redirect was not followed: nothing reached the other host.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(RecordingDownload, RefusesBeforeTheDialogAndSendsNothingOnCancel) {
  storage().route("GET", "/audio", FakeHttpServer::respond(200, "audio"));
  // Port 1, or port 2 when the storage itself has port 1, so this address never names the
  // storage's own port.
  const std::string other_port = "https://127.0.0.1:" + std::to_string(storage().port() == 1 ? 2 : 1) + "/audio";
  // Each address departs from the storage's in one way: plain http, another port, a user name
  // before the host, or "localhost" in place of 127.0.0.1. The last is refused although it usually
  // means the same machine.
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(storage().port()) + "/audio", other_port,
                                 "https://user@127.0.0.1:" + std::to_string(storage().port()) + "/audio",
                                 std::string("https://localhost:") + std::to_string(storage().port()) + "/audio"}) {
    auto dialog = choose_target();
    EXPECT_EQ(recording_download(setup(), dialog, url, "Memo.m4a").error(),
              AppError::validation("not a download from this app's storage"))
        << url;
    EXPECT_TRUE(dialog.asked.empty()) << url;
  }

  // A cancel is a successful answer with the value false, while a dialog that closed without a
  // choice is an error. Callers must keep the two apart.
  ScriptedDialog cancelled({SaveChoice::Kind::Cancelled, {}});
  EXPECT_FALSE(recording_download(setup(), cancelled, signed_url("/audio"), "Memo.m4a").value());
  ScriptedDialog closed({SaveChoice::Kind::Closed, {}});
  EXPECT_EQ(recording_download(setup(), closed, signed_url("/audio"), "Memo.m4a").error(),
            AppError::file("the save dialog could not be opened"));
  // "/" has no file name from which a partial name could be made, so the download fails before it
  // sends a request.
  ScriptedDialog root({SaveChoice::Kind::Chosen, "/"});
  EXPECT_EQ(recording_download(setup(), root, signed_url("/audio"), "Memo.m4a").error(), not_saved());
  // The /audio route would have answered, so an empty list means that no call above went as far as
  // sending.
  EXPECT_TRUE(storage().requests().empty());
}

TEST_F(RecordingDownload, TrustsOnlyItsAuthorityAndWritesAnEmptyRecording) {
  storage().route("GET", "/empty", FakeHttpServer::respond(200, ""));
  auto dialog = choose_target();
  EXPECT_TRUE(recording_download(setup(), dialog, signed_url("/empty"), "Memo.m4a").value());
  EXPECT_EQ(read_file(target_), "");

  // A server whose certificate the authority never issued is no storage of ours.
  FakeHttpServer stranger(test::test_ca().stranger);
  stranger.route("GET", "/audio", FakeHttpServer::respond(200, "audio"));
  stranger.start();
  DownloadSetup s = setup();
  // The configured URL moves to the stranger too. Otherwise the address check would refuse first
  // and the certificate would never be tested.
  s.supabase_url = stranger.base_url();
  std::ofstream(target_, std::ios::trunc) << "kept";
  EXPECT_EQ(recording_download(s, dialog, stranger.url("/audio"), "Memo.m4a").error(),
            AppError::network("the recording could not be downloaded"));
  EXPECT_EQ(read_file(target_), "kept");
}

TEST(PartPath, IsAFreshHiddenNameBesideTheTarget) {
  // Two calls for one target must differ, so that two downloads to the same file do not share a
  // partial file.
  const auto first = part_path("/tmp/Downloads/Memo.m4a").value();
  const auto second = part_path("/tmp/Downloads/Memo.m4a").value();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), "/tmp/Downloads");
  const std::string name = first.filename().string();
  EXPECT_TRUE(name.starts_with(".Memo.m4a.")) << name;
  EXPECT_TRUE(name.ends_with(".part")) << name;
  // The name is 10 bytes of ".Memo.m4a.", 36 that vary and 5 of ".part", 51 in all.
  EXPECT_EQ(name.size(), std::string(".Memo.m4a.").size() + 36 + 5);
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD, which takes three bytes. The 10 bytes
  // compared are therefore 4 of ".bad", 3 of the replacement and 3 of ".m4".
  EXPECT_EQ(part_path("/tmp/bad\xff.m4a").value().filename().string().substr(0, 10), ".bad\ufffd.m4");
  // The root has no file name, a bare name has no folder, and a path ending in a slash has an
  // empty file name; each is refused.
  for (const char* target : {"/", "Memo.m4a", "/tmp/Downloads/"}) EXPECT_EQ(part_path(target).error(), not_saved());
}

TEST(PartPath, StaysWithinTheLongestFileNameAndCutsOnlyBetweenCharacters) {
  struct Case {
    std::string name;
    std::string kept; // the start of the chosen name the partial name keeps
  };
  const std::string umlauts = [] {
    std::string text;
    for (int i = 0; i < 127; ++i) text += "\xC3\xA4"; // 254 bytes of "ä"
    return text;
  }();
  // Of the 255 bytes allowed, two dots, 36 varying characters and ".part" take 43, which leaves
  // 212 for the chosen name. In the last case 212 bytes would be "c" and 105 and a half umlauts,
  // so the cut moves back to 1 + 210 = 211 bytes.
  const std::vector<Case> cases{
      {std::string(211, 'a') + ".m4a", std::string(211, 'a') + "."},
      {std::string(251, 'b') + ".m4a", std::string(212, 'b')},
      {umlauts + "x", umlauts.substr(0, 212)},
      {std::string(1, 'c') + umlauts, "c" + umlauts.substr(0, 210)},
  };
  for (const auto& c : cases) {
    const std::string part = part_path("/tmp/" + c.name).value().filename().string();
    EXPECT_LE(part.size(), kMaxFileNameBytes) << c.name.size();
    EXPECT_EQ(part.substr(0, 1 + c.kept.size()), "." + c.kept) << c.name.size();
    // The exact size shows that nothing more is cut than needed: 255 bytes when 212 are kept, 254
    // when 211 are.
    EXPECT_EQ(part.size(), 1 + c.kept.size() + 1 + 36 + 5) << c.name.size();
  }
}

TEST_F(RecordingDownload, SavesUnderAChosenNameOfTheLongestLength) {
  storage().route("GET", "/storage/v1/object/sign/recordings/r.m4a",
                  FakeHttpServer::respond(200, "audio bytes", "audio/mp4"));
  // 251 + 4 = 255 bytes is already the limit, so a partial name that only added to it would be too
  // long to create. The finished file must still carry the full name.
  const fs::path longest = folder_ / (std::string(251, 'n') + ".m4a");
  ASSERT_EQ(longest.filename().string().size(), kMaxFileNameBytes);
  ScriptedDialog dialog({SaveChoice::Kind::Chosen, longest.string()});
  const auto saved =
      recording_download(setup(), dialog, signed_url("/storage/v1/object/sign/recordings/r.m4a?token=t"), "r.m4a");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved.value());
  EXPECT_EQ(read_file(longest), "audio bytes");
  EXPECT_EQ(folder_names(), std::vector<std::string>{longest.filename().string()});
}

} // namespace
} // namespace corvella::recordings
