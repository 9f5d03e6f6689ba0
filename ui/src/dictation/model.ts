// The records the dictation views read from the native side and the pure rules they decide by:
// readiness, the failure kinds of the history and the dictionary, the dictionary's starting language,
// the spoken forms typed with commas and the level meter.

export type Mode = 'general' | 'medical';
export type LanguageCode = 'auto' | 'de' | 'en' | 'fr' | 'it' | 'bg';

export const GENERAL_LANGUAGES: readonly LanguageCode[] = ['auto', 'de', 'en', 'fr', 'it', 'bg'];
export const MEDICAL_LANGUAGES: readonly LanguageCode[] = ['de', 'en', 'fr'];
export const VOCABULARY_LANGUAGES = ['de', 'en', 'fr', 'it', 'bg'] as const;
export type VocabularyLanguage = (typeof VOCABULARY_LANGUAGES)[number];

// The hold key when the native side names none (its own default).
export const DEFAULT_HOLD_KEY = 'Menu';
// Keys offered for press-and-hold: key names the native side takes because none of them is a
// modifier (typed text would combine with a held modifier).
export const HOLD_KEYS: readonly string[] = ['Menu', 'Pause', 'Scroll_Lock', 'Insert', 'Print', ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`)];

export interface DictationSettings {
  enabled: boolean;
  mode: Mode;
  generalLanguage?: LanguageCode | null;
  medicalLanguage: LanguageCode;
  microphone: string | null;
  holdKey?: string;
  everSucceeded?: boolean;
  interfaceLanguage?: LanguageCode;
}

export interface DictationStatus {
  available: boolean;
  accessibility: boolean;
  microphone: 'not_asked' | 'restricted' | 'denied' | 'allowed' | string;
  typingBlocked: boolean;
  typingBlockedBy: string | null;
  holdKey?: string;
  // Whether the desktop's accessibility support for applications is on, where switching it on would
  // help dictation (an X11 session); null or absent where there is nothing to ask.
  toolkitAccessibility?: boolean | null;
}

export interface Microphone {
  name: string;
  isDefault: boolean;
}

export interface HistoryItem {
  id: string;
  text: string;
  outcome: 'inserted' | 'kept' | 'not_typed' | string;
  language: string;
  createdAt: string;
}

export interface HistoryPage {
  items: HistoryItem[];
  nextCursor: unknown;
}

export interface VocabularyEntry {
  id: string;
  content: string;
  soundsLike: string[];
}

export interface VocabularyList {
  entries: VocabularyEntry[];
  limit: number;
}

export type ReadinessState = 'off' | 'checking' | 'unreachable' | 'failed' | 'signed_out' | 'not_offered' | 'grants' | 'blocked' | 'ready';

export type Tone = 'neutral' | 'error' | 'warning' | 'connected';

const TONES: Record<ReadinessState, Tone> = {
  off: 'neutral',
  checking: 'neutral',
  unreachable: 'error',
  failed: 'error',
  signed_out: 'neutral',
  not_offered: 'neutral',
  grants: 'warning',
  blocked: 'warning',
  ready: 'connected',
};

const SERVICE_STATES: ReadonlySet<string> = new Set(['unreachable', 'failed', 'signed_out', 'not_offered']);

export interface Readiness {
  state: ReadinessState;
  tone: Tone;
  // The pill's text key and the hint's (null while checking).
  pillKey: string;
  hintKey: string | null;
}

// Decided in a fixed order: off, no service answer yet, the service, the permissions, blocked typing.
// `service` is undefined until the service read answers (a failed read answers "failed").
export function readiness(settings: Pick<DictationSettings, 'enabled'>, status: DictationStatus, service: string | undefined): Readiness {
  const state = readinessState(settings, status, service);
  const hints: Partial<Record<ReadinessState, string>> = {
    ready: 'dictation.readiness.readyHint',
    off: 'dictation.readiness.offHint',
    grants: 'dictation.readiness.grantsHint',
    blocked: 'dictation.readiness.blockedBy',
  };
  const hintKey = SERVICE_STATES.has(state) ? `dictation.service.${state}` : (hints[state] ?? null);
  return { state, tone: TONES[state], pillKey: `dictation.readiness.${state}`, hintKey };
}

function readinessState(settings: Pick<DictationSettings, 'enabled'>, status: DictationStatus, service: string | undefined): ReadinessState {
  if (!settings.enabled) return 'off';
  if (service === undefined) return 'checking';
  if (service !== 'offered') return SERVICE_STATES.has(service) ? (service as ReadinessState) : 'failed';
  if (!status.accessibility || status.microphone === 'denied' || status.microphone === 'restricted') return 'grants';
  if (status.typingBlocked) return 'blocked';
  return 'ready';
}

export type HistoryFailure = 'unauthorized' | 'forbidden' | 'not_found' | 'unavailable' | 'unreachable' | 'failed';
export type VocabularyFailure = HistoryFailure | 'duplicate' | 'limit' | 'too_long' | 'invalid';

const HISTORY_CODES: Readonly<Record<string, HistoryFailure>> = {
  UNAUTHORIZED: 'unauthorized',
  FORBIDDEN: 'forbidden',
  NOT_FOUND: 'not_found',
  UNAVAILABLE: 'unavailable',
  UNREACHABLE: 'unreachable',
};

const VOCABULARY_CODES: Readonly<Record<string, VocabularyFailure>> = {
  ...HISTORY_CODES,
  DUPLICATE: 'duplicate',
  LIMIT: 'limit',
  TOO_LONG: 'too_long',
  INVALID: 'invalid',
};

// The `code` of a failure: a rejection that is the error object, or the JSON text of it (or of the
// code alone). A plain text has no code.
function failureCode(reason: unknown): string | null {
  let body = reason;
  if (typeof reason === 'string') {
    try {
      body = JSON.parse(reason);
    } catch {
      return null;
    }
    if (typeof body === 'string') return body;
  }
  if (typeof body === 'object' && body !== null && typeof (body as { code?: unknown }).code === 'string') {
    return (body as { code: string }).code;
  }
  return null;
}

export function historyFailure(reason: unknown): HistoryFailure {
  const code = failureCode(reason);
  return (code !== null && Object.hasOwn(HISTORY_CODES, code) && HISTORY_CODES[code]) || 'failed';
}

export function vocabularyFailure(reason: unknown): VocabularyFailure {
  const code = failureCode(reason);
  return (code !== null && Object.hasOwn(VOCABULARY_CODES, code) && VOCABULARY_CODES[code]) || 'failed';
}

export function isVocabularyLanguage(value: unknown): value is VocabularyLanguage {
  return typeof value === 'string' && (VOCABULARY_LANGUAGES as readonly string[]).includes(value);
}

// The dictionary opens on the language of the current mode; one that has no word list (for instance
// "auto") gives the interface language when it has one, else German. `automatic` asks for the notice.
export function startingLanguage(
  settings: Pick<DictationSettings, 'mode' | 'generalLanguage' | 'medicalLanguage'> | null,
  interfaceLanguage: string,
): { language: VocabularyLanguage; automatic: boolean } {
  const fallback: VocabularyLanguage = isVocabularyLanguage(interfaceLanguage) ? interfaceLanguage : 'de';
  if (!settings) return { language: fallback, automatic: false };
  const chosen = settings.mode === 'medical' ? settings.medicalLanguage : settings.generalLanguage;
  return { language: isVocabularyLanguage(chosen) ? chosen : fallback, automatic: chosen === 'auto' };
}

// Spoken forms as typed: split at commas, each trimmed, empty ones dropped.
export function spokenForms(text: string): string[] {
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

// The meter's percentage for one level event.
export function meterPercent(level: unknown): number {
  const value = typeof level === 'number' && Number.isFinite(level) ? level : 0;
  return Math.round(Math.min(1, Math.max(0, value)) * 100);
}

// The history's search as sent: the trimmed text, or null when nothing is left.
export function searchQuery(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}
