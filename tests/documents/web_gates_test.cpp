// The image and recording gates: which method-and-path forms pass, the body rules, the URLs they lead
// to, and their log lines.

#include <gtest/gtest.h>

#include "images/images.hpp"
#include "recordings/recordings_api.hpp"

namespace corvella {
namespace {

// The canonical spelling, lower case with hyphens. It is the form an admitted route must hand
// back, whichever accepted spelling came in.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The same UUID as kId, in upper case and without hyphens. The rows that use it hold only if the
// route is normalised to kId.
constexpr const char* kUpper = "0F8FAD5BD9CB469FA16570867728950E";

// A JSON object of exactly `size` bytes.
std::string object_of_size(std::size_t size) {
  // The frame is 11 bytes, so object_of_size(4096) carries 4085 letters. A size under 11 would
  // wrap the unsigned subtraction and make the string constructor throw.
  const std::string frame = R"({"name":""})";
  return R"({"name":")" + std::string(size - frame.size(), 'x') + R"("})";
}

// Matching is exact: methods are case-sensitive, the path has no leading or trailing slash, and
// the only query that passes is "?size=card" on a GET with an id. Even a bare "?" turns an
// admitted path into a refused one.
TEST(ImagesGate, AdmitsExactlyTheFourCalls) {
  using Kind = images::ImagesRoute::Kind;
  struct Case {
    std::string method;
    std::string path;
    // Without a value the row must be refused.
    std::optional<Kind> kind;
  };
  const std::string id(kId);
  const std::vector<Case> cases{
      {"POST", "images", Kind::Prepare},
      {"POST", "images/" + id + "/uploaded", Kind::Uploaded},
      {"GET", "images/" + id, Kind::Get},
      {"GET", "images/" + std::string(kUpper), Kind::Get},
      {"GET", "images/{" + id + "}", Kind::Get},
      {"GET", "images/" + id + "?size=card", Kind::GetCard},
      {"GET", "images/" + id + "?size=thumb", std::nullopt},
      {"GET", "images/" + id + "?size=card&x=1", std::nullopt},
      {"GET", "images/" + id + "?SIZE=card", std::nullopt},
      {"GET", "images/" + id + "?", std::nullopt},
      {"get", "images/" + id, std::nullopt},
      {"post", "images", std::nullopt},
      {"PUT", "images", std::nullopt},
      {"DELETE", "images/" + id, std::nullopt},
      {"POST", "/images", std::nullopt},
      {"POST", "images/", std::nullopt},
      {"GET", "images/", std::nullopt},
      {"POST", "images?x", std::nullopt},
      {"POST", "images/not-a-uuid/uploaded", std::nullopt},
      {"GET", "images/" + id + "/../secrets", std::nullopt},
      {"GET", "notes/" + id, std::nullopt},
  };
  for (const auto& c : cases) {
    auto admitted = images::route(c.method, c.path);
    if (c.kind) {
      // An ASSERT rather than an EXPECT, because the next lines read value(). A failure ends the
      // whole test, so later rows do not run.
      ASSERT_TRUE(admitted) << c.method << " " << c.path;
      EXPECT_EQ(admitted.value().kind, *c.kind) << c.path;
      // Prepare names no image yet, so there is no id to compare. For the other kinds this
      // comparison shows that the bare upper-case and the braced spellings both come out as kId.
      if (*c.kind != Kind::Prepare) {
        EXPECT_EQ(admitted.value().id, kId) << c.path;
      }
    } else {
      // The refusal repeats method and path exactly as given, so "get" stays in lower case in the
      // message.
      EXPECT_EQ(admitted.error(), AppError::validation("not an image request: " + c.method + " " + c.path));
    }
  }
  // Called directly, the id parser names the id as the problem. Inside route() the same kind of
  // failure, as in "images/not-a-uuid/uploaded", must still give the general "not an image
  // request" message.
  EXPECT_EQ(images::uuid("nope").error(), AppError::validation("image id is not a UUID"));
}

TEST(ImagesGate, ChecksTheBodyByKind) {
  const images::ImagesRoute prepare{images::ImagesRoute::Kind::Prepare, {}};
  const images::ImagesRoute get{images::ImagesRoute::Kind::Get, kId};
  struct Case {
    // Points at the two locals above, which therefore have to outlive the table.
    const images::ImagesRoute* route;
    // No body and an empty body are different inputs. For Prepare, the first is reported as
    // missing and the second as not a JSON object; for Get, the first is accepted and the second
    // refused.
    std::optional<std::string> body;
    std::optional<std::string> error; // none: accepted
  };
  // The limit is inclusive: 4096 bytes pass and 4097 do not. The oversized body is itself a valid
  // object, so only its length can cause the refusal. Whitespace after the object is accepted, any
  // other trailing text is not.
  const std::vector<Case> cases{
      {&prepare, std::nullopt, "an image reservation needs a body"},
      {&prepare, object_of_size(4096), std::nullopt},
      {&prepare, object_of_size(4097), "image request body is too large"},
      {&prepare, "[]", "image request body is not a JSON object"},
      {&prepare, "\"text\"", "image request body is not a JSON object"},
      {&prepare, "", "image request body is not a JSON object"},
      {&prepare, "{} x", "image request body is not a JSON object"},
      {&prepare, "{\"b\":1,\"a\":2}  \n", std::nullopt},
      {&get, std::nullopt, std::nullopt},
      {&get, "", "this image request takes no body"},
      {&get, "{}", "this image request takes no body"},
  };
  for (const auto& c : cases) {
    auto checked = images::checked_body(*c.route, c.body);
    if (c.error) {
      EXPECT_EQ(checked.error(), AppError::validation(*c.error)) << c.body.value_or("(none)");
    } else {
      ASSERT_TRUE(checked) << c.body.value_or("(none)");
      // An accepted body must still be there afterwards, and an absent one must stay absent.
      EXPECT_EQ(checked.value().has_value(), c.body.has_value());
    }
  }
}

TEST(ImagesGate, ResolvesItsPathsAgainstTheBase) {
  using Kind = images::ImagesRoute::Kind;
  const std::string id(kId);
  EXPECT_EQ(images::images_url("https://web.example.com", {Kind::Prepare, {}}).value(),
            "https://web.example.com/api/images");
  EXPECT_EQ(images::images_url("https://web.example.com", {Kind::GetCard, id}).value(),
            "https://web.example.com/api/images/" + id + "?size=card");
  // A path in the base loses its last segment; only one ending in "/" is kept.
  EXPECT_EQ(images::images_url("https://web.example.com/x", {Kind::Uploaded, id}).value(),
            "https://web.example.com/api/images/" + id + "/uploaded");
  EXPECT_EQ(images::images_url("https://web.example.com/x/", {Kind::Get, id}).value(),
            "https://web.example.com/x/api/images/" + id);
  // An unusable base is an internal error, whereas a bad path or body in the tests above is a
  // validation error.
  EXPECT_EQ(images::images_url("not a url", {Kind::Get, id}).error(),
            AppError::internal("web platform URL is invalid"));
}

TEST(ImagesGate, LogLineAndStorage) {
  using namespace std::chrono;
  // Durations are cut to whole milliseconds, not rounded: 1999 microseconds print as 1 ms. The
  // line names the kind of request but not the image id.
  EXPECT_EQ(images::request_log_line("GET", {images::ImagesRoute::Kind::GetCard, kId}, 200, microseconds(1999)),
            "[IMAGES] GET get card -> 200 in 1 ms");
  // A missing status means no response arrived, and the line says so in place of a number.
  EXPECT_EQ(images::request_log_line("POST", {images::ImagesRoute::Kind::Prepare, {}}, std::nullopt, seconds(30)),
            "[IMAGES] POST prepare -> no answer in 30000 ms");
  // All three trailing slashes go, not just one. The comparison is on the text, so key names and
  // their order are fixed too.
  EXPECT_EQ(to_json_text(images::images_storage("https://ref.example.co///", "anon").to_json()),
            R"({"supabaseUrl":"https://ref.example.co","anonKey":"anon"})");
}

TEST(RecordingsGate, AdmitsExactlyTheTenForms) {
  using Kind = recordings::RecordingsRoute::Kind;
  struct Case {
    std::string method;
    std::string path;
    std::optional<Kind> kind;
    // Left out in the refused rows, where it is never read.
    std::string url_path = {};
  };
  const std::string id(kId);
  const std::string rec = "notes/recordings/" + id;
  // The position of the id tells the forms apart: "notes/<id>/recordings" lists or prepares,
  // "notes/recordings/<id>" addresses one recording. "notes/transcription/recordings" has the
  // shape of a list but no UUID in the middle, so it is refused.
  const std::vector<Case> cases{
      {"GET", "notes/transcription/capability", Kind::Capability, "/api/notes/transcription/capability"},
      {"GET", "notes/" + id + "/recordings", Kind::List, "/api/notes/" + id + "/recordings"},
      {"GET", "notes/recordings/" + std::string(kUpper), Kind::Get, "/api/" + rec},
      {"GET", rec + "/audio", Kind::Audio, "/api/" + rec + "/audio"},
      {"GET", rec + "/audio?download=1", Kind::Audio, "/api/" + rec + "/audio?download=1"},
      {"POST", rec + "/inserted", Kind::Inserted, "/api/" + rec + "/inserted"},
      {"POST", rec + "/transcribe", Kind::Transcribe, "/api/" + rec + "/transcribe"},
      {"DELETE", rec, Kind::Delete, "/api/" + rec},
      {"POST", "notes/" + id + "/recordings", Kind::Prepare, "/api/notes/" + id + "/recordings"},
      {"POST", rec + "/uploaded", Kind::Uploaded, "/api/" + rec + "/uploaded"},
      {"GET", rec + "/audio?download=0", std::nullopt},
      {"GET", rec + "/audio?download=1&x=2", std::nullopt},
      {"GET", rec + "/audio?", std::nullopt},
      {"GET", rec + "?download=1", std::nullopt},
      {"GET", "notes/transcription/capability?x", std::nullopt},
      {"GET", "notes/transcription/recordings", std::nullopt},
      {"DELETE", "notes/" + id + "/recordings", std::nullopt},
      {"delete", rec, std::nullopt},
      {"PUT", rec, std::nullopt},
      {"POST", "/" + rec + "/uploaded", std::nullopt},
      {"GET", rec + "/", std::nullopt},
      {"GET", "notes//recordings", std::nullopt},
      {"GET", "notes/recordings/../../admin", std::nullopt},
  };
  for (const auto& c : cases) {
    auto admitted = recordings::route(c.method, c.path);
    if (c.kind) {
      // The streamed text is evaluated only when the assertion fails, so error() is never asked of
      // an admitted route.
      ASSERT_TRUE(admitted) << c.method << " " << c.path << " " << admitted.error();
      EXPECT_EQ(admitted.value().kind, *c.kind) << c.path;
      // The admitted route goes straight into the URL builder. Both audio forms share Kind::Audio,
      // so this is where a lost "?download=1", or an id left in upper case, would show.
      EXPECT_EQ(recordings::recordings_url("https://web.example.com", admitted.value()).value(),
                "https://web.example.com" + c.url_path);
    } else {
      EXPECT_EQ(admitted.error(), AppError::validation("not a recording request: " + c.method + " " + c.path));
    }
  }
}

TEST(RecordingsGate, ChecksTheBodyByKind) {
  using Kind = recordings::RecordingsRoute::Kind;
  struct Case {
    Kind kind;
    std::optional<std::string> body;
    std::optional<std::string> error;
  };
  // Each of the two kinds that need a body has its own message for a missing one; the size and
  // JSON messages are shared.
  const std::vector<Case> cases{
      {Kind::Transcribe, std::nullopt, "transcribing needs its choices"},
      {Kind::Prepare, std::nullopt, "adding a recording needs its name and size"},
      {Kind::Transcribe, object_of_size(4096), std::nullopt},
      {Kind::Prepare, object_of_size(4097), "recording request body is too large"},
      {Kind::Prepare, "[1,2]", "recording request body is not a JSON object"},
      {Kind::Inserted, "", "this recording request takes no body"},
      {Kind::Uploaded, "{}", "this recording request takes no body"},
      {Kind::Get, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The id and the flag are the same for each row, so only kind and body decide the outcome.
    auto checked = recordings::checked_body({c.kind, kId, false}, c.body);
    if (c.error) {
      EXPECT_EQ(checked.error(), AppError::validation(*c.error)) << c.body.value_or("(none)");
    } else {
      EXPECT_TRUE(checked) << c.body.value_or("(none)");
    }
  }
  EXPECT_EQ(recordings::request_log_line("DELETE", {Kind::Delete, kId, false}, 204, std::chrono::milliseconds(7)),
            "[RECORDINGS] DELETE delete -> 204 in 7 ms");
}

// The last segment after "/" or "\" is kept, control characters are dropped, outer whitespace is
// trimmed and leading dots are removed. If nothing remains, the name becomes "recording".
TEST(SuggestedFileName, KeepsOnlyABareNameTheDialogCanShow) {
  const std::string long_name(200, 'a');
  // Trimming comes before the dots are removed and is not repeated, which is why "..  spaced.m4a"
  // keeps its two spaces. The limit of 120 counts characters, not bytes: 119 letters plus one "ä"
  // make 121 bytes and still fit. An invalid UTF-8 byte becomes U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Memo.m4a", "Memo.m4a"},
      {"folder/sub/Memo.m4a", "Memo.m4a"},
      {"C:\\Users\\x\\Memo.m4a", "Memo.m4a"},
      {"../../etc/passwd", "passwd"},
      {"..", "recording"},
      {"...", "recording"},
      {"", "recording"},
      {"dir/", "recording"},
      {"  \t ", "recording"},
      {"\x01\x1f\x7f", "recording"},
      {".hidden.m4a", "hidden.m4a"},
      {"..  spaced.m4a", "  spaced.m4a"},
      {"  Memo\nwith\u0085break.m4a  ", "Memowithbreak.m4a"},
      {"\u00a0 Memo.m4a", "Memo.m4a"},
      {long_name, std::string(120, 'a')},
      {std::string(119, 'a') + "\u00e4\u00e4", std::string(119, 'a') + "\u00e4"},
      {"bad\xff.m4a", "bad\ufffd.m4a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(recordings::suggested_file_name(in), out) << in;
}

TEST(AllowedDownloadUrl, AcceptsOnlyHttpsOnTheBackendsHostAndPort) {
  struct Case {
    std::string backend;
    std::string url;
    bool ok;
  };
  // Host case is ignored and an explicit 443 equals no port, but any other difference in port
  // refuses the URL. The host must match as a whole, so a longer name that merely begins with it
  // fails. User information is refused even when only the password part is filled.
  const std::vector<Case> cases{
      {"https://ref.example.co/", "https://ref.example.co/storage/v1/object/sign/r/a.m4a?token=x", true},
      {"https://ref.example.co", "https://REF.example.co/any/path", true},
      {"https://ref.example.co", "https://ref.example.co:443/x", true},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443/x", true},
      {"https://ref.example.co", "http://ref.example.co/x", false},
      {"https://ref.example.co", "https://other.example.co/x", false},
      {"https://ref.example.co", "https://ref.example.co.evil.test/x", false},
      {"https://ref.example.co", "https://ref.example.co:8443/x", false},
      {"https://127.0.0.1:8443", "https://127.0.0.1:9443/x", false},
      {"https://ref.example.co", "https://user@ref.example.co/x", false},
      {"https://ref.example.co", "https://user:pw@ref.example.co/x", false},
      {"https://ref.example.co", "https://:pw@ref.example.co/x", false},
      {"https://ref.example.co", "ftp://ref.example.co/x", false},
      {"https://ref.example.co", "not a url", false},
      {"https://ref.example.co", "//ref.example.co/x", false},
  };
  for (const auto& c : cases) {
    // The candidate URL comes first and the backend second, the reverse of the struct. Both are
    // strings, so swapping them would still compile.
    auto allowed = recordings::allowed_download_url(c.url, c.backend);
    if (c.ok) {
      EXPECT_TRUE(allowed) << c.url;
    } else {
      // One message covers all refusals, including text that is no URL at all, and it does not
      // repeat the URL.
      EXPECT_EQ(allowed.error(), AppError::validation("not a download from this app's storage")) << c.url;
    }
  }
}

} // namespace
} // namespace corvella
