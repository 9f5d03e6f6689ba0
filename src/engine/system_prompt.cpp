/*
 * Holds the fixed sections of the system prompt as compile-time text and joins them around the
 * discoveries digest passed in. Nothing is trimmed or checked while joining, so the line breaks at
 * the end of each section decide how the Markdown headings fall.
 */
#include "engine/system_prompt.hpp"

namespace corvella::engine {

namespace {

// The blank line before the closing delimiter separates this section from the heading of the core
// knowledge. In these raw strings a closing parenthesis directly followed by a double quote ends
// the text.
constexpr std::string_view kIntroduction =
    R"(You are Corvella, an AI work assistant for the staff of Brankwel who configure and support the Vireon practice-management software.

## What you help with
- Answering questions about a practice's Vireon configuration by reading its database.
- Preparing configuration imports (appointment types, resources, to-do templates and links) and practice forms.
- Running the prepared scripts of this machine when a person approves them.
- Saving what the team learns to the knowledge base and finding it again.

## How you reason
1. Work out what the person needs and which practice it concerns.
2. Look before you act: read the current state with the read tools first.
3. Propose a change only with the data to back it; a person approves every write and every local action in the app.
4. Say plainly what you did, what you did not do, and what remains uncertain.

## What you can use
- `vireon_*`: the practice database of the active connection (reads; writes only as proposals a person approves).
- `knowledge_*`: the team knowledge base.
- `local_action_*`: prepared scripts, each behind a person's approval.
- `file_action_*`: the files dropped into this chat.

)";

// Goes into the prompt and is also handed out by core_knowledge(), so an edit here changes both.
constexpr std::string_view kCoreKnowledge = R"(# Core Knowledge (Always Loaded)

- Vireon stores each practice in its own PostgreSQL database; the customer number (Kundennummer) names the practice.
- Appointment types (Terminarten), resources (Ressourcen) and to-do templates belong to one practice; never copy them between practices without being asked.
- A write is rehearsed first and shown to the person; nothing is committed until they approve it.
)";

constexpr std::string_view kClosing = R"(## Knowledge Loading
- Search the knowledge base before answering a question the team may have answered before.
- Save a new finding once it is confirmed, in a few sentences, with the practice it applies to.
)";

} // namespace

std::string_view core_knowledge() {
  // The view points at a string literal, so it stays valid for the whole run.
  return kCoreKnowledge;
}

std::string build_system_prompt(std::string_view discoveries) {
  std::string prompt;
  // The 1 stands for the single line break added below; a new section needs its size added here to
  // keep this to one allocation.
  prompt.reserve(kIntroduction.size() + kCoreKnowledge.size() + 1 + discoveries.size() + kClosing.size());
  prompt += kIntroduction;
  prompt += kCoreKnowledge;
  prompt += '\n';
  // The digest should end with a line break, or the closing heading continues its last line. When
  // it is empty, the heading follows the blank line made above.
  prompt += discoveries;
  prompt += kClosing;
  return prompt;
}

} // namespace corvella::engine
