/*
 * Lists PulseAudio sources and records from one, turning the library's asynchronous calls into
 * blocking ones. The caller sends a request under the loop's lock and sleeps in wait(), which
 * gives the lock up meanwhile; a callback on the loop's thread stores the answer and signals, and
 * the caller checks its condition again. A stream takes over the connection it was built on and
 * records once play() has connected it. From then on samples and a failure reach the caller's
 * callbacks on the loop's thread.
 */
#include "dictation_bridge/pulse_host.hpp"

#include <pulse/pulseaudio.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvella::dictation_bridge {

namespace {

using dictation::AudioHost;
using dictation::AudioStream;
using dictation::DataCallback;
using dictation::ErrorCallback;
using dictation::HostDevice;
using dictation::HostFailure;
using dictation::SampleFormat;
using dictation::StreamConfig;

// Records arrive in buffers of about this length: short enough that the first 200 ms frame is not
// held up by the server's default fragment of up to seconds.
constexpr std::uint64_t kFragmentMicros = 20'000;

// One connection to the server: its threaded main loop and context. Every call into the library is
// made with the loop's lock held; callbacks run on the loop's thread with it held.
class Connection {
 public:
  // Blocks until the server has accepted or refused the connection; no time limit is set here.
  static Result<std::unique_ptr<Connection>, HostFailure> open() {
    auto connection = std::unique_ptr<Connection>(new Connection());
    if (connection->loop_ == nullptr || connection->context_ == nullptr) return fail(HostFailure::Unavailable);
    // Declared after `connection`, so a failing return unlocks before the connection is destroyed.
    // Stopping the loop joins its thread, which would deadlock with the lock still held.
    const Lock lock(*connection);
    pa_context_set_state_callback(connection->context_, &Connection::on_state, connection.get());
    // NOAUTOSPAWN makes a missing server an error instead of starting one.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(failure_of(pa_context_errno(connection->context_)));
    }
    if (pa_threaded_mainloop_start(connection->loop_) < 0) return fail(HostFailure::Unavailable);
    // The state is read before each sleep, because a signal sent while nobody waits is not
    // remembered, and again after it, because a wake-up may only mean a step on the way, such as
    // authorizing.
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(connection->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(failure_of(pa_context_errno(connection->context_)));
      connection->wait();
    }
    return connection;
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    // The loop stops first, so no callback can run and the context can be taken down without the
    // lock. The context uses the loop's API and therefore goes before the loop is freed. The null
    // checks cover a connection whose allocation failed in the constructor.
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
  }

  // Holds the loop's lock for its scope.
  class Lock {
   public:
    // Not for use inside a callback: the loop's thread holds the lock there already, and the
    // library forbids that thread to take it.
    explicit Lock(Connection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  // With the lock held: sleeps until a callback signals.
  void wait() { pa_threaded_mainloop_wait(loop_); }
  // With the lock held: waits for the operation to complete.
  void complete(pa_operation* operation) {
    // A null operation means the request could not be made; the caller's query then stays as empty
    // as it began. If the connection fails during the wait below, the library cancels the
    // operation and the signal from on_state wakes the loop to see it.
    if (operation == nullptr) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) wait();
    pa_operation_unref(operation);
  }

  // Only a refusal of access counts as Denied; a server that is absent or drops the connection is
  // Unavailable.
  static HostFailure failure_of(int error) {
    return error == PA_ERR_ACCESS ? HostFailure::Denied : HostFailure::Unavailable;
  }

 private:
  Connection()
      : loop_(pa_threaded_mainloop_new()),
        context_(loop_ != nullptr ? pa_context_new(pa_threaded_mainloop_get_api(loop_), "Corvella") : nullptr) {}

  static void on_state(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop_, 0);
  }

  // Declared before context_, whose initializer reads it: members are initialized in the order of
  // their declaration.
  pa_threaded_mainloop* loop_;
  pa_context* context_;
};

struct SourceInfo {
  HostDevice device;
  pa_sample_spec spec{};
  bool monitor = false;
};

// Lives on the stack of sources(), which does not return before the operation has ended, so the
// callback's pointer to it stays valid.
struct SourceQuery {
  Connection* connection;
  std::vector<SourceInfo> sources;
};

