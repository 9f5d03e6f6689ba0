import { useRef } from 'react';
import { t } from '../../i18n';
import { useMenuPopup } from '../../widgets';

// The "New" menu: new chat, note, document, or an upload into the knowledge hub.
export function NewMenu({
  anchor,
  opener,
  focusAt,
  onGo,
  onClose,
}: {
  anchor: DOMRect;
  opener: HTMLElement | null;
  focusAt: 'first' | 'last';
  onGo: (path: string) => void;
  onClose: () => void;
}) {
  const at = useRef(focusAt);
  const menu = useMenuPopup(() => opener, true, onClose, at);
  const entries: [string, string][] = [
    ['knowledgeHub.newChat', '/'],
    ['knowledgeHub.newNote', `/notes/${crypto.randomUUID()}?new=1`],
    ['knowledgeHub.newDocument', '/documents/new'],
    ['knowledgeHub.uploadDocuments', '/knowledge?type=documents&new=upload'],
  ];
  return (
    <div className="fixed inset-0 z-[9500]" onMouseDown={onClose}>
      <div
        {...menu}
        data-new-menu=""
        className="absolute w-56 rounded-md border bg-white py-1 text-sm shadow-lg"
        style={{ left: anchor.left, top: anchor.bottom + 8 }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        {entries.map(([key, path]) => (
          <button
            key={key}
            type="button"
            role="menuitem"
            className="block w-full px-3 py-1.5 text-left hover:bg-gray-100"
            onClick={() => {
              onClose();
              onGo(path);
            }}
          >
            {t(key)}
          </button>
        ))}
      </div>
    </div>
  );
}
