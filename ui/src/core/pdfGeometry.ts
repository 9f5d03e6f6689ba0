// How big a PDF page is drawn: fitted to its container, and never with a canvas over 5,242,880
// pixels, however large the page or the display's pixel ratio.
export const MAX_CANVAS_PIXELS = 5_242_880;

export type FitMode = 'width' | 'box';

export interface Size {
  width: number;
  height: number;
}

export interface PageGeometry {
  scale: number;
  // The canvas's pixel size.
  canvas: Size;
  // The size the page is shown at, in CSS pixels.
  display: Size;
}

const DEFAULT_PAGE: Size = { width: 794, height: 1123 };
const DEFAULT_CONTAINER: Size = { width: 320, height: 320 };

function known(size: Size | null | undefined, fallback: Size): Size {
  return size && size.width > 0 && size.height > 0 ? size : fallback;
}

export function pageGeometry(
  page: Size | null | undefined,
  container: Size | null | undefined,
  pixelRatio: number | null | undefined,
  mode: FitMode,
): PageGeometry {
  const p = known(page, DEFAULT_PAGE);
  const c = known(container, DEFAULT_CONTAINER);
  const ratio = pixelRatio && pixelRatio > 0 ? pixelRatio : 1;
  const byWidth = c.width / p.width;
  let scale = mode === 'width' ? byWidth : Math.min(byWidth, c.height / p.height, 1);
  const pixels = p.width * p.height * (scale * ratio) ** 2;
  if (pixels > MAX_CANVAS_PIXELS) scale *= Math.sqrt(MAX_CANVAS_PIXELS / pixels);
  return {
    scale,
    canvas: {
      width: Math.max(1, Math.floor(p.width * scale * ratio)),
      height: Math.max(1, Math.floor(p.height * scale * ratio)),
    },
    display: { width: p.width * scale, height: p.height * scale },
  };
}
