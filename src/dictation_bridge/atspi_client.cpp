/*
 * Finds the focused element of one process over the accessibility bus and reads its role,
 * attributes, caret, text and name through blocking D-Bus calls. The path starts in `focused_in`,
 * which opens the connection, matches bus names to the process id, finds a focused element by
 * search or by walk, checks its window and hands it to `describe`. The other queries take the
 * resulting object and reuse that connection without opening one, so they return none until
 * `focused_in` has connected. Failed calls come back as empty values instead of errors.
 * `is_secret_field` needs no bus: it judges what `describe` collected.
 */
#include "dictation_bridge/atspi_client.hpp"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace corvella::dictation_bridge {

namespace {

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// A parent with this path means the object has none, so the climb in `focused_in` ends there as it
// does at the root.
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Finding the accessibility bus may start it: that once gets longer than a question.
constexpr int kFindBusLimitMs = 2000;
// How far up the focused element's window is looked for.
constexpr int kMostAncestors = 64;
// The walk of an active window for its focused element, where the toolkit offers no search: how deep,
// how many objects and how long at most.
constexpr int kWalkDepth = 24;
constexpr int kWalkObjects = 400;
// The clock is read before each object, not during a call, so a walk can overrun by the two calls
// (states, children) of the last object let through.
constexpr auto kWalkLimit = std::chrono::milliseconds(300);

// Owns one reference to a GVariant and drops it on destruction. The constructor adds no reference,
// so hand it only a pointer the caller owns, such as a call's answer or a child value. Declaring
// the moves rules out copies, which would release the same reference twice.
struct Variant {
  GVariant* value = nullptr;
  Variant() = default;
  explicit Variant(GVariant* v) : value(v) {}
  Variant(Variant&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  // After the swap the old value sits in `other` and is released when that one is destroyed.
  Variant& operator=(Variant&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~Variant() {
    if (value) g_variant_unref(value);
  }
  explicit operator bool() const { return value != nullptr; }
  GVariant* get() const { return value; }
};

// The environment variable wins over the session bus, and an empty one counts as unset.
std::optional<std::string> bus_address() {
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) return std::string(given);
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Clearing also sets the pointer back to null, which GLib requires before the same `error` is
  // passed to the next call.
  g_clear_error(&error);
  if (!session) return std::nullopt;
  Variant answer(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                             nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kFindBusLimitMs,
                                             nullptr, &error));
  g_clear_error(&error);
  g_object_unref(session);
  if (!answer) return std::nullopt;
  const gchar* address = nullptr;
  // `&s` borrows the string from `answer`, so it is copied into a std::string before `answer`
  // goes.
  g_variant_get(answer.get(), "(&s)", &address);
  if (!address || !*address) return std::nullopt;
  return std::string(address);
}

} // namespace

struct AtspiClient::Connection {
  GDBusConnection* bus = nullptr;
  ~Connection() {
    if (bus) g_object_unref(bus);
  }

  static std::unique_ptr<Connection> open() {
    const auto address = bus_address();
    if (!address) return nullptr;
    GError* error = nullptr;
    // The message bus flag makes GLib say Hello and obtain a unique name; without it the bus would
    // not route calls to other names.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (!bus) return nullptr;
    // Losing this bus must not end the process: `focused_in` notices the closed connection and
    // opens another.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    auto made = std::make_unique<Connection>();
    made->bus = bus;
    return made;
  }

