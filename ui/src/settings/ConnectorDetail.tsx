import { useState } from 'react';
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { t, tOr } from '../i18n';
import { PRACTICE_CONNECTOR_ID, type ConnectorInfo, type StatusLabel, type ToolEntry } from './connectorStatus';
import { failureMessage } from './errors';
import { LocalActionsPanel } from './LocalActionsPanel';
import { PracticeConnections, type PracticeConnectionsProps } from './practice/PracticeConnections';
import { ConnectorIcon } from './ConnectorIcon';
import { StatusBadge } from './StatusBadge';
import { Dialog } from '../widgets';

function ResetConfirm({ busy, failure, onCancel, onConfirm }: { busy: boolean; failure: string | null; onCancel: () => void; onConfirm: () => void }) {
  return (
    <div className="fixed inset-0 z-[9500] flex items-center justify-center bg-black/30">
      {/* Kept by Escape: the reset is answered by its buttons only. */}
      <Dialog role="alertdialog" aria-label={t('connectors.resetConfirmTitle')} data-reset-confirm="" className="w-[28rem] rounded-lg bg-white p-5 shadow-xl">
        <h3 className="mb-2 font-semibold">{t('connectors.resetConfirmTitle')}</h3>
        <p className="mb-3 text-sm text-gray-600">{t('connectors.resetConfirmMessage')}</p>
        {failure && (
          <p className="mb-3 text-sm text-red-700" data-reset-failure="">
            {failure}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-md border px-3 py-1.5" data-reset-cancel="" disabled={busy} onClick={onCancel}>
            {t('connectors.cancel')}
          </button>
          <button type="button" className="rounded-md bg-red-600 px-3 py-1.5 text-white" data-reset-confirm-button="" disabled={busy} onClick={onConfirm}>
            {busy ? t('connectors.resetting') : t('connectors.reset')}
          </button>
        </div>
      </Dialog>
    </div>
  );
}

export interface ConnectorDetailProps {
  connector: ConnectorInfo;
  label: StatusLabel;
  tools: ToolEntry[];
  resetOpen: boolean;
  onResetOpen: (open: boolean) => void;
  onRemoved: () => void;
  onChanged: () => Promise<void>;
  editorPageOpen: boolean;
  editor: PracticeConnectionsProps;
}

// One connector: enable or disable it, reset it, its local actions, its practice connections and tools.
export function ConnectorDetail(p: ConnectorDetailProps) {
  const c = p.connector;
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [resetBusy, setResetBusy] = useState(false);
  const [resetFailure, setResetFailure] = useState<string | null>(null);
  const [toolsOpen, setToolsOpen] = useState(false);

  const toggle = async () => {
    if (busy) return;
    setBusy(true);
    setFailure(null);
    try {
      await invoke('set_connector_enabled', { id: c.id, enabled: !c.enabled });
    } catch (reason) {
      logger.error('[SETTINGS] connector action failed', { error: errorText(reason) });
      setFailure(failureMessage(reason) || t('connectors.actionFailed'));
    }
    await p.onChanged();
    setBusy(false);
  };

  const reset = async () => {
    setResetBusy(true);
    setResetFailure(null);
    try {
      await invoke('remove_connector', { id: c.id });
    } catch (reason) {
      logger.error('[SETTINGS] connector action failed', { error: errorText(reason) });
      setResetFailure(failureMessage(reason) || t('connectors.actionFailed'));
      setResetBusy(false);
      return;
    }
    setResetBusy(false);
    p.onResetOpen(false);
    p.onRemoved();
  };

  // The editor keeps its place in the tree whether or not its page hides the rest, so its state stays.
  const rest = !p.editorPageOpen;
  return (
    <div data-connector-detail={c.id} className="flex flex-col gap-4">
      {rest && (
        <header className="flex items-center gap-3">
          <ConnectorIcon size={40} />
          <div className="min-w-0 flex-1">
            <h3 className="truncate text-lg font-semibold">{c.display_name}</h3>
            <StatusBadge label={p.label} />
          </div>
          <button
            type="button"
            data-toggle-enabled=""
            className="rounded-md border px-3 py-1.5 text-sm hover:bg-gray-50"
            disabled={busy}
            onClick={() => void toggle()}
          >
            {c.enabled ? t('connectors.disable') : t('connectors.enable')}
          </button>
          {c.configured && (
            <button
              type="button"
              data-reset=""
              className="rounded-md border border-red-200 px-3 py-1.5 text-sm text-red-700 hover:bg-red-50"
              onClick={() => {
                setResetFailure(null);
                p.onResetOpen(true);
              }}
            >
              {t('connectors.reset')}
            </button>
          )}
        </header>
      )}
      {rest && failure && (
        <p className="text-sm text-red-700" data-action-failure="">
          {failure}
        </p>
      )}
      {rest && <p className="text-sm text-gray-700">{tOr(`connectors.descriptions.${c.id}`, c.description)}</p>}
      {rest && c.configured && <LocalActionsPanel connectorId={c.id} />}
      {c.id === PRACTICE_CONNECTOR_ID && <PracticeConnections {...p.editor} />}
      {rest && (
        <section data-tools="">
          <button
            type="button"
            data-tools-toggle=""
            aria-expanded={toolsOpen}
            className="flex items-center gap-2 font-semibold"
            onClick={() => setToolsOpen((o) => !o)}
          >
            <span aria-hidden="true">{toolsOpen ? '▾' : '▸'}</span>
            {t('connectors.toolsHeading')} ({p.tools.length})
          </button>
          {toolsOpen &&
            (p.tools.length === 0 ? (
              <p className="mt-2 text-sm text-gray-500">{t('connectors.toolsEmpty')}</p>
            ) : (
              <ul className="mt-2 space-y-1">
                {p.tools.map((tool) => (
                  <li key={tool.name} data-tool={tool.name} className="text-sm">
                    <code className="font-medium">{tool.name}</code>
                    <span className="block text-gray-600">{tool.description}</span>
                  </li>
                ))}
              </ul>
            ))}
        </section>
      )}
      {p.resetOpen && <ResetConfirm busy={resetBusy} failure={resetFailure} onCancel={() => p.onResetOpen(false)} onConfirm={() => void reset()} />}
    </div>
  );
}
