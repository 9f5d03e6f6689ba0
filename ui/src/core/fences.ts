// The fenced records a model answer or a stored message can carry in its text: form-import records
// (shown as cards by the form import's own renderer), recordings, and the fences that are never shown.

export const HIDDEN_FENCES = ['form-import-answers', 'form-import-verdict', 'form-import-declined', 'chat-recording'];

// A fenced block with one of the hidden info words, with the line breaks before it.
const HIDDEN_FENCE = new RegExp('\\n*```(?:' + HIDDEN_FENCES.join('|') + ')[^\\n]*\\n[\\s\\S]*?(?:\\n```|$)', 'g');

// The text as it is shown: the special fences removed, trailing white space dropped.
export function stripSpecialFences(text: string): string {
  return text.replace(HIDDEN_FENCE, '').replace(/\s+$/, '');
}

// The parsed body of a text that is nothing but one form-import-verdict fence; undefined otherwise.
export function importRecordOf(text: string): unknown {
  const m = /^\s*```form-import-verdict[ \t]*\n([\s\S]*?)\n```\s*$/.exec(text);
  if (!m) return undefined;
  try {
    return JSON.parse(m[1]);
  } catch {
    return undefined;
  }
}

export interface Recording {
  id: string;
  name: string;
}

const LOWER_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function recordingOf(body: string): Recording | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const keys = Object.keys(parsed).sort();
  if (keys.length !== 2 || keys[0] !== 'id' || keys[1] !== 'name') return null;
  const { id, name } = parsed as Record<string, unknown>;
  if (typeof id !== 'string' || !LOWER_UUID.test(id)) return null;
  if (typeof name !== 'string' || name.length < 1 || name.length > 255) return null;
  return { id, name };
}

// Every valid recording fence of a text: exactly one line of JSON between the fence lines.
export function recordingsOf(text: string): Recording[] {
  const found: Recording[] = [];
  for (const m of text.matchAll(/```chat-recording[ \t]*\n([^\n]*)\n```/g)) {
    const recording = recordingOf(m[1]);
    if (recording) found.push(recording);
  }
  return found;
}
