// Where the side panel sits next to the main area, and how wide it is.
export const PANEL_DEFAULT_WIDTH = 600;
export const PANEL_MIN_WIDTH = 400;
export const PANEL_MAX_WIDTH = 800;
export const MAIN_MIN_WIDTH = 400;
export const PANEL_INSET = 14;

export type PanelMode = 'closed' | 'split' | 'overlay';

export function panelMode(open: boolean, expanded: boolean, overlayWhenNarrow: boolean, containerWidth: number): PanelMode {
  if (!open) return 'closed';
  if (expanded) return 'overlay';
  if (overlayWhenNarrow && containerWidth < PANEL_MIN_WIDTH + MAIN_MIN_WIDTH) return 'overlay';
  return 'split';
}

function clampWidth(width: number): number {
  return Math.min(PANEL_MAX_WIDTH, Math.max(PANEL_MIN_WIDTH, width));
}

// Half the container, within the panel's limits.
export function splitWidth(containerWidth: number): number {
  return clampWidth(containerWidth / 2);
}

// The width while the person drags the separator; none when the main area would get narrower than its
// minimum (the width then stays where it was).
export function draggedWidth(containerRight: number, pointerX: number, containerWidth: number): number | null {
  const width = clampWidth(containerRight - pointerX);
  return containerWidth - width >= MAIN_MIN_WIDTH ? width : null;
}
