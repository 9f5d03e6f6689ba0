// What the indicator shows for one "dictation://state" payload. Every event replaces both values.

export type DisplayMode = 'idle' | 'connecting' | 'listening' | 'finishing' | 'failed' | 'hint';

export interface Card {
  tone: 'error' | 'hint';
  kind: string;
  app?: string;
  // The hold key a hint names, as the native side sends it.
  key?: string;
}

export interface IndicatorView {
  mode: DisplayMode;
  card: Card | null;
}

export const CARD_LIFETIME_MS = 6000;
export const APP_NAME_LIMIT = 20;

export const CARD_KINDS = [
  'invalid',
  'signed_out',
  'unavailable',
  'quota_user_day',
  'quota_org_month',
  'quota_budget',
  'paused',
  'in_flight',
  'quota',
  'server',
  'offline',
  'no_answer',
  'no_microphone',
  'microphone_format',
  'overrun',
  'focus_changed',
  'secure_input',
  'accessibility_lost',
  'ended',
  'ticket_refused',
  'protocol',
  'idle',
  'vendor',
  'relay',
  'relay_unavailable',
  'mic_prompted',
  'mic_denied',
  'no_organization',
  'hold_fn',
  'unknown',
] as const;

const HINT_KINDS: ReadonlySet<string> = new Set(['hold_fn']);
const KNOWN_KINDS: ReadonlySet<string> = new Set(CARD_KINDS);

const MODE_BY_STATE: Readonly<Record<string, DisplayMode>> = {
  starting: 'connecting',
  listening: 'listening',
  ending: 'finishing',
  error: 'failed',
  hint: 'hint',
};

export const IDLE_VIEW: IndicatorView = { mode: 'idle', card: null };

// The name of the application that blocks input, fit for one line of the card: trimmed, refused when
// empty or holding a control character, long names cut to 19 code points and an ellipsis.
export function cleanAppName(app: unknown): string | undefined {
  if (typeof app !== 'string') return undefined;
  const name = app.trim();
  // eslint-disable-next-line no-control-regex
  if (name === '' || /[\u0000-\u001f\u007f]/.test(name)) return undefined;
  const points = Array.from(name);
  if (points.length <= APP_NAME_LIMIT) return name;
  return `${points
    .slice(0, APP_NAME_LIMIT - 1)
    .join('')
    .trimEnd()}…`;
}

export function viewOf(payload: unknown): IndicatorView {
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return IDLE_VIEW;
  const { state, kind, app, key } = payload as Record<string, unknown>;
  const mode = typeof state === 'string' && Object.hasOwn(MODE_BY_STATE, state) ? MODE_BY_STATE[state] : 'idle';
  if (state === 'error') {
    const errorKind = typeof kind === 'string' && KNOWN_KINDS.has(kind) && !HINT_KINDS.has(kind) ? kind : 'unknown';
    const card: Card = { tone: 'error', kind: errorKind };
    if (errorKind === 'secure_input') {
      const cleaned = cleanAppName(app);
      if (cleaned) card.app = cleaned;
    }
    return { mode, card };
  }
  if (state === 'hint' && typeof kind === 'string' && HINT_KINDS.has(kind)) {
    const card: Card = { tone: 'hint', kind };
    if (typeof key === 'string' && key.trim() !== '') card.key = key.trim();
    return { mode, card };
  }
  return { mode, card: null };
}