// Runs once for each source with eol 0, then once more without info: eol is positive at the end of
// the list and negative on an error, such as an unknown name.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* query = static_cast<SourceQuery*>(data);
  if (eol == 0 && info != nullptr) {
    SourceInfo source;
    source.device.id = info->name;
    // The library's strings last only for this call, so the description is copied.
    if (info->description != nullptr) source.device.name = std::string(info->description);
    source.spec = info->sample_spec;
    // A monitor source carries the index of the output it records, say 3; a microphone carries
    // PA_INVALID_INDEX.
    source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    query->sources.push_back(std::move(source));
  }
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

// Asks for the one source named `id`, or for all of them without an id. An unknown name and a
// failed request both give an empty list.
std::vector<SourceInfo> sources(Connection& connection, const std::optional<std::string>& id) {
  SourceQuery query{&connection, {}};
  const Connection::Lock lock(connection);
  connection.complete(id ? pa_context_get_source_info_by_name(connection.context(), id->c_str(), &on_source, &query)
                         : pa_context_get_source_info_list(connection.context(), &on_source, &query));
  return std::move(query.sources);
}

struct ServerQuery {
  Connection* connection;
  std::optional<std::string> default_source;
};

std::optional<std::string> default_source_id(Connection& connection) {
  ServerQuery query{&connection, std::nullopt};
  const Connection::Lock lock(connection);
  connection.complete(pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<ServerQuery*>(data);
        // Left empty when the request fails or the server names no default source; default_input
        // reports both as having no device.
        if (info != nullptr && info->default_source_name != nullptr) q->default_source = info->default_source_name;
        pa_threaded_mainloop_signal(q->connection->loop(), 0);
      },
      &query));
  return query.default_source;
}

// The format the stream asks the server for: the source's own when the pipeline takes it as it is, else
// 32-bit float, which the server converts 24-bit and other-endian sources to. 8-bit and companded
// sources stay refused: they are the formats the pipeline does not take.
SampleFormat format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_FLOAT32NE:
      return SampleFormat::Float32;
    case PA_SAMPLE_S32NE:
      return SampleFormat::Signed32;
    case PA_SAMPLE_S16NE:
      return SampleFormat::Signed16;
    // RE is the byte order opposite to this machine's: on a little-endian one, S16RE is big-endian
    // 16-bit.
    case PA_SAMPLE_FLOAT32RE:
    case PA_SAMPLE_S32RE:
    case PA_SAMPLE_S16RE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::Float32;
    // An 8-bit source, for example, becomes Other, for which pulse_format has no value, so
    // build_stream refuses it.
    default:
      return SampleFormat::Other;
  }
}

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::Float32:
      return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::Signed32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::Signed16:
      return PA_SAMPLE_S16NE;
    default:
      return std::nullopt;
  }
}

// A record stream on a connection of its own. The read callback hands each fragment over and drops it
// without waiting; the state callback reports a stream that failed after it was playing.
class PulseStream final : public AudioStream {
 public:
  PulseStream(std::unique_ptr<Connection> connection, pa_stream* stream, std::string source, pa_sample_spec spec,
              DataCallback on_data, ErrorCallback on_error)
      : connection_(std::move(connection)),
        stream_(stream),
        source_(std::move(source)),
        spec_(spec),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {
    // The loop is already running, so the callbacks are set under its lock. They keep `this`, so
    // the object must stay at its address.
    const Connection::Lock lock(*connection_);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
  }

  // Must not run on the loop's thread, where neither the lock nor the stop of the loop is allowed;
  // on_data and on_error therefore cannot destroy the stream themselves.
  ~PulseStream() override {
    {
      const Connection::Lock lock(*connection_);
      // Cleared before the disconnect, so that on_state does not report the stream's own ending as
      // a failure.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    // The connection's loop stops here: no callback runs after this destructor.
    connection_.reset();
  }

  bool play() override {
    pa_buffer_attr attributes;
    // The value -1 leaves a field to the server; only fragsize is chosen here.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // At 48000 Hz, mono, 32-bit float, 20 ms is 960 frames of 4 bytes, so 3840 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMicros, &spec_));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    const Connection::Lock lock(*connection_);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attributes, flags) < 0) return false;
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return false;
      connection_->wait();
    }
    // Set only once the stream is ready: a failure while connecting is told by the false return, a
    // later one through on_error_.
    playing_ = true;
    return true;
  }

