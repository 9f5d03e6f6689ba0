// The frame of the page's dialogs: a dimmed backdrop, Escape and a click beside it close, unless the
// dialog is busy (a running save is never abandoned half-way).
import { useId, type ReactNode } from 'react';
import { Dialog as ModalDialog } from '../widgets';

export function Dialog(props: { name: string; title: string; closable: boolean; onClose: () => void; children: ReactNode }) {
  const titleId = useId();
  const { closable, onClose } = props;
  return (
    <div
      className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/30"
      onMouseDown={(e) => e.target === e.currentTarget && closable && onClose()}
    >
      <ModalDialog
        onClose={closable ? onClose : undefined}
        aria-labelledby={titleId}
        data-dialog={props.name}
        className="w-[28rem] max-w-[calc(100vw-2rem)] rounded-lg bg-white p-6 shadow-xl"
      >
        <h2 id={titleId} className="mb-4 text-lg font-semibold">
          {props.title}
        </h2>
        {props.children}
      </ModalDialog>
    </div>
  );
}

export function DialogError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" data-dialog-error="" className="mb-3 rounded-md bg-red-50 px-3 py-2 text-sm text-red-800">
      {text}
    </p>
  );
}

export const buttonClass = 'rounded-md border px-3 py-1.5 text-sm hover:bg-gray-50 disabled:opacity-50';
export const primaryClass = 'rounded-md bg-stone-800 px-3 py-1.5 text-sm text-white hover:bg-stone-700 disabled:opacity-50';
export const dangerClass = 'rounded-md bg-red-700 px-3 py-1.5 text-sm text-white hover:bg-red-800 disabled:opacity-50';
export const inputClass = 'w-full rounded-md border px-3 py-2 text-sm';
