// The chat view's one door to message rendering: what a merged turn draws, whether it draws anything,
// and the label of a tool call.
import { toolLabel } from '../i18n';
import { messageRendersSomething, UserMessageBubble, type BubbleLookup, type ToolLookup } from '../messages';
import type { ChatMessage } from '../core';
import type { ShownMessage } from './messages';
import { ImportResultCard } from './forms';

// A stored import record is drawn by the form import's own card.
const renderImportRecord = (record: unknown) => <ImportResultCard record={record} />;

export { toolLabel };

export interface MessageBodyProps {
  message: ShownMessage;
  // The message's slice of the chat's index (the message list hands it in), or all messages.
  lookup?: BubbleLookup;
  allMessages?: readonly ShownMessage[];
  activeToolIds: ReadonlySet<string>;
  isStreaming: boolean;
  onOpenSentFile?: (refId: string) => void;
  loadSentFile?: (refId: string) => Promise<Uint8Array | null>;
  // Opens a document or picture the message carries.
  onOpenDocumentBlock?: (block: { mediaType: string; data: string; name: string }) => void;
  // Opens a long message whole in the side panel.
  onOpenLongMessage?: (message: ChatMessage) => void;
}

export function rendersSomething(message: ShownMessage, chat: ToolLookup | readonly ShownMessage[]): boolean {
  return messageRendersSomething(message, chat);
}

export function MessageBody({
  message,
  lookup,
  allMessages,
  activeToolIds,
  isStreaming,
  onOpenSentFile,
  loadSentFile,
  onOpenDocumentBlock,
  onOpenLongMessage,
}: MessageBodyProps) {
  return (
    <UserMessageBubble
      message={message}
      lookup={lookup}
      allMessages={allMessages}
      activeToolIds={activeToolIds}
      isStreaming={isStreaming}
      onOpenAttachment={onOpenSentFile}
      loadAttachment={loadSentFile}
      onOpenDocumentBlock={onOpenDocumentBlock}
      renderImportRecord={renderImportRecord}
      onOpenLongMessage={onOpenLongMessage}
    />
  );
}
