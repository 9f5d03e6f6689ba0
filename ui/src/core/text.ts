// Text helpers shared by the chat views.

export const GENERIC_FAILURE_TEXT = 'An unexpected error occurred';
export const ORGANIZATION_ROLES = ['owner', 'admin', 'member'] as const;

const BLOCK_CLOSE = /<\/(h[1-6]|p|div|li|ul|ol|blockquote|pre)\s*>/gi;
const ANY_TAG = /<[^>]*>/g;

function decodeEntities(text: string): string {
  if (typeof DOMParser !== 'undefined') {
    const doc = new DOMParser().parseFromString(`<!doctype html><body>${text.replace(/</g, '&lt;')}`, 'text/html');
    return doc.body.textContent ?? '';
  }
  return text
    .replace(/&#39;/g, "'")
    .replace(/&quot;/g, '"')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

// The plain-text preview of a knowledge document: tags out, block ends as spaces, white space folded,
// entities decoded; a long text is cut at its last space when that lies late enough, else hard.
export function previewText(text: string, maximum = 200): string {
  const stripped = text.replace(BLOCK_CLOSE, ' ').replace(ANY_TAG, '').replace(/\s+/g, ' ').trim();
  const plain = decodeEntities(stripped);
  if (plain.length <= maximum) return plain;
  const head = plain.slice(0, maximum);
  const space = head.lastIndexOf(' ');
  return (space > maximum * 0.7 ? head.slice(0, space) : head) + '...';
}

export interface KnowledgeSaveResult {
  id: string;
  title: string;
  chunks: number;
  message: string;
  tags: unknown[];
  sharedWithRoles: unknown[];
  sharedWithUsers: unknown[];
  organizationId: string;
}

// The result of saving a document to the knowledge base, as tool results carry it.
export function isKnowledgeSaveResult(value: unknown): value is KnowledgeSaveResult {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.id === 'string' &&
    typeof v.title === 'string' &&
    typeof v.chunks === 'number' &&
    typeof v.message === 'string' &&
    Array.isArray(v.tags) &&
    Array.isArray(v.sharedWithRoles) &&
    Array.isArray(v.sharedWithUsers) &&
    typeof v.organizationId === 'string'
  );
}
