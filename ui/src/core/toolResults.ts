// Reading tool results: their text, and the records some results hold (local-action outcomes,
// knowledge searches, documents saved to the knowledge base).
import { isKnowledgeSaveResult, type KnowledgeSaveResult } from './text';
import type { ContentBlock } from './messageTypes';

// The result's text: the content when a text, the texts of its items joined by line breaks (other
// items as JSON), or the JSON of any other value.
export function resultText(result: ContentBlock | undefined): string {
  const content = result?.content;
  if (content === undefined) return '';
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    return content
      .map((item) =>
        item && typeof item === 'object' && typeof (item as { text?: unknown }).text === 'string' ? (item as { text: string }).text : JSON.stringify(item),
      )
      .join('\n');
  }
  return JSON.stringify(content);
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export const LOCAL_ACTION_OUTCOMES = ['succeeded', 'failed', 'stopped', 'declined', 'could_not_start', 'no_window', 'never_answered', 'gone'] as const;
export type LocalActionOutcome = (typeof LOCAL_ACTION_OUTCOMES)[number];

export interface LocalActionRecord {
  recipe_id: string;
  title: string;
  outcome: LocalActionOutcome;
  exit_code: number | null;
  output: string;
  message: string;
}

export function localActionRecordOf(text: string): LocalActionRecord | null {
  const parsed = parseJson(text);
  if (!isObject(parsed) || !isObject(parsed.local_action)) return null;
  const r = parsed.local_action;
  if (typeof r.recipe_id !== 'string') return null;
  if (typeof r.title !== 'string' || r.title === '') return null;
  if (!LOCAL_ACTION_OUTCOMES.includes(r.outcome as LocalActionOutcome)) return null;
  if (!(r.exit_code === null || Number.isInteger(r.exit_code))) return null;
  if (typeof r.output !== 'string' || typeof r.message !== 'string') return null;
  return {
    recipe_id: r.recipe_id,
    title: r.title,
    outcome: r.outcome as LocalActionOutcome,
    exit_code: r.exit_code as number | null,
    output: r.output,
    message: r.message,
  };
}

export type KnowledgeDocumentRecord = Pick<KnowledgeSaveResult, 'id' | 'title'>;

// What saving a document to the knowledge base answers.
export function knowledgeDocumentRecordOf(value: unknown): KnowledgeDocumentRecord | null {
  return isKnowledgeSaveResult(value) ? { id: value.id, title: value.title } : null;
}

export function knowledgeDocumentRecordOfText(text: string): KnowledgeDocumentRecord | null {
  return knowledgeDocumentRecordOf(parseJson(text));
}

export interface SearchSection {
  documentId: string;
  title: string;
  content: string;
  date: string;
  tags: unknown[];
  entityName: string | null;
  attribute: string | null;
}

function isSection(v: unknown): v is SearchSection {
  if (!isObject(v)) return false;
  return (
    typeof v.documentId === 'string' &&
    typeof v.title === 'string' &&
    typeof v.content === 'string' &&
    typeof v.date === 'string' &&
    Array.isArray(v.tags) &&
    (v.entityName === null || typeof v.entityName === 'string') &&
    (v.attribute === null || typeof v.attribute === 'string')
  );
}

// The sections of a knowledge search's result; null when the text is not such a list.
export function searchSectionsOf(text: string): SearchSection[] | null {
  const parsed = parseJson(text);
  if (!isObject(parsed) || !Array.isArray(parsed.sections)) return null;
  return parsed.sections.every(isSection) ? (parsed.sections as SearchSection[]) : null;
}

export function isEmptyResult(text: string): boolean {
  const trimmed = text.trim();
  return ['', 'null', '{}', '[]'].includes(trimmed) || /no results/i.test(text);
}

export function isUnavailableResult(text: string): boolean {
  return /Unable to complete search|temporarily unavailable|timed out|timeout/.test(text);
}

// HTML reduced to its text (never parsed into live nodes: a template's content is inert).
export function htmlToText(text: string): string {
  if (!(text.trimStart().startsWith('<') && text.includes('>'))) return text;
  const template = document.createElement('template');
  template.innerHTML = text;
  return template.content.textContent ?? '';
}

// JSON whose text values that themselves hold JSON objects or lists are expanded.
export function expandNestedJson(value: unknown): unknown {
  if (typeof value === 'string') {
    const t = value.trim();
    if ((t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']'))) {
      const inner = parseJson(t);
      if (typeof inner === 'object' && inner !== null) return expandNestedJson(inner);
    }
    return value;
  }
  if (Array.isArray(value)) return value.map(expandNestedJson);
  if (isObject(value)) return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, expandNestedJson(v)]));
  return value;
}

export function parseJsonValue(text: string): unknown {
  return parseJson(text);
}
