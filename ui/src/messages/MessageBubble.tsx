// One message of a chat (or one turn merged from several messages): attachment strip, recordings,
// the bubble with its render items or step sections, and the time under it.
import { memo, useMemo, type ReactNode } from 'react';
import { AttachmentStrip, attachmentCount, type AttachmentCallbacks } from './AttachmentStrip';
import { DocumentCard, ImageBlock, OrphanResult, ToolCard, ToolRunCard } from './cards';
import { standaloneLookup, type BubbleLookup, type ToolLookup } from './conversationIndex';
import type { Recording } from '../core';
import { clockTime } from '../i18n';
import type { CodeTexts } from '../widgets';
import { MessageText } from './MessageText';
import { renderItems, type RenderItem } from './renderItems';
import { hasStepOpener, sectionIsDrawn, stepLayout, type SectionItem } from './steps';
import { blocksOf, type ChatMessage, type ContentBlock } from '../core';
import { t } from '../i18n';
import { useLocale } from '../i18n';
import { stripSpecialFences } from '../core';

export const LONG_MESSAGE_WORDS = 500;

export interface MessagePanelCallbacks extends AttachmentCallbacks {
  // Opens a knowledge document in the side panel.
  onOpenDocument?: (documentId: string) => void;
  // Opens a long user message in the side panel; without it long messages are drawn in full.
  onOpenLongMessage?: (message: ChatMessage) => void;
}

export interface UserMessageBubbleProps extends MessagePanelCallbacks {
  message: ChatMessage;
  // What the bubble needs of the rest of the chat (see conversationIndex); a list of many bubbles
  // hands it in. Without it the bubble looks it up in `allMessages`.
  lookup?: BubbleLookup;
  // All messages of the chat: tool results and knowledge searches are looked up among them.
  allMessages?: readonly ChatMessage[];
  activeToolIds?: ReadonlySet<string>;
  isStreaming?: boolean;
  renderImportRecord?: (record: unknown) => ReactNode;
  renderRecording?: (recording: Recording) => ReactNode;
  codeTexts?: CodeTexts;
}

const NO_TOOLS: ReadonlySet<string> = new Set();

export function isPersonMessage(message: ChatMessage): boolean {
  if (message.role === 'assistant') return false;
  const blocks = blocksOf(message);
  return !(blocks.length > 0 && blocks.every((b) => b.type === 'tool_result' || b.type === 'knowledge_document'));
}

function textOf(blocks: readonly ContentBlock[]): string {
  return blocks
    .filter((b) => b.type === 'text' && typeof b.text === 'string')
    .map((b) => b.text as string)
    .join('\n');
}

export function wordCount(text: string): number {
  return text.split(/\s+/).filter(Boolean).length;
}

// Whether the message draws anything at all; the message list leaves out turns that would not.
// `chat`: the message's lookup, or all messages of the chat.
export function messageRendersSomething(message: ChatMessage, chat: ToolLookup | readonly ChatMessage[]): boolean {
  const blocks = blocksOf(message);
  if (hasStepOpener(blocks)) return true;
  const lookup = Array.isArray(chat) ? standaloneLookup(message, chat) : (chat as ToolLookup);
  return renderItems(blocks, lookup).length > 0 || attachmentCount(blocks) > 0;
}