  // The answer of one call, none on any error or after `limit_ms`.
  Variant call(const std::string& destination, const std::string& path, const char* interface, const char* method,
               GVariant* arguments, const char* answer_type, int limit_ms) const {
    // GLib checks the answer against `answer_type` and reports a mismatch as an error, so callers
    // may unpack a non-empty answer without testing its type. Floating `arguments` are consumed by
    // the call.
    GError* error = nullptr;
    Variant answer(g_dbus_connection_call_sync(bus, destination.c_str(), path.c_str(), interface, method, arguments,
                                               G_VARIANT_TYPE(answer_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, limit_ms,
                                               nullptr, &error));
    g_clear_error(&error);
    return answer;
  }

  // A property's value (the inner variant), none on any error.
  Variant property(const AtspiObject& object, const char* interface, const char* name, int limit_ms) const {
    // The type check covers only the outer `(v)`. What the variant holds is up to the application,
    // so callers test the inner type before reading it.
    Variant answer =
        call(object.bus_name, object.path, kProperties, "Get", g_variant_new("(ss)", interface, name), "(v)", limit_ms);
    if (!answer) return {};
    GVariant* inner = nullptr;
    g_variant_get(answer.get(), "(v)", &inner);
    return Variant(inner);
  }
};

AtspiClient::AtspiClient(std::chrono::milliseconds call_limit) : call_limit_(call_limit) {}

// Defined here because the header only declares `Connection`, and the unique_ptr needs the
// complete type to delete it.
AtspiClient::~AtspiClient() = default;

namespace {

// `list` must be of type `a(so)`. The strings are borrowed during the iteration and copied into
// each AtspiObject, so the result outlives the list.
std::vector<AtspiObject> objects_of(GVariant* list) {
  std::vector<AtspiObject> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "(&s&o)", &name, &path)) out.push_back(AtspiObject{name, path});
  return out;
}

} // namespace

