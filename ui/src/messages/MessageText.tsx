// A text block's drawing: Markdown, with knowledge citations turned into "View" pills.
import { useMemo } from 'react';
import { t } from '../i18n';
import { hasCitations, resolveHandle, splitCitations, type TextSegment } from './citations';
import { stripSpecialFences } from '../core';
import { Markdown, markerPlaceholder, type CodeTexts } from '../widgets';
import type { SearchSection } from '../core';
import type { CitationSources } from './conversationIndex';

export type { CitationSources };

function CitationPill({ section, onOpen }: { section: SearchSection; onOpen?: (id: string) => void }) {
  return (
    <button
      type="button"
      title={t('chat.searchPanel.viewTitle', { title: section.title })}
      onClick={() => onOpen?.(section.documentId)}
      className="mx-0.5 inline-flex items-center rounded-full border border-blue-200 bg-blue-50 px-1.5 text-[11px] text-blue-700 align-baseline"
      data-citation={section.documentId}
    >
      {t('chat.searchPanel.view')}
    </button>
  );
}

function resolve(segment: TextSegment, sources: CitationSources): SearchSection | null {
  if (segment.kind === 'handle') return resolveHandle(segment.handle, sources.searches);
  if (segment.kind === 'number') return sources.positional[segment.n - 1] ?? null;
  return null;
}

export function MessageText({
  text,
  sources,
  onOpenDocument,
  codeTexts,
}: {
  text: string;
  sources: CitationSources;
  onOpenDocument?: (id: string) => void;
  codeTexts?: CodeTexts;
}) {
  const shown = stripSpecialFences(text);
  const segments = useMemo(() => splitCitations(shown, sources.positional.length > 0), [shown, sources.positional.length]);
  if (!hasCitations(segments)) return <Markdown text={shown} codeTexts={codeTexts} />;
  const markers = segments.filter((s) => s.kind !== 'text');
  let n = 0;
  const prepared = segments.map((s) => (s.kind === 'text' ? s.text : markerPlaceholder(n++))).join('');
  const renderMarker = (index: number) => {
    const segment = markers[index];
    if (!segment) return null;
    const section = resolve(segment, sources);
    if (section) return <CitationPill section={section} onOpen={onOpenDocument} />;
    return (
      <span className="text-gray-400" data-citation-unresolved="">
        {segment.kind === 'handle' ? '[?]' : `[${(segment as { n: number }).n}]`}
      </span>
    );
  };
  return <Markdown text={prepared} renderMarker={renderMarker} codeTexts={codeTexts} />;
}
