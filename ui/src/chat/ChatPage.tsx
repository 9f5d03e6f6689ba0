// The chat view of one session ("/chat/:id"): filled in by the chat view's own work.
export function ChatPage() {
  return <section data-view="chat" />;
}
