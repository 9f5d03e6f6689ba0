// Measures the chat view of the real program while an answer streams, on the display it is given:
//   1. from a "stream-chunk" event the native side emits to the chunk's text on screen (the first
//      animation frame whose page holds it), median and 95th percentile over 1,000 chunks;
//   2. the frame time (the time between animation frames) while that long answer streams;
//   3. the frame time while the person then turns the wheel up through the chat.
// The program runs signed in against the fake cloud with an answer already streaming after a few
// hundred earlier messages (the view resumes it from the controller's pending rows): questions,
// answers of a few paragraphs with a list and now and then a code block, every fifth asking a tool
// whose result is a row of its own. The chunks go in through the test socket's "emit", the same road
// the native turn's events take, one every 4 ms, a sentence each, every eighth closing its paragraph.
// Each chunk carries the time it was sent; the page compares it with its own clock (same machine,
// millisecond steps).
//
// With a second argument, that many chunks of the same answer stream (at the same pace) before the
// measured ones. While the answer is shorter than the screen, each paragraph it gains stalls the page
// for tens of milliseconds (longer in a larger window; none in a window of 630 x 475), and the first
// chunk meets the end of the chat's opening; so the figures with and without those chunks say what a
// person sees at the start of an answer and once it flows. Beside the time to the screen it gives the
// time to the page's handler (the chunk's delivery).
//
// Run: tests/support/own-display build/bin/bench_ui_chat_stream [earlier messages, 300] [chunks before the
//      measured, 0] (a screen larger than the program's window: the wheel is turned with the pointer on the
//      page)
//      (a development build; not part of ctest)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ui/program_driver.hpp"
// Last: the X headers' macros clash with names in other headers.
#include "ui/display_input.hpp"

using namespace corvella;
using namespace corvella::ui_driver;

namespace {

constexpr int kChunks = 1000;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<double> numbers(const Json& list) {
  std::vector<double> out;
  if (list.is_array())
    for (const auto& v : list) out.push_back(v.get<double>());
  return out;
}

} // namespace

