// A tile's first-page picture: drawn when the tile comes near the visible area, kept in the shared
// thumbnail cache, and a file symbol whenever no page can be drawn.
import { useEffect, useRef, useState } from 'react';
import { renderFirstPage, logThumbnailFailure } from './pdfThumbnail';
import { thumbnails } from './thumbnailCache';

export const TILE_PX = 128;
const NEAR_VIEW_MARGIN = '200px';

export function FileSymbol() {
  return (
    <svg viewBox="0 0 24 24" className="h-10 w-10 text-gray-400" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
      <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
      <path d="M14 3v5h5" />
    </svg>
  );
}

function useNearView(ref: React.RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    if (near || !ref.current) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setNear(true);
      },
      { rootMargin: NEAR_VIEW_MARGIN },
    );
    observer.observe(ref.current);
    return () => observer.disconnect();
  }, [near, ref]);
  return near;
}

export interface PdfThumbnailProps {
  cacheKey: string;
  // The PDF's bytes; null when they cannot be had.
  loadBytes: () => Promise<Uint8Array | null>;
  width?: number;
}

export function PdfThumbnail({ cacheKey, loadBytes, width = TILE_PX }: PdfThumbnailProps) {
  const box = useRef<HTMLDivElement>(null);
  const near = useNearView(box);
  const [url, setUrl] = useState<string | null | undefined>(() => thumbnails.get(cacheKey));
  const load = useRef(loadBytes);
  load.current = loadBytes;
  useEffect(() => {
    if (!near || url !== undefined) return;
    let live = true;
    thumbnails
      .obtain(cacheKey, async () => {
        const bytes = await load.current();
        if (!bytes) throw new Error('no bytes');
        return renderFirstPage(bytes, width);
      })
      .then(
        (drawn) => live && setUrl(drawn),
        (reason) => {
          logThumbnailFailure(reason);
          if (live) setUrl(null);
        },
      );
    return () => {
      live = false;
    };
  }, [near, url, cacheKey, width]);
  return (
    <div ref={box} className="flex h-full w-full items-center justify-center overflow-hidden bg-white" data-thumbnail={url ? 'page' : 'symbol'}>
      {url ? <img src={url} alt="" className="h-full w-full object-cover object-top" /> : <FileSymbol />}
    </div>
  );
}
