// Model and person text drawn as Markdown. Nothing in it ever becomes HTML: raw HTML is shown as
// text, links are kept only for http, https and mailto and open through the program's opener, and
// code is coloured as text spans.
import MarkdownToJsx, { RuleType, type MarkdownToJSX } from 'markdown-to-jsx';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { t } from '../i18n/texts';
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

export function Markdown({ text, renderMarker, codeTexts }: MarkdownProps) {
  const options: MarkdownToJSX.Options = {
    disableParsingRawHTML: true,
    forceBlock: true,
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
  return (
    <div className="markdown-body break-words text-[15px] leading-relaxed" data-markdown="">
      <MarkdownToJsx options={options}>{text}</MarkdownToJsx>
    </div>
  );
}
