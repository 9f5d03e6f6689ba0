// Binds an autosave engine to the editor that shows it: saves when the page is hidden, hands the rest
// to the on-exit send when the page goes away, and lets the exit guard wait for a last save when the
// application quits. The function it gives back is called when the editor goes away.
import { exitGuard, type ExitGuard } from '../../hubItems';

export interface Bindable {
  resume(): void;
  flush(): Promise<void>;
  flushOnExit(): void;
  dispose(): void;
}

export interface BindingHost {
  guard: Pick<ExitGuard, 'register'>;
  document: Document;
  window: Window;
}

export function bindAutosaver(saver: Bindable, host: Partial<BindingHost> = {}): () => void {
  const guard = host.guard ?? exitGuard;
  const doc = host.document ?? document;
  const win = host.window ?? window;

  saver.resume();
  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') void saver.flush();
  };
  const onPageHide = () => saver.flushOnExit();
  doc.addEventListener('visibilitychange', onVisibility);
  win.addEventListener('pagehide', onPageHide);
  const unregister = guard.register(() => saver.flush());

  let released = false;
  return () => {
    if (released) return;
    released = true;
    unregister();
    doc.removeEventListener('visibilitychange', onVisibility);
    win.removeEventListener('pagehide', onPageHide);
    // The last save's request goes out before the engine is released; its answer still lands.
    void saver.flush();
    saver.dispose();
  };
}
