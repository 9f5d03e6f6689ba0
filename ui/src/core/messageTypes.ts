// The message records as the renderer reads them: rows of the chat history (or local rows of a turn
// still running) whose content is a list of content blocks. Every field is optional because stored
// rows come from older program versions too; readers check what they use.

export interface TextBlock {
  type: 'text';
  text?: string;
}

export interface Base64Source {
  type?: string;
  media_type?: string;
  data?: string;
}

export interface FileRefSummary {
  ref_id: string;
  name: string;
  bytes: number;
}

export interface ContentBlock {
  type?: string;
  text?: string;
  id?: string;
  name?: string;
  input?: unknown;
  tool_use_id?: string;
  content?: unknown;
  source?: Base64Source;
  image?: { base64?: string; media_type?: string };
  title?: string;
  refs?: FileRefSummary[];
  [key: string]: unknown;
}

export interface ChatMessage {
  id: string;
  role: string;
  content?: ContentBlock[] | unknown;
  created_at?: string;
  timestamp?: string;
  session_id?: string;
  metadata?: unknown;
}

export function blocksOf(message: Pick<ChatMessage, 'content'> | null | undefined): ContentBlock[] {
  const content = message?.content;
  return Array.isArray(content) ? (content.filter((b) => b && typeof b === 'object') as ContentBlock[]) : [];
}

export function allBlocksOf(messages: readonly ChatMessage[]): ContentBlock[] {
  return messages.flatMap(blocksOf);
}
