#pragma once

// The person's dictation choices in "dictation.json", in the per-user folder beside config.json.
//
//   const auto file = settings_path(TRY(config_dir()));
//   DictationSettings now = load_from(file);            // never fails: a broken file reads as the defaults
//   auto written = save_choice(file, chosen);           // keeps everSucceeded and interfaceLanguage
//
// Nothing caches the file: every caller reads it afresh. The three read-modify-writes (save_choice,
// mark_succeeded, save_interface_language) hold one process-wide lock from their read to their write,
// so two of them never interleave; a lone load_from takes no lock and sees the old file or the new one,
// never a mix, because every write replaces the whole file through util's atomic file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/core/language.hpp"
#include "dictation/logic/controller.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

// The kind of dictation: "general" or "medical", nothing else (letter case included).
enum class Mode : std::uint8_t { General, Medical };
std::string_view mode_text(Mode mode);
Result<Mode, JsonError> read_mode(const Json& value);
OrderedJson write_mode(const Mode& mode);

} // namespace corvella::dictation

// The settings read an absent mode or language as its default, but a present null as a fault, which
// takes the value sets' own reading.
namespace corvella::serde {
template <>
struct Read<dictation::Mode> {
  static Result<dictation::Mode, JsonError> read(const Json& value) { return dictation::read_mode(value); }
};
template <>
struct Read<dictation::Language> {
  static Result<dictation::Language, JsonError> read(const Json& value) { return dictation::read_language(value); }
};
} // namespace corvella::serde

namespace corvella::dictation {

// The key held down to dictate when the file names none.
inline constexpr std::string_view kDefaultHoldKey = "Menu";

struct DictationSettings {
  bool enabled = true;
  Mode mode = Mode::General;
  // None: the interface language is used.
  std::optional<Language> general_language;
  Language medical_language = Language::En;
  // None: the system's default input.
  std::optional<std::string> microphone;
  bool ever_succeeded = false;
  // The front end's language as it last reported it; never Auto once normalised.
  Language interface_language = Language::De;
  // The key name (an X keysym name) held down to dictate.
  std::string hold_key = std::string(kDefaultHoldKey);

  static constexpr auto json_fields() {
    using R = DictationSettings;
    return record::describe<R>(
        "struct DictationSettings", Wording::Serde, record::omittable("enabled", &R::enabled),
        record::omittable("mode", &R::mode).write_with(&write_mode),
        record::nullable("generalLanguage", &R::general_language).read_with(&read_language).write_with(&write_language),
        record::omittable("medicalLanguage", &R::medical_language).write_with(&write_language),
        record::nullable("microphone", &R::microphone), record::omittable("everSucceeded", &R::ever_succeeded),
        record::omittable("interfaceLanguage", &R::interface_language).write_with(&write_language),
        record::omittable("holdKey", &R::hold_key));
  }
  static Result<DictationSettings, JsonError> read(const Json& value) { return record::read<DictationSettings>(value); }
  OrderedJson to_json() const { return record::write(*this); }

  // The medical language among de, en and fr (else en), the microphone trimmed (blank: none), the
  // interface language never auto, a blank hold key the default one.
  DictationSettings normalised() const;
  // The mode and language of the next dictation.
  Choice choice() const;
  bool operator==(const DictationSettings&) const = default;
};

// The medical language as a dictation uses it: de, en or fr, anything else en.
Language medical_language_of(Language language);

// `folder` joined with "dictation.json".
std::filesystem::path settings_path(const std::filesystem::path& folder);

// The file's text: pretty-printed with two blanks, every key, no line break after the closing brace.
std::string settings_text(const DictationSettings& settings);
// A whole text read by the file's rules (a repeated key, trailing text or a wrong type: unreadable).
Result<DictationSettings, JsonError> parse_settings(std::string_view text);

// Why the file could not be replaced: the system's description.
struct SettingsWriteError {
  std::string message;
};

// The file's record, normalised; the defaults whenever it cannot be read.
DictationSettings load_from(const std::filesystem::path& path);
// Writes the normalised record and answers it.
Result<DictationSettings, SettingsWriteError> save_to(const std::filesystem::path& path,
                                                      const DictationSettings& settings);
// Under the file lock: the person's choice (enabled, mode, both languages, microphone) from `chosen`,
// everSucceeded and interfaceLanguage from the file; the hold key from `hold_key`, or the file's when
// none is given.
Result<DictationSettings, SettingsWriteError> save_choice(const std::filesystem::path& path,
                                                          const DictationSettings& chosen,
                                                          const std::optional<std::string>& hold_key = std::nullopt);
// Under the file lock: everSucceeded set; nothing is written when it already was.
Result<DictationSettings, SettingsWriteError> mark_succeeded(const std::filesystem::path& path);
// Under the file lock: the interface language replaced; nothing is written when it is the stored one.
Result<DictationSettings, SettingsWriteError> save_interface_language(const std::filesystem::path& path,
                                                                      Language language);

} // namespace corvella::dictation
