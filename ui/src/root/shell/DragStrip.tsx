import { errorText, invoke } from '../../core';
import { logger } from '../../core';

// The strip along the top edge by which the window is dragged.
export function DragStrip() {
  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    invoke('plugin:window|start_dragging').catch((reason) => logger.warn('[SHELL:DRAG] Window drag not started', { error: errorText(reason) }));
  };
  return <div data-drag-strip="" onMouseDown={onMouseDown} className="fixed inset-x-0 top-0 z-50 h-7" />;
}
