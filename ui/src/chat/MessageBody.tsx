// The chat view's one door to message rendering: what a merged turn draws, and whether it draws
// anything. Kept to plain text and tool rows until the message renderer is wired in here.
import { t } from '../i18n/texts';
import type { ShownMessage } from './messages';

export interface MessageBodyProps {
  message: ShownMessage;
  allMessages: readonly ShownMessage[];
  activeToolIds: ReadonlySet<string>;
  onOpenSentFile?: (refId: string) => void;
}

export function toolLabel(name: string): string {
  const key = `chat.toolLabels.${name}`;
  const text = t(key);
  return text === key ? name.replace(/_/g, ' ') : text;
}

const drawnText = (text: unknown) => typeof text === 'string' && text.trim() !== '';

export function rendersSomething(message: ShownMessage): boolean {
  return message.content.some(
    (b) =>
      (b.type === 'text' && drawnText(b.text)) ||
      b.type === 'tool_use' ||
      b.type === 'image' ||
      b.type === 'document' ||
      (b.type === 'file_refs' && Array.isArray(b.refs) && b.refs.length > 0),
  );
}

export function MessageBody({ message, activeToolIds, onOpenSentFile }: MessageBodyProps) {
  return (
    <>
      {message.content.map((block, i) => {
        if (block.type === 'text' && drawnText(block.text)) {
          return (
            <div key={i} className="whitespace-pre-wrap break-words" data-text-block="">
              {block.text}
            </div>
          );
        }
        if (block.type === 'tool_use') {
          const running = activeToolIds.has(String(block.id));
          return (
            <div
              key={i}
              className="my-1 rounded-lg border border-gray-200 bg-gray-50 px-3 py-2 text-sm"
              data-tool-card={String(block.name ?? '')}
              data-tool-id={String(block.id ?? '')}
              data-running={running ? '' : undefined}
            >
              {toolLabel(String(block.name ?? ''))}
            </div>
          );
        }
        if (block.type === 'file_refs' && Array.isArray(block.refs)) {
          return (
            <div key={i} className="flex flex-wrap gap-2" data-file-refs="">
              {block.refs.map((ref) => (
                <button
                  key={ref.ref_id}
                  type="button"
                  className="rounded-md border border-gray-200 px-2 py-1 text-sm"
                  data-file-ref={ref.ref_id}
                  onClick={() => onOpenSentFile?.(ref.ref_id)}
                >
                  {ref.name}
                </button>
              ))}
            </div>
          );
        }
        if (block.type === 'image' || block.type === 'document') {
          return (
            <div key={i} className="text-sm text-gray-500" data-attachment={block.type}>
              {typeof block.title === 'string' ? block.title : t('common.file')}
            </div>
          );
        }
        return null;
      })}
    </>
  );
}
