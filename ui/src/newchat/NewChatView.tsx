// The new-chat view ("/"): filled in by the new-chat work.
export function NewChatView() {
  return <section data-view="new-chat" />;
}
