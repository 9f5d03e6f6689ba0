// Syntax colouring of code blocks. The highlighter (grammars.ts) is loaded with the first code block
// in a known language, not with the page: until it is there the code shows as plain text, and the
// block draws again once it has come.
import { createElement, type ReactNode } from 'react';

type HighlightTree = (language: string, code: string) => unknown;

let highlightTree: HighlightTree | null = null;
let loading: Promise<void> | null = null;

export function highlighterLoaded(): boolean {
  return highlightTree !== null;
}

// Settles once the highlighter is there; a failed load is tried again by the next caller.
export function loadHighlighter(): Promise<void> {
  loading ??= import('./grammars').then(
    (module) => {
      highlightTree = module.highlightTree;
    },
    (reason: unknown) => {
      loading = null;
      throw reason;
    },
  );
  return loading;
}

const ALIASES: Record<string, string> = {
  bash: 'bash',
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  python: 'python',
  py: 'python',
  json: 'json',
  sql: 'sql',
  javascript: 'javascript',
  js: 'javascript',
  jsx: 'javascript',
  node: 'javascript',
  typescript: 'typescript',
  ts: 'typescript',
  tsx: 'typescript',
  yaml: 'yaml',
  yml: 'yaml',
  xml: 'xml',
  html: 'xml',
  xhtml: 'xml',
};

// The language of a code element's class ("lang-ts", "language-python"); null for any other.
export function languageOfClass(className: string | undefined | null): string | null {
  for (const word of (className ?? '').split(/\s+/)) {
    const m = /^(?:lang|language)-(.+)$/.exec(word);
    if (m) return ALIASES[m[1].toLowerCase()] ?? null;
  }
  return null;
}

interface HastNode {
  type: string;
  value?: string;
  tagName?: string;
  properties?: { className?: string[] };
  children?: HastNode[];
}

function toReact(node: HastNode, key: number): ReactNode {
  if (node.type === 'text') return node.value ?? '';
  const children = (node.children ?? []).map(toReact);
  if (node.type === 'element') {
    return createElement(node.tagName ?? 'span', { key, className: node.properties?.className?.join(' ') }, ...children);
  }
  return children;
}

// The code as coloured spans (text nodes only, never HTML); the plain text for unknown languages and
// while the highlighter is not loaded yet.
export function highlightCode(code: string, language: string | null): ReactNode {
  if (!language || !highlightTree) return code;
  try {
    return toReact(highlightTree(language, code) as HastNode, 0);
  } catch {
    return code;
  }
}
