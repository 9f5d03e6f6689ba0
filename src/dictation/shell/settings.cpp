/*
 * Loads, normalises and saves the dictation settings, and derives the mode and language of the
 * next dictation from them. Records pass through normalised() both after reading and before
 * writing, so callers of load_from and save_to get cleaned values. The three partial updates take
 * file_lock, load the stored record, change their own fields and finish in save_to. save_to takes
 * no lock itself, and the mutex is not recursive, so these updates must not call one another.
 */
#include "dictation/shell/settings.hpp"

#include <array>
#include <mutex>

#include "dictation/core/wire.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace corvella::dictation {

namespace {

// Position equals the Mode value in both directions: mode_text indexes with it and read_mode casts
// the found index back. A new mode needs its text at the same position.
constexpr std::array<std::string_view, 2> kModeTexts = {"general", "medical"};

// Serialises the read-modify-writes of the file; it guards no data of its own.
std::mutex& file_lock() {
  static std::mutex lock;
  return lock;
}

} // namespace

std::string_view mode_text(Mode mode) {
  return kModeTexts[static_cast<std::size_t>(mode)];
}

Result<Mode, JsonError> read_mode(const Json& value) {
  return static_cast<Mode>(TRY(read_variant(value, kModeTexts)));
}

OrderedJson write_mode(const Mode& mode) {
  return OrderedJson(std::string(mode_text(mode)));
}

Language medical_language_of(Language language) {
  switch (language) {
    case Language::De:
    case Language::En:
    case Language::Fr:
      return language;
    default:
      return Language::En;
  }
}

DictationSettings DictationSettings::normalised() const {
  DictationSettings out = *this;
  out.medical_language = medical_language_of(medical_language);
  if (microphone) {
    // The trimmed views point into this record, not into out, so assigning to out cannot
    // invalidate them. A microphone of " USB " becomes "USB"; one of only blanks becomes none.
    const std::string_view trimmed = trim_unicode(*microphone);
    out.microphone = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::string(trimmed));
  }
  if (interface_language == Language::Auto) out.interface_language = Language::De;
  const std::string_view key = trim_unicode(hold_key);
  out.hold_key = key.empty() ? std::string(kDefaultHoldKey) : std::string(key);
  return out;
}

Choice DictationSettings::choice() const {
  if (mode == Mode::Medical) return Choice{medical_language_of(medical_language), true};
  // With no general language and interface language De, this gives De with the medical flag false.
  return Choice{general_language.value_or(interface_language), false};
}

std::filesystem::path settings_path(const std::filesystem::path& folder) {
  return folder / "dictation.json";
}

std::string settings_text(const DictationSettings& settings) {
  // The replace handler substitutes invalid UTF-8, where the default one would throw; non-ASCII
  // characters are written unescaped.
  return settings.to_json().dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<DictationSettings, JsonError> parse_settings(std::string_view text) {
  return read_body<DictationSettings>(text);
}

DictationSettings load_from(const std::filesystem::path& path) {
  const auto text = read_whole_file(path);
  if (!text) return DictationSettings{}.normalised();
  auto parsed = parse_settings(*text);
  if (!parsed) return DictationSettings{}.normalised();
  return parsed->normalised();
}

Result<DictationSettings, SettingsWriteError> save_to(const std::filesystem::path& path,
                                                      const DictationSettings& settings) {
  DictationSettings written = settings.normalised();
  const auto saved = write_file_atomically(path, settings_text(written));
  if (!saved) return fail(SettingsWriteError{saved.error().message});
  // The normalised record is returned, so the caller sees what was written rather than what it
  // passed in.
  return written;
}

Result<DictationSettings, SettingsWriteError> save_choice(const std::filesystem::path& path,
                                                          const DictationSettings& chosen,
                                                          const std::optional<std::string>& hold_key) {
  std::lock_guard lock(file_lock());
  const DictationSettings stored = load_from(path);
  DictationSettings next = chosen;
  next.ever_succeeded = stored.ever_succeeded;
  next.interface_language = stored.interface_language;
  // chosen.hold_key is ignored. A given but blank hold_key still overrides the stored one, and
  // save_to then turns it into "Menu".
  next.hold_key = hold_key.value_or(stored.hold_key);
  return save_to(path, next);
}

Result<DictationSettings, SettingsWriteError> mark_succeeded(const std::filesystem::path& path) {
  std::lock_guard lock(file_lock());
  DictationSettings stored = load_from(path);
  if (stored.ever_succeeded) return stored;
  stored.ever_succeeded = true;
  return save_to(path, stored);
}

Result<DictationSettings, SettingsWriteError> save_interface_language(const std::filesystem::path& path,
                                                                      Language language) {
  std::lock_guard lock(file_lock());
  DictationSettings stored = load_from(path);
  // Auto never matches here, because load_from has normalised the stored value; it goes on to
  // save_to, which writes it as De.
  if (stored.interface_language == language) return stored;
  stored.interface_language = language;
  return save_to(path, stored);
}

} // namespace corvella::dictation