 private:
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // failed_ keeps on_error_ to a single call, even if a further state change follows.
    if (self->playing_ && !self->failed_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      self->failed_ = true;
      self->on_error_();
    }
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const void* bytes = nullptr;
    std::size_t length = 0;
    // Drains everything readable, since one callback may stand for several fragments. An error
    // returns (size_t)-1, which also enters the loop; the peek then fails and ends it.
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &bytes, &length) < 0) return;
      // A length of zero means the buffer is empty, and then there is nothing that may be dropped.
      if (length == 0) return;
      // A hole (bytes null) carries no samples.
      if (bytes != nullptr) self->on_data_({static_cast<const std::byte*>(bytes), length});
      // Holes are dropped too, or the next peek would return the same one again. The bytes are
      // invalid from here on, so on_data_ must have copied what it keeps.
      pa_stream_drop(stream);
    }
  }

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_;
  std::string source_;
  pa_sample_spec spec_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  // Both only touched on the loop's thread or with its lock held.
  bool playing_ = false;
  bool failed_ = false;
};

class PulseHost final : public AudioHost {
 public:
  Result<std::vector<HostDevice>, HostFailure> input_devices() override {
    auto connection = TRY(Connection::open());
    std::vector<HostDevice> devices;
    for (auto& source : sources(*connection, std::nullopt)) {
      if (!source.monitor) devices.push_back(std::move(source.device));
    }
    return devices;
  }

  Result<std::optional<HostDevice>, HostFailure> default_input() override {
    auto connection = TRY(Connection::open());
    const auto id = default_source_id(*connection);
    // No default source, or one that vanished between the two requests, is a success without a
    // device; only a failed connection is an error.
    if (!id) return std::optional<HostDevice>();
    auto found = sources(*connection, id);
    if (found.empty()) return std::optional<HostDevice>();
    return std::optional<HostDevice>(std::move(found.front().device));
  }

  // Gives no reason for an empty result: a failed connection and a source that is gone look alike.
  // The rate and channels are the source's own, while the format may be Float32 in place of one
  // the server converts.
  std::optional<StreamConfig> default_config(const HostDevice& device) override {
    auto connection = Connection::open();
    if (!connection) return std::nullopt;
    const auto found = sources(**connection, device.id);
    if (found.empty()) return std::nullopt;
    const pa_sample_spec& spec = found.front().spec;
    return StreamConfig{spec.rate, spec.channels, format_of(spec.format)};
  }

  Result<std::unique_ptr<AudioStream>, HostFailure> build_stream(const HostDevice& device, const StreamConfig& config,
                                                                 DataCallback on_data,
                                                                 ErrorCallback on_error) override {
    const auto format = pulse_format(config.format);
    if (!format) return fail(HostFailure::Unavailable);
    auto connection = TRY(Connection::open());
    pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (pa_sample_spec_valid(&spec) == 0) return fail(HostFailure::Unavailable);
    pa_stream* stream = nullptr;
    {
      // Released with this block, because PulseStream's constructor takes the lock itself and, on
      // failure, the connection has to be destroyed unlocked.
      const Connection::Lock lock(*connection);
      stream = pa_stream_new(connection->context(), "Dictation", &spec, nullptr);
    }
    if (stream == nullptr) return fail(HostFailure::Unavailable);
    return std::unique_ptr<AudioStream>(std::make_unique<PulseStream>(std::move(connection), stream, device.id, spec,
                                                                      std::move(on_data), std::move(on_error)));
  }
};

} // namespace

// PulseHost has no fields, so one host can serve several callers and each stream outlives it on
// its own connection.
std::shared_ptr<dictation::AudioHost> pulse_audio_host() {
  return std::make_shared<PulseHost>();
}

} // namespace corvella::dictation_bridge
