// Step sections: an answer can mark its work as <step title="..."> ... </step> sections. Plain
// content before the first step forms a content group; a step collects every later plain piece and
// every later non-text block until the next step.
import type { ContentBlock } from '../core';

const STEP_OPENER = /<step\s+title="([^"]+)"\s*>/;
const STEP = /<step\s+title="([^"]+)"\s*>([\s\S]*?)<\/step>/g;

export function hasStepOpener(blocks: readonly ContentBlock[]): boolean {
  return blocks.some((b) => b.type === 'text' && typeof b.text === 'string' && STEP_OPENER.test(b.text));
}

export type StepPiece = { kind: 'plain'; text: string } | { kind: 'step'; title: string; text: string };

export function splitSteps(text: string): StepPiece[] {
  const pieces: StepPiece[] = [];
  const plain = (t: string) => {
    const trimmed = t.trim();
    if (trimmed) pieces.push({ kind: 'plain', text: trimmed });
  };
  let at = 0;
  for (const m of text.matchAll(STEP)) {
    plain(text.slice(at, m.index));
    pieces.push({ kind: 'step', title: m[1], text: m[2].trim() });
    at = m.index! + m[0].length;
  }
  plain(text.slice(at));
  return pieces;
}

export type SectionItem = { kind: 'text'; text: string } | { kind: 'block'; block: ContentBlock };

export interface StepSection {
  title: string;
  text: string;
  items: SectionItem[];
}

export interface StepLayout {
  // Plain content before the first step.
  lead: SectionItem[];
  sections: StepSection[];
}

export function stepLayout(blocks: readonly ContentBlock[]): StepLayout {
  const layout: StepLayout = { lead: [], sections: [] };
  let current: StepSection | null = null;
  const add = (item: SectionItem) => (current ? current.items : layout.lead).push(item);
  for (const block of blocks) {
    if (block.type !== 'text') {
      add({ kind: 'block', block });
      continue;
    }
    for (const piece of splitSteps(typeof block.text === 'string' ? block.text : '')) {
      if (piece.kind === 'plain') add({ kind: 'text', text: piece.text });
      else layout.sections.push((current = { title: piece.title, text: piece.text, items: [] }));
    }
  }
  return layout;
}

// A section is drawn only when it collected something other than knowledge documents (those are drawn
// after its box).
export function sectionIsDrawn(section: StepSection): boolean {
  return section.items.some((i) => i.kind === 'text' || i.block.type !== 'knowledge_document');
}
