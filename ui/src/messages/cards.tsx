// The cards of a message's non-text content: tool runs with their results, knowledge documents,
// knowledge-search hit lists, orphaned results and pictures.
import { useState, type ReactNode } from 'react';
import { t } from '../i18n';
import { keyOr, toolDoneLabel, toolLabel } from '../i18n';
import {
  expandNestedJson,
  htmlToText,
  isEmptyResult,
  isUnavailableResult,
  knowledgeDocumentRecordOf,
  knowledgeDocumentRecordOfText,
  localActionRecordOf,
  parseJsonValue,
  resultText,
  searchSectionsOf,
  type LocalActionRecord,
  type SearchSection,
} from '../core';
import type { ToolEntry } from './renderItems';
import type { ContentBlock } from '../core';

// Tools that only prepare a local action; their rows are left out of a run.
export const HIDDEN_TOOLS = new Set(['local_action_list', 'local_action_preview']);

// How a call ended: with its result (failed when the tool said so, declined when the person refused
// its write), or without one (the turn was stopped or broke off before the result came).
export type ToolOutcome = 'running' | 'done' | 'failed' | 'declined' | 'unfinished';

export function toolOutcome(result: ContentBlock | undefined, active: boolean): ToolOutcome {
  if (active) return 'running';
  if (!result) return 'unfinished';
  const text = resultText(result).trim();
  if (text.startsWith('Tool execution failed')) return 'failed';
  const parsed = parseJsonValue(text) as { success?: unknown; write_approval?: { outcome?: unknown; written?: unknown } } | undefined;
  if (!parsed || typeof parsed !== 'object') return 'done';
  if (parsed.success === false) return 'failed';
  // A write that waited for approval and was not written: refused by the person, or not applied.
  const approval = parsed.write_approval;
  if (approval && typeof approval === 'object' && approval.written === false) return approval.outcome === 'denied' ? 'declined' : 'failed';
  return 'done';
}

const OUTCOME_DOT: Record<Exclude<ToolOutcome, 'running'>, string> = {
  done: 'bg-green-600',
  failed: 'bg-red-600',
  declined: 'bg-gray-400',
  unfinished: 'bg-gray-400',
};

export function localActionLabel(record: LocalActionRecord): string {
  return keyOr(`chat.localActionTitles.${record.recipe_id}`, record.title);
}

// A proposed local action is named by its recipe from the start, before its result arrives.
function proposedRecipeLabel(tool: ToolEntry): string | null {
  if (tool.name !== 'local_action_propose') return null;
  const input = tool.block.input as { id?: unknown } | undefined;
  if (typeof input?.id !== 'string' || input.id.trim() === '') return null;
  return keyOr(`chat.localActionTitles.${input.id}`, toolLabel(tool.name));
}

export function DocumentCard({ id, title, onOpen }: { id: string; title?: string; onOpen?: (id: string) => void }) {
  return (
    <button
      type="button"
      onClick={() => onOpen?.(id)}
      className="my-1 flex w-full max-w-sm items-center gap-3 rounded-lg border border-gray-200 bg-white px-3 py-2 text-left hover:bg-gray-50"
      data-document-card={id}
    >
      <span className="flex-1 truncate text-sm font-medium">{title || t('knowledgeHub.untitledDocument')}</span>
      <span className="text-xs text-gray-500">{t('knowledgeHub.kindDocument')}</span>
    </button>
  );
}

export function HitList({
  sections,
  streaming,
  onOpenDocument,
}: {
  sections: SearchSection[] | null;
  streaming?: boolean;
  onOpenDocument?: (id: string) => void;
}) {
  const [showReceived, setShowReceived] = useState(false);
  if (sections === null) return <p className="text-sm text-red-600">{t('chat.errorDisplayingSearchResults')}</p>;
  if (sections.length === 0) return <p className="text-sm text-gray-500">{t('chat.searchPanel.noResults')}</p>;
  return (
    <div className={streaming ? 'animate-pulse' : undefined} data-hit-list="">
      <ul className="divide-y divide-gray-100">
        {sections.map((s, i) => (
          <li key={i} className="flex items-center gap-2 py-1.5 text-sm">
            <span className="flex-1 truncate">{s.title}</span>
            <span className="text-xs text-gray-500">{s.date}</span>
            <button type="button" className="rounded-full border px-2 text-xs" onClick={() => onOpenDocument?.(s.documentId)}>
              {t('chat.searchPanel.view')}
            </button>
          </li>
        ))}
      </ul>
      <button type="button" className="mt-1 text-xs text-gray-500 underline" onClick={() => setShowReceived((v) => !v)}>
        {t('chat.searchPanel.whatTheModelReceived')}
      </button>
      {showReceived &&
        sections.map((s, i) => (
          <div key={i} className="mt-1 rounded bg-gray-50 p-2 text-xs">
            <div className="font-semibold">{s.title}</div>
            <div className="whitespace-pre-wrap">{s.content}</div>
          </div>
        ))}
    </div>
  );
}

