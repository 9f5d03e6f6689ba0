// Model and person text drawn as Markdown. Nothing in it ever becomes HTML: raw HTML is shown as
// text, links are kept only for http, https and mailto and open through the program's opener, and
// code is coloured as text spans.
import { compiler, RuleType, type MarkdownToJSX } from 'markdown-to-jsx';
import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { t } from '../i18n';
import { useLocale } from '../i18n';
import { highlightCode, highlighterLoaded, languageOfClass, loadHighlighter } from './highlight';
import { isSafeHref, openExternal } from './links';

export interface CodeTexts {
  copy: string;
  copied: string;
}

// The code block's button in the interface language, unless the host hands in its own texts.
export function codeTexts(): CodeTexts {
  return { copy: t('chat.copyCode'), copied: t('chat.codeCopied') };
}
export const COPIED_MS = 2000;

async function copyText(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}

export function CodeBlock({ code: source, lang, texts = codeTexts() }: { code: string; lang?: string; texts?: CodeTexts }) {
  // The fence's closing line break is not part of the code.
  const code = source.replace(/\n$/, '');
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const language = languageOfClass(lang ? `lang-${lang}` : '');
  const [, setHighlighterReady] = useState(highlighterLoaded);
  useEffect(() => {
    if (!language || highlighterLoaded()) return;
    loadHighlighter().then(
      () => setHighlighterReady(true),
      () => {}, // the code stays plain text
    );
  }, [language]);
  const onCopy = () => {
    copyText(code).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  };
  return (
    <div className="group/code relative my-2 overflow-hidden rounded-lg border border-gray-200 bg-gray-50" data-code-block="">
      <button
        type="button"
        onClick={onCopy}
        className="absolute right-2 top-2 rounded bg-white/80 px-2 py-0.5 text-xs text-gray-600 hover:bg-white"
        data-copy-code=""
      >
        {copied ? texts.copied : texts.copy}
      </button>
      <pre className="overflow-x-auto p-3 text-[13px] leading-5">
        <code className={language ? `hljs language-${language}` : undefined}>{highlightCode(code, language)}</code>
      </pre>
    </div>
  );
}

function SafeLink({ href, children, title }: { href?: string; children?: ReactNode; title?: string }) {
  if (!isSafeHref(href)) return <span data-inert-link="">{children}</span>;
  return (
    <a
      href={href}
      title={title}
      target="_blank"
      rel="noopener noreferrer"
      className="text-blue-600 underline"
      onClick={(e) => {
        e.preventDefault();
        openExternal(href);
      }}
    >
      {children}
    </a>
  );
}

// Only addresses the page may use: safe links, and pictures inline as data (the policy refuses the
// rest anyway).
function sanitizeUrl(value: string, _tag: string, attribute: string): string | null {
  if (attribute === 'href') return isSafeHref(value) ? value : null;
  if (attribute === 'src') return /^data:image\//i.test(value.trim()) ? value : null;
  return null;
}

const overrides: MarkdownToJSX.Overrides = {
  h1: { props: { className: 'mb-2 mt-3 text-[19px] font-semibold' } },
  h2: { props: { className: 'mb-2 mt-3 text-[17px] font-semibold' } },
  h3: { props: { className: 'mb-1 mt-2 text-[16px] font-semibold' } },
  ul: { props: { className: 'my-1 list-disc pl-6' } },
  ol: { props: { className: 'my-1 list-decimal pl-6' } },
  code: { props: { className: 'rounded bg-gray-100 px-1 py-0.5 text-[0.9em]' } },
  blockquote: { props: { className: 'my-2 border-l-4 border-gray-300 pl-3 text-gray-700' } },
  a: SafeLink,
  table: {
    component: ({ children }: { children?: ReactNode }) => (
      <div className="my-2 overflow-x-auto">
        <table className="min-w-full border-collapse text-sm">{children}</table>
      </div>
    ),
  },
  // Tables are ruled: a line under the header and between cells.
  th: { props: { className: 'border border-gray-300 bg-gray-50 px-2 py-1 text-left font-semibold' } },
  td: { props: { className: 'border border-gray-300 px-2 py-1 align-top' } },
  p: { props: { className: 'my-1' } },
};

// Citation markers are swapped for private-use placeholders before parsing, so Markdown never reads
// their brackets as link syntax; each placeholder is drawn by `renderMarker`.
const OPEN = '\uE000';
const CLOSE = '\uE001';
const PLACEHOLDER = /\uE000(\d+)\uE001/g;

export function markerPlaceholder(index: number): string {
  return `${OPEN}${index}${CLOSE}`;
}

