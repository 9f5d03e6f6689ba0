// The list of the person's chats ("/chats"): filled in by the chats list's own work.
export function ChatsList() {
  return <section data-view="chats" />;
}