const JSON_TOKEN = /("(?:\\.|[^"\\])*")(\s*:)?|\b(true|false|null)\b|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|([{}[\],])/g;

// Indented JSON with its keys, texts, numbers, literals and punctuation in their own colours.
export function JsonView({ value }: { value: unknown }) {
  const text = JSON.stringify(expandNestedJson(value), null, 2) ?? '';
  const parts: ReactNode[] = [];
  let at = 0;
  for (const m of text.matchAll(JSON_TOKEN)) {
    if (m.index! > at) parts.push(text.slice(at, m.index));
    const cls = m[1] ? (m[2] ? 'text-purple-700' : 'text-green-700') : m[3] ? 'text-orange-600' : m[4] ? 'text-blue-700' : 'text-gray-500';
    parts.push(
      <span key={m.index} className={cls}>
        {m[1] ?? m[0]}
      </span>,
    );
    if (m[1] && m[2]) parts.push(m[2]);
    at = m.index! + m[0].length;
  }
  parts.push(text.slice(at));
  return <pre className="max-h-96 overflow-auto whitespace-pre-wrap rounded bg-gray-50 p-2 text-xs">{parts}</pre>;
}

function outcomeDot(outcome: LocalActionRecord['outcome']): string {
  if (outcome === 'succeeded') return 'bg-green-500';
  if (outcome === 'failed' || outcome === 'could_not_start' || outcome === 'gone') return 'bg-red-500';
  return 'bg-gray-400';
}

export interface ToolCardProps {
  tool: ToolEntry;
  active: boolean;
  streaming?: boolean;
  onOpenDocument?: (id: string) => void;
}

export function ToolCard({ tool, active, streaming, onOpenDocument }: ToolCardProps) {
  const [open, setOpen] = useState(false);
  const text = resultText(tool.result);
  const action = tool.result ? localActionRecordOf(text) : null;
  // While the turn still streams, a call without its result is running (its input is complete, the
  // tool runs on the native side).
  const outcome = toolOutcome(tool.result, active || (!!streaming && !tool.result));
  const isSearch = tool.name === 'knowledge_search';
  const sections = isSearch && tool.result ? searchSectionsOf(text) : null;
  const input = tool.block.input as { query?: unknown } | undefined;
  const query = typeof input?.query === 'string' && input.query.trim() ? input.query : null;
  let body: ReactNode;
  if (isSearch) body = <HitList sections={sections} streaming={streaming} onOpenDocument={onOpenDocument} />;
  else if (action) body = action.output ? <pre className="overflow-auto rounded bg-gray-900 p-2 font-mono text-xs text-gray-100">{action.output}</pre> : null;
  else {
    const parsed = parseJsonValue(text);
    const doc = knowledgeDocumentRecordOf(parsed);
    if (doc) body = <DocumentCard id={doc.id} title={doc.title} onOpen={onOpenDocument} />;
    else if (parsed !== undefined) body = <JsonView value={parsed} />;
    else body = <p className="whitespace-pre-wrap text-xs">{htmlToText(text)}</p>;
  }
  return (
    <div className="border-b border-gray-100 last:border-b-0" data-tool-card={tool.name}>
      <button type="button" onClick={() => setOpen((v) => !v)} className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm">
        <span className="font-medium">
          {action ? localActionLabel(action) : (proposedRecipeLabel(tool) ?? (outcome === 'running' ? toolLabel(tool.name) : toolDoneLabel(tool.name)))}
        </span>
        {query && <span className="min-w-0 flex-1 truncate text-gray-500">{query}</span>}
        {!query && <span className="flex-1" />}
        {isSearch && sections && <span className="rounded-full bg-gray-100 px-2 text-xs">{sections.length}</span>}
        {action && !active && (
          <span className="flex items-center gap-1 text-xs text-gray-600">
            <span className={`inline-block h-2 w-2 rounded-full ${outcomeDot(action.outcome)}`} />
            {t(`chat.localActionOutcomes.${action.outcome}`)}
            {action.outcome === 'failed' && action.exit_code !== null && ` (${action.exit_code})`}
          </span>
        )}
        {!action && outcome !== 'running' && (
          <span className="flex items-center gap-1 text-xs text-gray-600" data-tool-outcome={outcome}>
            <span className={`inline-block h-2 w-2 rounded-full ${OUTCOME_DOT[outcome]}`} aria-hidden="true" />
            {t(`chat.toolOutcomes.${outcome}`)}
          </span>
        )}
        {active ? (
          <span className="h-3 w-3 animate-spin rounded-full border-2 border-gray-300 border-t-gray-600" data-spinner="" />
        ) : (
          <span aria-hidden="true">{open ? '▾' : '▸'}</span>
        )}
      </button>
      {open && <div className="px-3 pb-3">{body}</div>}
    </div>
  );
}

