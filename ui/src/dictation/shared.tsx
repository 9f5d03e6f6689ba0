// Pieces both dictation pages use: the settings opener, the hold key for texts that name it, the
// confirmation dialog and the notices.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { ERROR_TOAST_MS } from '../state';
import { getStatus } from './commands';
import { DEFAULT_HOLD_KEY } from './model';
import { Dialog } from '../widgets';

// How a page opens the settings window at a section; the shell provides it (see DictationPages).
export const OpenSettingsContext = createContext<(section: string) => void>(() => {});
export const useOpenSettings = () => useContext(OpenSettingsContext);

// The configured hold key as the status names it.
export function useHoldKey(): string {
  const [key, setKey] = useState(DEFAULT_HOLD_KEY);
  useEffect(() => {
    let live = true;
    getStatus().then(
      (status) => live && typeof status?.holdKey === 'string' && status.holdKey !== '' && setKey(status.holdKey),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return key;
}

// A page's notices, each on screen for 6 s (as the application's error toasts) unless the page goes.
export interface Notice {
  id: number;
  text: string;
  tone: 'ok' | 'bad';
}

export function useNotices(): { notices: Notice[]; show: (text: string, tone?: Notice['tone']) => void } {
  const [notices, setNotices] = useState<Notice[]>([]);
  const next = useRef(0);
  const timers = useRef(new Set<number>());
  useEffect(
    () => () => {
      for (const timer of timers.current) window.clearTimeout(timer);
    },
    [],
  );
  const show = useCallback((text: string, tone: Notice['tone'] = 'ok') => {
    const id = ++next.current;
    setNotices((shown) => [...shown, { id, text, tone }]);
    const timer = window.setTimeout(() => {
      timers.current.delete(timer);
      setNotices((shown) => shown.filter((n) => n.id !== id));
    }, ERROR_TOAST_MS);
    timers.current.add(timer);
  }, []);
  return { notices, show };
}

export function Notices({ notices }: { notices: Notice[] }) {
  return (
    <div role="status" aria-live="polite" className="pointer-events-none fixed inset-x-0 top-10 z-[60] flex flex-col items-center gap-2">
      {notices.map((n) => (
        <p
          key={n.id}
          data-notice={n.tone}
          className={`rounded-md px-4 py-2 text-sm shadow ${n.tone === 'ok' ? 'bg-stone-900 text-white' : 'bg-red-600 text-white'}`}
        >
          {n.text}
        </p>
      ))}
    </div>
  );
}

export function ConfirmDialog(props: { title: string; message: string; confirm: string; cancel: string; onConfirm: () => void; onCancel: () => void }) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" onClick={props.onCancel} data-dialog="">
      <Dialog
        onClose={props.onCancel}
        role="alertdialog"
        aria-label={props.title}
        className="w-96 rounded-xl bg-white p-5 shadow-xl"
        onClick={(e) => e.stopPropagation()}
      >
        <h2 className="mb-2 text-base font-semibold">{props.title}</h2>
        <p className="mb-4 text-sm text-gray-700">{props.message}</p>
        <div className="flex justify-end gap-2">
          <button type="button" data-confirm-cancel="" className="rounded-md border px-3 py-1.5 text-sm hover:bg-gray-50" onClick={props.onCancel}>
            {props.cancel}
          </button>
          <button type="button" data-confirm="" className="rounded-md bg-red-600 px-3 py-1.5 text-sm text-white hover:bg-red-700" onClick={props.onConfirm}>
            {props.confirm}
          </button>
        </div>
      </Dialog>
    </div>
  );
}

export function SettingsButton({ label }: { label: string }) {
  const open = useOpenSettings();
  return (
    <button type="button" data-open-settings="dictation" className="rounded-md border px-3 py-1.5 text-sm hover:bg-gray-50" onClick={() => open('dictation')}>
      {label}
    </button>
  );
}

export function Skeletons({ fading = false }: { fading?: boolean }): ReactNode {
  return (
    <div data-skeletons="" className="flex flex-col gap-3">
      {[0, 1, 2].map((i) => (
        <div key={i} className="h-12 animate-pulse rounded-lg bg-gray-100" style={fading ? { opacity: 1 - i * 0.3 } : undefined} />
      ))}
    </div>
  );
}