std::optional<FocusedElement> AtspiClient::focused_in(pid_t pid) {
  if (connection_ && g_dbus_connection_is_closed(connection_->bus)) connection_.reset();
  if (!connection_) connection_ = Connection::open();
  if (!connection_) return std::nullopt;
  const Connection& c = *connection_;
  // The limit holds for each call, not for the whole lookup, which can add up to many times this
  // value.
  const int limit = static_cast<int>(call_limit_.count());

  // The registry lists the applications; it answers for them, without asking any.
  Variant children = c.call(kRegistry, kRootPath, kAccessible, "GetChildren", nullptr, "(a(so))", limit);
  if (!children) return std::nullopt;
  Variant list(g_variant_get_child_value(children.get(), 0));
  for (const AtspiObject& application : objects_of(list.get())) {
    auto known = pids_.find(application.bus_name);
    if (known == pids_.end()) {
      // The bus daemon answers which process owns a name; the application is not asked.
      Variant owner =
          c.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                 g_variant_new("(s)", application.bus_name.c_str()), "(u)", limit);
      // A failed question is not cached, so the name is asked about again next time.
      if (!owner) continue;
      guint32 owner_pid = 0;
      g_variant_get(owner.get(), "(u)", &owner_pid);
      known = pids_.emplace(application.bus_name, static_cast<pid_t>(owner_pid)).first;
    }
    if (known->second != pid) continue;

    // The focused element, one question to the application's own toolkit.
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    // The state set travels as two 32-bit words. FOCUSED is state 12, so the first word is 1 << 12
    // = 4096 and the second is 0.
    g_variant_builder_add(&states, "i", static_cast<gint32>(1u << ATSPI_STATE_FOCUSED));
    g_variant_builder_add(&states, "i", 0);
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    // An empty role set with MATCH_NONE excludes nothing, as do the empty attribute and interface
    // lists below: the focused state alone decides.
    for (int k = 0; k < 4; ++k) g_variant_builder_add(&roles, "i", 0);
    GVariant* rule =
        g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                      &roles, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    // The count of 1 asks for a single match, and `@` inserts the finished `rule` as it is.
    Variant matches = c.call(application.bus_name, application.path, "org.a11y.atspi.Collection", "GetMatches",
                             g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                           static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE),
                             "(a(so))", limit);
    const auto role_of = [&](const AtspiObject& object) -> std::optional<std::uint32_t> {
      Variant role = c.call(object.bus_name, object.path, kAccessible, "GetRole", nullptr, "(u)", limit);
      if (!role) return std::nullopt;
      guint32 value = 0;
      g_variant_get(role.get(), "(u)", &value);
      return value;
    };
    // Joins the words into one number with the first word lowest: {4096, 1} gives bits 12 and 32.
    // Words past the second are ignored, since shifting a 64-bit value by 64 is undefined.
    const auto states_of = [&](const AtspiObject& object) -> std::optional<std::uint64_t> {
      Variant set = c.call(object.bus_name, object.path, kAccessible, "GetState", nullptr, "(au)", limit);
      if (!set) return std::nullopt;
      Variant words(g_variant_get_child_value(set.get(), 0));
      std::uint64_t bits = 0;
      const gsize count = g_variant_n_children(words.get());
      for (gsize k = 0; k < count && k < 2; ++k) {
        guint32 word = 0;
        g_variant_get_child(words.get(), k, "u", &word);
        bits |= static_cast<std::uint64_t>(word) << (32 * k);
      }
      return bits;
    };
    const auto has_state = [](std::optional<std::uint64_t> bits, AtspiStateType state) {
      return bits && (*bits & (std::uint64_t{1} << state)) != 0;
    };

    std::optional<AtspiObject> element;
    // An empty answer and a failed call differ: the first means this name has no focused element
    // and moves on to the next name, the second falls back to the walk.
    if (matches) {
      Variant found_list(g_variant_get_child_value(matches.get(), 0));
      const auto found = objects_of(found_list.get());
      if (found.empty()) continue;
      element = found.front();
    } else {
      // Toolkits without the Collection interface (Qt's): a walk of the application's active window,
      // bounded in depth, in objects and in time, to the element with the focus.
      const auto give_up = std::chrono::steady_clock::now() + kWalkLimit;
      int visited = 0;
      const auto children_of = [&](const AtspiObject& object) {
        Variant kids = c.call(object.bus_name, object.path, kAccessible, "GetChildren", nullptr, "(a(so))", limit);
        if (!kids) return std::vector<AtspiObject>{};
        Variant inner(g_variant_get_child_value(kids.get(), 0));
        return objects_of(inner.get());
      };
      // A std::function, because the lambda has to call itself by name.
      const std::function<std::optional<AtspiObject>(const AtspiObject&, int)> walk =
          [&](const AtspiObject& object, int depth) -> std::optional<AtspiObject> {
        // The window is depth 0, so 25 levels can be visited, and the 401st object is refused.
        // Once the count or the time is used up, the remaining siblings return here without
        // another call, so the recursion unwinds quickly.
        if (depth > kWalkDepth || ++visited > kWalkObjects || std::chrono::steady_clock::now() > give_up)
          return std::nullopt;
        const auto bits = states_of(object);
        // An object that does not tell its states is skipped together with everything below it.
        if (!bits) return std::nullopt;
        if (has_state(bits, ATSPI_STATE_FOCUSED)) return object;
        for (const AtspiObject& child : children_of(object))
          if (auto found = walk(child, depth + 1)) return found;
        return std::nullopt;
      };
      // Only the first active window is walked; if it yields nothing, the other windows are not
      // tried.
      for (const AtspiObject& window : children_of(application)) {
        if (!has_state(states_of(window), ATSPI_STATE_ACTIVE)) continue;
        element = walk(window, 0);
        break;
      }
      if (!element) continue;
    }

    // It counts only in the application's active window: another of its windows may keep a focused
    // element of its own.
    bool active = true;
    // `active` stays true when the climb meets no frame, whether the chain breaks, reaches the
    // root or runs out of steps: only a frame can rule the element out.
    AtspiObject at = *element;
    for (int depth = 0; depth < kMostAncestors; ++depth) {
      Variant parent = c.property(at, kAccessible, "Parent", limit);
      if (!parent || !g_variant_is_of_type(parent.get(), G_VARIANT_TYPE("(so)"))) break;
      const gchar* name = nullptr;
      const gchar* path = nullptr;
      g_variant_get(parent.get(), "(&s&o)", &name, &path);
      if (std::string_view(path) == kNullPath || std::string_view(path) == kRootPath) break;
      // Copied now, because `name` and `path` point into `parent`, which is released at the end of
      // this round.
      at = AtspiObject{name, path};
      const auto role = role_of(at);
      if (!role) break;
      if (*role == ATSPI_ROLE_FRAME) {
        const auto bits = states_of(at);
        // A frame that does not tell its states counts as inactive.
        active = bits && (*bits & (std::uint64_t{1} << ATSPI_STATE_ACTIVE)) != 0;
        break;
      }
    }
    if (!active) continue;

    return describe(*element, application); // none when it stopped answering
  }
  return std::nullopt;
}