function LongMessageCard({ text, onOpen }: { text: string; onOpen: () => void }) {
  const heading = /^#{1,6}\s+(.+)$/m.exec(text)?.[1]?.trim();
  const firstLine = text.trim().split('\n')[0] ?? '';
  const title = heading ?? (firstLine.length > 80 ? `${firstLine.slice(0, 80)}...` : firstLine);
  const preview = text.slice(0, 200).replace(/[#*_`]/g, '');
  return (
    <button type="button" onClick={onOpen} className="block w-full text-left" data-long-message="">
      <div className="font-semibold">{title}</div>
      <div className="mt-1 line-clamp-3 text-sm text-gray-600">{preview}</div>
      <div className="mt-2 text-xs text-blue-600">{t('chat.clickToViewFullMessage')}</div>
    </button>
  );
}

interface BlockContext {
  lookup: BubbleLookup;
  activeToolIds: ReadonlySet<string>;
  props: UserMessageBubbleProps;
  long: boolean;
}

function BlockView({ block, ctx }: { block: ContentBlock; ctx: BlockContext }) {
  const { props } = ctx;
  switch (block.type) {
    case 'text': {
      const text = typeof block.text === 'string' ? block.text : '';
      if (ctx.long && props.onOpenLongMessage) {
        return <LongMessageCard text={stripSpecialFences(text)} onOpen={() => props.onOpenLongMessage?.(props.message)} />;
      }
      return <MessageText text={text} sources={ctx.lookup.sources} onOpenDocument={props.onOpenDocument} codeTexts={props.codeTexts} />;
    }
    case 'tool_use': {
      const id = String(block.id ?? '');
      const tool = { id, name: String(block.name ?? ''), block, result: ctx.lookup.results.get(id) };
      return <ToolCard tool={tool} active={ctx.activeToolIds.has(id)} streaming={props.isStreaming} onOpenDocument={props.onOpenDocument} />;
    }
    case 'tool_result':
      if (ctx.lookup.calls.has(String(block.tool_use_id ?? ''))) return null;
      return <OrphanResult block={block} onOpenDocument={props.onOpenDocument} />;
    case 'knowledge_document':
      return <DocumentCard id={String(block.id ?? '')} title={block.title} onOpen={props.onOpenDocument} />;
    case 'image':
      return <ImageBlock block={block} />;
    default:
      return null;
  }
}

function ItemView({ item, ctx }: { item: RenderItem; ctx: BlockContext }) {
  const { props } = ctx;
  switch (item.kind) {
    case 'importRecord':
      return <>{props.renderImportRecord?.(item.record) ?? null}</>;
    case 'toolRun':
      return <ToolRunCard tools={item.tools} activeToolIds={ctx.activeToolIds} streaming={props.isStreaming} onOpenDocument={props.onOpenDocument} />;
    case 'recording':
      return null;
    case 'text':
    case 'orphanResult':
    case 'other':
      return <BlockView block={item.block} ctx={ctx} />;
  }
}

function SectionItemView({ item, ctx }: { item: SectionItem; ctx: BlockContext }) {
  if (item.kind === 'text')
    return <MessageText text={item.text} sources={ctx.lookup.sources} onOpenDocument={ctx.props.onOpenDocument} codeTexts={ctx.props.codeTexts} />;
  return <BlockView block={item.block} ctx={ctx} />;
}

function StepsView({ blocks, ctx }: { blocks: ContentBlock[]; ctx: BlockContext }) {
  const layout = stepLayout(blocks);
  return (
    <>
      {layout.lead.map((item, i) => (
        <SectionItemView key={`lead-${i}`} item={item} ctx={ctx} />
      ))}
      {layout.sections.filter(sectionIsDrawn).map((section, i) => (
        <div key={`s-${i}`}>
          <details open className="my-2 rounded-lg border border-gray-200 bg-white" data-step={section.title}>
            <summary className="cursor-pointer px-3 py-2 text-sm font-medium">{section.title || 'Step'}</summary>
            <div className="px-3 pb-2">
              {section.text && (
                <MessageText text={section.text} sources={ctx.lookup.sources} onOpenDocument={ctx.props.onOpenDocument} codeTexts={ctx.props.codeTexts} />
              )}
              {section.items
                .filter((item) => item.kind === 'text' || item.block.type !== 'knowledge_document')
                .map((item, j) => (
                  <SectionItemView key={j} item={item} ctx={ctx} />
                ))}
            </div>
          </details>
          {section.items
            .filter((item): item is { kind: 'block'; block: ContentBlock } => item.kind === 'block' && item.block.type === 'knowledge_document')
            .map((item, j) => (
              <DocumentCard key={`k-${j}`} id={String(item.block.id ?? '')} title={item.block.title} onOpen={ctx.props.onOpenDocument} />
            ))}
        </div>
      ))}
    </>
  );
}

const NO_MESSAGES: readonly ChatMessage[] = [];

// Memoised: with a stable `lookup` and callbacks a bubble draws again only when its own message,
// streaming state or running tools change.
export const UserMessageBubble = memo(function UserMessageBubble(props: UserMessageBubbleProps) {
  // Its texts follow the interface language, though its props stay the same when the language changes.
  useLocale();
  const { message, isStreaming } = props;
  const allMessages = props.allMessages ?? NO_MESSAGES;
  const given = props.lookup;
  const blocks = useMemo(() => blocksOf(message), [message]);
  const lookup = useMemo(() => given ?? standaloneLookup(message, allMessages), [given, message, allMessages]);
  const items = useMemo(() => renderItems(blocks, lookup), [blocks, lookup]);
  const steps = hasStepOpener(blocks);
  const attachments = attachmentCount(blocks);
  const person = isPersonMessage(message);
  if (!steps && items.length === 0 && attachments === 0) return null;

  const long = person && !isStreaming && wordCount(textOf(blocks)) > LONG_MESSAGE_WORDS;
  const ctx: BlockContext = { lookup, activeToolIds: props.activeToolIds ?? NO_TOOLS, props, long };
  const recordings = items.filter((i): i is Extract<RenderItem, { kind: 'recording' }> => i.kind === 'recording');
  const hasBubble = steps || items.some((i) => i.kind !== 'recording');
  const time = clockTime(message.created_at ?? message.timestamp);

  return (
    <div
      className={`group flex flex-col ${person ? 'items-end' : 'items-stretch'}`}
      aria-label={t('chat.messageAt', { time })}
      data-message={message.id}
      data-role={person ? 'person' : 'assistant'}
    >
      <AttachmentStrip blocks={blocks} callbacks={props} />
      {recordings.map(({ recording }) => (
        <div key={recording.id} className="mb-2">
          {props.renderRecording ? (
            props.renderRecording(recording)
          ) : (
            <span className="rounded-full bg-gray-100 px-3 py-1 text-sm" data-recording={recording.id}>
              {recording.name}
            </span>
          )}
        </div>
      ))}
      {hasBubble && (
        <div className={person ? 'max-w-[70%] rounded-2xl rounded-br-sm border border-gray-200 bg-white px-4 py-2' : 'w-full'} data-bubble="">
          {steps ? <StepsView blocks={blocks} ctx={ctx} /> : items.map((item, i) => <ItemView key={i} item={item} ctx={ctx} />)}
        </div>
      )}
      {time && <div className="mt-1 text-xs text-gray-400 opacity-0 transition-opacity group-hover:opacity-100">{time}</div>}
    </div>
  );
});