export function ToolRunCard({
  tools,
  activeToolIds,
  streaming,
  onOpenDocument,
}: {
  tools: ToolEntry[];
  activeToolIds: ReadonlySet<string>;
  streaming?: boolean;
  onOpenDocument?: (id: string) => void;
}) {
  const shown = tools.filter((tool) => !HIDDEN_TOOLS.has(tool.name));
  if (shown.length === 0) return null;
  return (
    <div className="my-2 overflow-hidden rounded-lg border border-gray-200 bg-white" data-tool-run="">
      {shown.map((tool) => (
        <ToolCard key={tool.id} tool={tool} active={activeToolIds.has(tool.id)} streaming={streaming} onOpenDocument={onOpenDocument} />
      ))}
    </div>
  );
}

// A result whose call is not in the chat.
export function OrphanResult({ block, onOpenDocument }: { block: ContentBlock; onOpenDocument?: (id: string) => void }) {
  const text = resultText(block);
  const doc = knowledgeDocumentRecordOfText(text);
  if (doc) return <DocumentCard id={doc.id} title={doc.title} onOpen={onOpenDocument} />;
  const sections = searchSectionsOf(text);
  if (sections) return <HitList sections={sections} onOpenDocument={onOpenDocument} />;
  const empty = isEmptyResult(text);
  if (!empty && isUnavailableResult(text)) {
    return (
      <div className="my-2 rounded-lg border border-amber-300 bg-amber-50 p-3 text-sm" data-result-box="unavailable">
        <div className="font-semibold">{t('search.unavailable')}</div>
        <div>{t('search.unavailableMessage')}</div>
      </div>
    );
  }
  return (
    <div className="my-2 rounded-lg border border-gray-200 bg-gray-50 p-3 text-sm" data-result-box="output">
      <div className="mb-1 text-xs font-semibold text-gray-600">{t('tool.output')}</div>
      <div className="whitespace-pre-wrap">{empty ? t('tool.noResults') : htmlToText(text)}</div>
    </div>
  );
}

export function ImageBlock({ block }: { block: ContentBlock }) {
  const mediaType = block.source?.media_type ?? block.image?.media_type;
  const data = block.source?.data ?? block.image?.base64;
  if (!mediaType) return <p className="text-sm text-red-600">{t('chat.invalidImageBlock', { field: 'media_type' })}</p>;
  if (!data) return <p className="text-sm text-red-600">{t('chat.invalidImageBlock', { field: 'data' })}</p>;
  const src = `data:${mediaType};base64,${data}`;
  const alt = t('chat.imageAttachment', { mediaType });
  const open = () => window.dispatchEvent(new CustomEvent('openImageModal', { detail: { src, alt } }));
  return (
    <img
      src={src}
      alt={alt}
      role="button"
      tabIndex={0}
      onClick={open}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          open();
        }
      }}
      className="my-2 max-h-[384px] max-w-[448px] cursor-pointer rounded-lg"
    />
  );
}