int main(int argc, char** argv) {
  const int earlier = argc > 1 ? std::atoi(argv[1]) : 300;
  const int unmeasured = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
  if (!have_display()) {
    std::fprintf(stderr, "no display: run under tests/support/own-display\n");
    return 2;
  }
  const std::string session = "3b241101-e2bb-4255-8caf-4136c566a962";
  testing::FakeBackend backend;
  seed_one_session(backend, session, "Benchmark");
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program("bench-chat-stream", "control.sock", {}, "ui_signed_in_program", signed_in_settings(backend, token));
  if (!wait_for_socket(program.socket(), std::chrono::seconds(60))) {
    std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
    return 1;
  }
  Control control(program.socket());
  const auto until = [&](const std::string& script) {
    return control.until_true(eval(script), std::chrono::seconds(90));
  };
  if (!until("return !!window.app && !!document.querySelector('[data-shell=main] [data-sidebar]')")) {
    std::fprintf(stderr, "the signed-in shell was not drawn:\n%s\n", program.log().c_str());
    return 1;
  }
  // An answer already streaming after the earlier messages: the person's message and the placeholder,
  // as a view left while its turn ran would have them.
  const Json seeded = control.ask(eval(R"(
    const s = ')" + session +
                                       R"(';
    const count = )" + std::to_string(earlier) +
                                       R"(;
    const at = new Date().toISOString();
    const text = (t) => ({ type: 'text', text: t });
    const row = (id, role, content) => ({ id, session_id: s, role, content, metadata: {}, created_at: at });
    const before = [];
    for (let i = 0; before.length < count; i++) {
      before.push(row('u' + i, 'user', [text('Frage ' + i + ': Wie viele Termine hat die Praxis am ' + (1 + (i % 28)) + '. Dezember?')]));
      if (i % 5 === 4) {
        before.push(row('a' + i, 'assistant', [text('Ich sehe im Kalender nach.'), { type: 'tool_use', id: 't' + i, name: 'vireon_query', input: {} }]));
        before.push(row('r' + i, 'user', [{ type: 'tool_result', tool_use_id: 't' + i, content: '12' }]));
      }
      before.push(row('b' + i, 'assistant', [text([
        'Am ' + (1 + (i % 28)) + '. Dezember stehen **' + (10 + (i % 7)) + ' Termine** im Kalender. Drei davon sind Erstgespräche.',
        'Abgesagt haben:\n\n- Frau Berger (krank)\n- Herr Yilmaz (verschoben auf Januar)\n- Familie Koch',
        i % 3 === 0 ? '```sql\nSELECT count(*) FROM termine\nWHERE tag = :tag AND abgesagt;\n```' : 'Die Warteliste hat zwei Einträge.',
        'Soll ich den Patienten auf der Warteliste Bescheid geben? Antwort ' + i + '.',
      ].join('\n\n'))]));
    }
    before.length = count;
    window.app.setPendingMessages(s, [
      ...before,
      { id: 'user-1', session_id: s, role: 'user', content: [{ type: 'text', text: 'Bitte ausführlich.' }], metadata: {}, created_at: at },
      { id: 'streaming-1', session_id: s, role: 'assistant', content: [{ type: 'text', text: '' }], metadata: {}, created_at: at, isStreaming: true },
    ]);
    location.hash = '#/chat/' + s;
    return true)"));
  if (!until("return !!document.querySelector('[data-chat-view][data-streaming]')")) {
    std::fprintf(stderr, "the chat view did not show the streaming answer (%s)\n", seeded.dump().c_str());
    return 1;
  }
  const auto send_chunk = [&](const std::string& text) {
    control.ask(Json{{"op", "emit"},
                     {"event", "stream-chunk"},
                     {"payload", Json{{"session_id", session}, {"text", text}, {"sent_ms", now_ms()}}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(4)); // the pace of a fast model
  };
  control.ask(Json{{"op", "emit"}, {"event", "stream-start"}, {"payload", Json{{"session_id", session}}}});
  for (int i = 0; i < unmeasured; ++i)
    send_chunk("Vorab " + std::to_string(i) + " ist eine Zeile der Antwort. " + (i % 8 == 7 ? "\n\n" : ""));
  if (unmeasured > 0 && !until("return (document.querySelector('article[data-streaming] [data-markdown]')?.textContent "
                               "?? '').includes('Vorab " +
                               std::to_string(unmeasured - 1) + " ')")) {
    std::fprintf(stderr, "the chunks before the measured ones did not reach the screen\n");
    return 1;
  }

  // The page's side: per chunk, when its handler got it and the frame that first holds its text;
  // every frame's time.
  control.ask(eval(R"(
    const drawn = () => document.querySelector('article[data-streaming] [data-markdown]')?.textContent.replace(/\s/g, '').length ?? 0;
    const b = window.__bench = { sent: [], lengths: [], arrived: [], shown: [], frames: [], length: drawn(), done: false };
    window.__CORVELLA__.listen('stream-chunk', (m) => {
      // Counted without white space: the drawn paragraphs hold no line breaks of the source.
      b.length += m.payload.text.replace(/\s/g, '').length;
      b.sent.push(m.payload.sent_ms);
      b.arrived.push(performance.timeOrigin + performance.now() - m.payload.sent_ms);
      b.lengths.push(b.length);
    });
    let last = 0;
    let next = 0;
    const frame = (ts) => {
      if (last) b.frames.push(ts - last);
      last = ts;
      const shown = drawn();
      const at = performance.timeOrigin + performance.now();
      while (next < b.lengths.length && b.lengths[next] <= shown) b.shown.push(at - b.sent[next++]);
      if (!b.done) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    return true)"));

  for (int i = 0; i < kChunks; ++i)
    send_chunk("Satz " + std::to_string(i) + " ist eine Zeile der langen Antwort. " + (i % 8 == 7 ? "\n\n" : ""));
  if (!until("return window.__bench.shown.length >= " + std::to_string(kChunks))) {
    std::fprintf(stderr, "not every chunk reached the screen\n");
    return 1;
  }
  const Json result =
      control.ask(eval("window.__bench.done = true; return { arrived: window.__bench.arrived, shown: "
                       "window.__bench.shown, frames: window.__bench.frames }"))["value"];
  const auto arrived = numbers(result["arrived"]);
  const auto shown = numbers(result["shown"]);
  const auto frames = numbers(result["frames"]);
  std::printf("%d earlier messages, %d chunks of the answer before the measured ones\n", earlier, unmeasured);
  std::printf("stream-chunk -> the page's handler, %zu chunks: median %.1f ms, p95 %.1f ms, max %.1f ms\n",
              arrived.size(), percentile(arrived, 0.5), percentile(arrived, 0.95), percentile(arrived, 1.0));
  std::printf("stream-chunk -> text on screen, %zu chunks: median %.1f ms, p95 %.1f ms, max %.1f ms\n", shown.size(),
              percentile(shown, 0.5), percentile(shown, 0.95), percentile(shown, 1.0));
  std::printf("frame time while the answer streams, %zu frames: median %.1f ms, p95 %.1f ms, max %.1f ms\n",
              frames.size(), percentile(frames, 0.5), percentile(frames, 0.95), percentile(frames, 1.0));
  // The person puts the pointer on the chat and turns the wheel up, ten notches at a time, three times
  // (real wheel events on the display): each frame's time from the first frame the list moves until it
  // stands still for three frames (those not counted).
  std::vector<double> scrolled;
  if (!click_page_element(control, "[data-message-list]")) {
    std::fprintf(stderr, "the pointer could not be put on the chat\n");
    return 1;
  }
  for (int i = 0; i < 3; ++i) {
    control.ask(eval(R"(
      const list = document.querySelector('[data-message-list]');
      const s = window.__scroll = { frames: [], done: false };
      let last = 0, still = 0, top = list.scrollTop, moved = false;
      const frame = (ts) => {
        if (list.scrollTop !== top) { moved = true; still = 0; top = list.scrollTop; } else if (moved) still++;
        if (moved && last) s.frames.push(ts - last);
        last = ts;
        if (still < 3) requestAnimationFrame(frame); else { s.frames.length = Math.max(0, s.frames.length - 3); s.done = true; }
      };
      requestAnimationFrame(frame);
      return true)"));
    turn_wheel(10, true);
    if (!until("return window.__scroll.done")) {
      std::fprintf(stderr, "the list did not come to rest after a turn of the wheel\n");
      return 1;
    }
    const auto frames_of_scroll = numbers(control.ask(eval("return window.__scroll.frames"))["value"]);
    scrolled.insert(scrolled.end(), frames_of_scroll.begin(), frames_of_scroll.end());
  }
  std::printf(
      "frame time while the person turns the wheel up, %zu frames of 3 turns of 10 notches: median %.1f ms, "
      "p95 %.1f ms, max %.1f ms\n",
      scrolled.size(), percentile(scrolled, 0.5), percentile(scrolled, 0.95), percentile(scrolled, 1.0));
  control.ask(Json{{"op", "quit"}});
  program.wait_exit(std::chrono::seconds(20));
  return 0;
}
