// The message list's turns and the geometry of its spacer: pure, so both are tested without layout.
import type { ShownMessage } from './messages';

export interface Turn {
  kind: 'human' | 'assistant';
  messages: ShownMessage[];
  turnKey: string;
}

// A person's message with text starts a human turn; everything else joins the running assistant turn.
export function groupTurns(messages: readonly ShownMessage[]): Turn[] {
  const turns: Turn[] = [];
  for (const m of messages) {
    const human = m.role === 'user' && m.content.some((b) => b.type === 'text');
    const last = turns[turns.length - 1];
    if (human) turns.push({ kind: 'human', messages: [m], turnKey: m.id });
    else if (last && last.kind === 'assistant') last.messages.push(m);
    else turns.push({ kind: 'assistant', messages: [m], turnKey: m.id });
  }
  return turns;
}

// One message per turn: the last message's fields, the first one's id, the turn's role and all the
// contents in order.
export function mergeTurn(turn: Turn): ShownMessage {
  const role = turn.kind === 'human' ? 'user' : 'assistant';
  if (turn.messages.length === 1) return { ...turn.messages[0], role };
  const last = turn.messages[turn.messages.length - 1];
  return { ...last, id: turn.messages[0].id, role, content: turn.messages.flatMap((m) => m.content) };
}

export const MIN_SPACER = 128;
export const TOP_GAP = 28;

export interface SpacerInput {
  // null: no anchor, or the anchor is the first article.
  anchorOffset: number | null;
  containerTop: number;
  visibleHeight: number;
  columnHeightWithoutSpacer: number;
  composerHeight: number;
}

export function scrollTargetOf(anchorOffset: number | null, containerTop: number): number {
  if (anchorOffset === null) return 0;
  const gap = Math.max(0, TOP_GAP - containerTop);
  return Math.max(0, anchorOffset - gap);
}

export function spacerFor(input: SpacerInput): { target: number; spacer: number } {
  const target = scrollTargetOf(input.anchorOffset, input.containerTop);
  const spacer = Math.max(MIN_SPACER, target + input.visibleHeight - (input.columnHeightWithoutSpacer + input.composerHeight));
  return { target, spacer };
}

export const easeOutCubic = (t: number) => 1 - (1 - t) ** 3;

// The activity row's label: the latest tool call that still runs, else the responding text.
export function activityLabel(messages: readonly ShownMessage[], active: ReadonlySet<string>, label: (toolName: string) => string, responding: string): string {
  if (active.size === 0) return responding;
  for (let i = messages.length - 1; i >= 0; i--) {
    const calls = messages[i].content.filter((b) => b.type === 'tool_use' && active.has(String(b.id)));
    if (calls.length > 0) return label(String(calls[0].name ?? ''));
  }
  return responding;
}
