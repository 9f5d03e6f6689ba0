// Syntax colouring of code blocks: lowlight over highlight.js with only the languages answers use.
import { createLowlight } from 'lowlight';
import bash from 'highlight.js/lib/languages/bash';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import python from 'highlight.js/lib/languages/python';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import { createElement, type ReactNode } from 'react';

const lowlight = createLowlight({ bash, python, json, sql, javascript, typescript, yaml, xml });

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

// The code as coloured spans (text nodes only, never HTML); the plain text for unknown languages.
export function highlightCode(code: string, language: string | null): ReactNode {
  if (!language) return code;
  try {
    return toReact(lowlight.highlight(language, code) as HastNode, 0);
  } catch {
    return code;
  }
}
