// What the chat view uses of message rendering.
export { UserMessageBubble, messageRendersSomething, isPersonMessage, type UserMessageBubbleProps, type MessagePanelCallbacks } from './MessageBubble';
export {
  conversationIndex,
  bubbleLookup,
  sameIndexContent,
  stableLookup,
  type BubbleLookup,
  type ConversationIndex,
  type ToolLookup,
} from './conversationIndex';
export { Markdown, CodeBlock, type CodeTexts } from '../widgets';
export { AttachmentStrip, type AttachmentCallbacks } from './AttachmentStrip';
export { PdfThumbnail, FileSymbol } from './PdfThumbnail';
export { thumbnails, ThumbnailCache, localFileKey, refKey, messageDocumentKey } from './thumbnailCache';
export { formatBytes } from './format';
export type { ChatMessage, ContentBlock, FileRefSummary } from '../core';
export type { Recording } from '../core';
export { renderFirstPage } from './pdfThumbnail';