function withMarkers(text: string, renderMarker: (index: number) => ReactNode): ReactNode[] {
  const out: ReactNode[] = [];
  let at = 0;
  for (const m of text.matchAll(PLACEHOLDER)) {
    if (m.index! > at) out.push(text.slice(at, m.index));
    out.push(<span key={`m${m.index}`}>{renderMarker(Number(m[1]))}</span>);
    at = m.index! + m[0].length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

export interface MarkdownProps {
  text: string;
  renderMarker?: (index: number) => ReactNode;
  codeTexts?: CodeTexts;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_ITEM = /^(?:[*+-]|\d+[.)])(?:\s|$)/;
// Reference definitions and footnotes reach across blocks: such a text is parsed whole.
const REACHES_ACROSS = /^ {0,3}\[[^\]\n]+\]:/m;

// The text's top-level blocks, each parsed on its own to the same result as the whole text: a block
// ends at a blank line or a closed fence when the next line starts a new block (not indented, not a
// list item that continues a list). Text only grows while an answer streams, so every block but the
// last is settled and keeps its parse; the last, open one is parsed again with each chunk.
export function markdownBlocks(text: string): string[] {
  if (REACHES_ACROSS.test(text)) return [text];
  const lines = text.split('\n');
  const blocks: string[] = [];
  let start = 0;
  let fence: string | null = null;
  let boundary = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (fence !== null) {
      const at = line.indexOf(fence);
      if (at < 0) continue;
      // The parser closes a fence at the first repeat of its marker; only one on a line of its own
      // (up to three spaces before it) ends a block.
      if (!/^ {0,3}$/.test(line.slice(0, at)) || line.slice(at + fence.length).trim() !== '') return [text];
      fence = null;
      boundary = true;
      continue;
    }
    const blank = line.trim() === '';
    if (boundary && !blank && !/^\s/.test(line) && !LIST_ITEM.test(line)) {
      blocks.push(lines.slice(start, i).join('\n'));
      start = i;
    }
    const open = FENCE.exec(line);
    if (open) {
      fence = open[1];
      boundary = false;
      continue;
    }
    boundary = blank;
  }
  blocks.push(lines.slice(start).join('\n'));
  return blocks;
}

function markdownOptions(renderMarker: MarkdownProps['renderMarker'], codeTexts: CodeTexts | undefined): MarkdownToJSX.Options {
  return {
    disableParsingRawHTML: true,
    forceBlock: true,
    wrapper: null,
    overrides,
    sanitizer: sanitizeUrl as MarkdownToJSX.Options['sanitizer'],
    renderRule(next, node, _children, state) {
      if (node.type === RuleType.codeBlock) {
        return <CodeBlock key={state.key} code={node.text} lang={node.lang} texts={codeTexts} />;
      }
      if (renderMarker && node.type === RuleType.text && node.text.includes(OPEN)) {
        return withMarkers(node.text, renderMarker);
      }
      return next();
    },
  };
}

// The drawing of a text, or of one of its blocks. A settled block is parsed with a stand-in for the
// block that follows it, so that what it leaves between itself and the next block (a line break
// node, or nothing) is what the whole text's parse leaves there; the stand-in's own drawing is dropped.
export function parseMarkdown(text: string, renderMarker?: MarkdownProps['renderMarker'], codeTexts?: CodeTexts, settled = false): ReactNode {
  const options = markdownOptions(renderMarker, codeTexts);
  if (!settled) return compiler(text, options);
  const nodes: ReactNode = compiler(`${text}\nx`, options);
  return Array.isArray(nodes) ? nodes.slice(0, -1) : compiler(text, options);
}

interface BlockProps extends MarkdownProps {
  settled: boolean;
}

// One block, parsed again only when its text changes (or, when it holds citation markers, their drawing).
const MarkdownBlock = memo(
  function MarkdownBlock({ text, renderMarker, codeTexts, settled }: BlockProps) {
    // The code blocks' buttons follow the interface language.
    useLocale();
    return <>{parseMarkdown(text, renderMarker, codeTexts, settled)}</>;
  },
  (a, b) => a.text === b.text && a.settled === b.settled && a.codeTexts === b.codeTexts && (a.renderMarker === b.renderMarker || !a.text.includes(OPEN)),
);

export function Markdown({ text, renderMarker, codeTexts }: MarkdownProps) {
  return (
    <div className="markdown-body break-words text-[15px] leading-relaxed" data-markdown="">
      {markdownBlocks(text).map((block, i, all) => (
        <MarkdownBlock key={i} text={block} renderMarker={renderMarker} codeTexts={codeTexts} settled={i < all.length - 1} />
      ))}
    </div>
  );
}