// Only the role is required; a failed role name or attribute call leaves that field empty. Up to
// three calls are made, each with its own limit.
std::optional<FocusedElement> AtspiClient::describe(const AtspiObject& element, const AtspiObject& application) {
  if (!connection_) return std::nullopt;
  const Connection& c = *connection_;
  const int limit = static_cast<int>(call_limit_.count());
  Variant role = c.call(element.bus_name, element.path, kAccessible, "GetRole", nullptr, "(u)", limit);
  if (!role) return std::nullopt;
  FocusedElement out;
  out.object = element;
  out.application = application;
  guint32 value = 0;
  g_variant_get(role.get(), "(u)", &value);
  out.role = value;
  if (Variant name = c.call(element.bus_name, element.path, kAccessible, "GetRoleName", nullptr, "(s)", limit)) {
    const gchar* text = nullptr;
    g_variant_get(name.get(), "(&s)", &text);
    out.role_name = text ? text : "";
  }
  if (Variant attributes =
          c.call(element.bus_name, element.path, kAccessible, "GetAttributes", nullptr, "(a{ss})", limit)) {
    // Child 0 is the dictionary inside the one-element answer tuple. For a repeated key, `emplace`
    // keeps the first value.
    Variant map(g_variant_get_child_value(attributes.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, map.get());
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) out.attributes.emplace(key, value);
  }
  return out;
}

std::optional<std::int32_t> AtspiClient::caret_offset(const AtspiObject& object) {
  if (!connection_) return std::nullopt;
  Variant offset = connection_->property(object, kText, "CaretOffset", static_cast<int>(call_limit_.count()));
  // `g_variant_get_int32` demands exactly this type, so anything else is turned into none first.
  // The number itself is passed on unchecked, negative ones included.
  if (!offset || !g_variant_is_of_type(offset.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
  return g_variant_get_int32(offset.get());
}

// The offsets go to the application as given. An empty string means it answered with no text,
// while none means the call failed.
std::optional<std::string> AtspiClient::text(const AtspiObject& object, std::int32_t start, std::int32_t end) {
  if (!connection_) return std::nullopt;
  Variant answer = connection_->call(object.bus_name, object.path, kText, "GetText", g_variant_new("(ii)", start, end),
                                     "(s)", static_cast<int>(call_limit_.count()));
  if (!answer) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(answer.get(), "(&s)", &text);
  return std::string(text ? text : "");
}

std::optional<std::string> AtspiClient::name(const AtspiObject& object) {
  if (!connection_) return std::nullopt;
  Variant name = connection_->property(object, kAccessible, "Name", static_cast<int>(call_limit_.count()));
  if (!name || !g_variant_is_of_type(name.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(name.get(), nullptr));
}

namespace {

// Changes only A to Z, so the bytes of multibyte UTF-8 characters stay as they are and the locale
// plays no part.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

} // namespace

// One sign is enough. Role names and attribute values are compared without regard to ASCII case,
// so "Password Text" matches, but the attribute keys must match exactly.
bool is_secret_field(const FocusedElement& element) {
  if (element.role == ATSPI_ROLE_PASSWORD_TEXT || lower_ascii(element.role_name) == "password text") return true;
  for (const char* key : {"text-input-type", "input-type"}) {
    const auto found = element.attributes.find(key);
    if (found != element.attributes.end() && lower_ascii(found->second) == "password") return true;
  }
  return false;
}

} // namespace corvella::dictation_bridge
