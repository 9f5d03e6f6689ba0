/*
 * Serves the settings screen and the indicator by reading and saving the dictation settings and
 * passing the outcome to the running engine. The bodies reach the engine, the permission requests
 * and the window system through a set of hooks that each of them copies. A save goes to the
 * settings file first, and the engine is then told what the save returned, so both work from the
 * same values. The close area of the card is turned from window pixels into screen points before
 * it is passed on. The bodies are put into an existing command table by name.
 */
#include "commands/dictation_shell_commands.hpp"

#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "dictation/keys/key_monitor.hpp"

namespace corvella::commands {

namespace {

namespace d = dictation;

// A language argument that may be absent or null.
struct LanguageArgument {
  // Gives args.optional a type with a static read, so that an absent language can be told from a
  // given one.
  d::Language value;
  static Result<LanguageArgument, JsonError> read(const Json& json) {
    return LanguageArgument{TRY(d::read_language(json))};
  }
};

CommandFailure text_failure(std::string message) {
  return CommandFailure::text(std::move(message));
}

// The choice the engine is told, derived from the settings as written.
void tell_choice(const DictationHooks& hooks, const d::DictationSettings& written) {
  // The engine knows one mode and one language, while the settings hold a language for each mode;
  // choice() settles which pair applies.
  const d::Choice choice = written.choice();
  hooks.set_choice(choice.medical ? d::Mode::Medical : d::Mode::General, choice.language);
}

// Rust's Debug form of a float: always a fraction ("16.0", "110.5").
std::string float_debug(double value) {
  // Whole numbers get one decimal by force, so 16 prints as "16.0". The finite check comes first
  // to keep infinity and NaN out of this branch, and from 1e16 upwards the general form below is
  // used.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16)
    return fmt::format("{:.1f}", value);
  // Fractions take the shortest form that reads back to the same value, so 110.5 stays "110.5".
  return fmt::format("{}", value);
}

} // namespace

std::string rect_debug(const d::Rect& area) {
  // The doubled braces are fmt's escape for a literal brace in the output.
  return fmt::format("Rect {{ x: {}, y: {}, width: {}, height: {} }}", float_debug(area.x), float_debug(area.y),
                     float_debug(area.width), float_debug(area.height));
}

DictationShellCommands make_dictation_shell_commands(DictationHooks hooks) {
  DictationShellCommands c;

  c.dictation_get_settings = [hooks](const CommandContext&, const ArgReader&) -> CommandAnswer {
    const auto folder = hooks.config_dir();
    // Reading does not fail when the config folder is unknown: the page gets normalised defaults.
    // The two saving commands refuse in the same case, as they have nowhere to write.
    if (!folder) return d::DictationSettings{}.normalised().to_json();
    return d::load_from(d::settings_path(*folder)).to_json();
  };

  c.dictation_set_settings = [hooks](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    d::DictationSettings chosen;
    chosen.enabled = TRY(args.required<bool>("enabled"));
    chosen.mode = TRY(args.required("mode", &d::read_mode));
    const auto general = TRY(args.optional<LanguageArgument>("generalLanguage"));
    // Without a general language the default from DictationSettings stays in place; the medical
    // language, in contrast, must be given.
    if (general) chosen.general_language = general->value;
    chosen.medical_language = TRY(args.required("medicalLanguage", &d::read_language));
    chosen.microphone = TRY(args.optional<std::string>("microphone"));
    const auto hold_key = TRY(args.optional<std::string>("holdKey"));
    // With no hold key given, both key checks are skipped and save_choice receives nullopt for it.
    if (hold_key && !hooks.hold_key_accepted(*hold_key)) {
      return fail(text_failure(fmt::format("hold key must be a non-modifier key: {}", *hold_key)));
    }
    // In use before it is saved: a key the running program cannot grab is refused with its reason, and
    // the page never names a key that is not the one in use.
    if (hold_key && hooks.use_hold_key) {
      // A returned string is the reason for a refusal and ends the call before anything is
      // written; nullopt means the key is now in use. The hook itself may be unset, hence the test
      // above.
      if (const auto refused = hooks.use_hold_key(*hold_key))
        return fail(text_failure(fmt::format("hold key {} cannot be used: {}", *hold_key, *refused)));
    }
    const auto folder = hooks.config_dir();
    if (!folder) return fail(text_failure(folder.error().message()));
    const auto written = d::save_choice(d::settings_path(*folder), chosen, hold_key);
    if (!written) {
      return fail(text_failure(fmt::format("could not save the dictation settings: {}", written.error().message)));
    }
    // The engine is told only after the save has succeeded, and from the written settings rather
    // than the requested ones, so it follows any change the save made. Choice and microphone go
    // before the enabled flag, so they are already set when dictation is switched on.
    tell_choice(hooks, *written);
    hooks.set_microphone(written->microphone);
    hooks.set_enabled(written->enabled);
    return written->to_json();
  };

  c.dictation_set_interface_language = [hooks](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const d::Language language = TRY(args.required("language", &d::read_language));
    // Auto is a valid language elsewhere, so read_language lets it through and it has to be
    // refused here.
    if (language == d::Language::Auto) return fail(text_failure("an interface language is never automatic"));
    const auto folder = hooks.config_dir();
    if (!folder) return fail(text_failure(folder.error().message()));
    const auto written = d::save_interface_language(d::settings_path(*folder), language);
    if (!written) {
      return fail(text_failure(fmt::format("could not save the interface language: {}", written.error().message)));
    }
    // The choice is derived from the whole settings, so it is sent again after this save.
    // Microphone and enabled flag were not touched and are not sent.
    tell_choice(hooks, *written);
    return OrderedJson(nullptr);
  };

  c.dictation_set_organization = [hooks](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    // An absent organization is passed on as nullopt and is not an error.
    hooks.set_organization(TRY(args.optional<std::string>("organizationId")));
    return OrderedJson(nullptr);
  };

  c.dictation_status = [hooks](const CommandContext&, const ArgReader&) -> CommandAnswer {
    return hooks.status().to_json();
  };

  c.dictation_request_permission = [hooks](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto permission = TRY(args.required<std::string>("permission"));
    if (permission == "accessibility") {
      hooks.request_accessibility();
    } else if (permission == "microphone") {
      hooks.request_microphone();
    } else {
      return fail(text_failure(fmt::format("unknown permission: {}", permission)));
    }
    // Reached after either request, but not for an unknown permission. As the requests do not
    // wait, the person may not have answered yet when this retry runs.
    hooks.retry_fn_monitor();
    return OrderedJson(nullptr);
  };

  c.dictation_card_close_rect = [hooks](const CommandContext& context, const ArgReader& args) -> CommandAnswer {
    const auto kind = TRY(args.required<std::string>("kind"));
    d::Rect given;
    given.x = TRY(args.required<double>("x"));
    given.y = TRY(args.required<double>("y"));
    given.width = TRY(args.required<double>("width"));
    given.height = TRY(args.required<double>("height"));
    // Only the indicator window may report the card's close area. A report from another window is
    // logged and answered with null, so its page sees no failure. Json's dump quotes and escapes
    // the label for the log.
    if (context.window_label != d::kIndicatorLabel) {
      spdlog::warn("[DICTATION] card \u2715 reported by window {}, ignored", Json(context.window_label).dump());
      return OrderedJson(nullptr);
    }
    const auto place = hooks.window_place(context);
    // A scale that is no positive finite number cannot turn pixels into points.
    if (!place || !std::isfinite(place->scale) || !(place->scale > 0)) {
      spdlog::warn("[DICTATION] card \u2715: the indicator window's place is unknown, ignored");
      return OrderedJson(nullptr);
    }
    // The window's corner is in physical pixels and the given area in points, so only the corner
    // is divided by the scale. With a corner at (200, 100), scale 2 and an area at (10, 20), x is
    // 200 / 2 + 10 = 110 and y is 100 / 2 + 20 = 70; width and height stay as given.
    const d::Rect area{place->x / place->scale + given.x, place->y / place->scale + given.y, given.width, given.height};
    spdlog::debug("[DICTATION] card \u2715 of {} at {}", kind, rect_debug(area));
    hooks.card_close_at(kind, area);
    return OrderedJson(nullptr);
  };

  return c;
}

DictationHooks program_dictation_hooks() {
  DictationHooks hooks;
  hooks.config_dir = [] { return config_dir(); };
  hooks.set_choice = d::set_choice;
  hooks.set_microphone = d::set_microphone;
  hooks.set_enabled = d::set_enabled;
  hooks.retry_fn_monitor = d::retry_fn_monitor;
  hooks.set_organization = d::set_organization;
  hooks.status = d::status;
  // Neither request waits for the person's answer.
  hooks.request_accessibility = [] {
    // The bridge is looked up at each request. With none installed nothing is asked, and the
    // command still answers null.
    if (const auto bridge = d::installed_bridge()) bridge->request_accessibility();
  };
  hooks.request_microphone = [] {
    if (const auto bridge = d::installed_bridge()) bridge->request_mic();
  };
  hooks.hold_key_accepted = d::hold_key_accepted;
  hooks.use_hold_key = d::use_hold_key;
  hooks.card_close_at = d::card_close_at;
  hooks.window_place = [](const CommandContext& context) -> std::optional<WindowPlace> {
    // Without a shell there is no window to ask, and the close area command treats the missing
    // place as unknown.
    if (context.shell == nullptr) return std::nullopt;
    return desktop::window_place(*context.shell, context.window_label);
  };
  return hooks;
}

void install_dictation_shell_commands(CommandTable& table, const DictationShellCommands& commands) {
  // The names must match the table's entries exactly; each one is paired with the field of the
  // same name.
  table.replace_body("dictation_get_settings", commands.dictation_get_settings);
  table.replace_body("dictation_set_settings", commands.dictation_set_settings);
  table.replace_body("dictation_set_interface_language", commands.dictation_set_interface_language);
  table.replace_body("dictation_set_organization", commands.dictation_set_organization);
  table.replace_body("dictation_status", commands.dictation_status);
  table.replace_body("dictation_request_permission", commands.dictation_request_permission);
  table.replace_body("dictation_card_close_rect", commands.dictation_card_close_rect);
}

} // namespace corvella::commands
