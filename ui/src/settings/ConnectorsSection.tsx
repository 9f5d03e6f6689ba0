import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { t, tOr } from '../i18n';
import { ConnectorDetail } from './ConnectorDetail';
import { ConnectorIcon } from './ConnectorIcon';
import {
  probeStateOf,
  processSignature,
  shouldProbe,
  statusLabel,
  type ConnectorInfo,
  type ProbeState,
  type SidecarStatus,
  type ToolEntry,
} from './connectorStatus';
import { readConnectors } from './connectorsRead';
import { StatusBadge } from './StatusBadge';

export interface ConnectorsSectionProps {
  selectedId: string | null;
  onSelect: (id: string | null) => void;
  resetOpen: boolean;
  onResetOpen: (open: boolean) => void;
  // The practice connections editor's page: open (with its way back) or not.
  onEditorPage: (close: (() => void) | null) => void;
  editorPageOpen: boolean;
}

// The installed connectors with their state, and the detail of the chosen one.
export function ConnectorsSection(p: ConnectorsSectionProps) {
  const [connectors, setConnectors] = useState<ConnectorInfo[] | null>(null);
  const [status, setStatus] = useState<SidecarStatus | null>(null);
  const [tools, setTools] = useState<ToolEntry[]>([]);
  const [failed, setFailed] = useState(false);
  const [listProbe, setListProbe] = useState<ProbeState>('idle');
  const [editorProbe, setEditorProbe] = useState<ProbeState>('idle');
  const [probeRunning, setProbeRunning] = useState(false);
  const lastProbed = useRef<string | null>(null);
  const probeSeq = useRef(0);
  const readSeq = useRef(0);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter of probes, not a rendered node: the cleanup is meant to bump the current one
      probeSeq.current++;
    };
  }, []);

  const read = useCallback(async () => {
    const mine = ++readSeq.current;
    const current = () => mine === readSeq.current && live.current;
    try {
      const answer = await readConnectors((list) => current() && setConnectors(list));
      if (!current()) return;
      setStatus(answer.status);
      setTools(answer.tools);
      setFailed(false);
    } catch (reason) {
      logger.error('[SETTINGS] list_connectors failed', { error: errorText(reason) });
      if (current()) setFailed(true);
    }
  }, []);

  // Read when the section opens, and again whenever the practice editor's probe of the active
  // connection settles: connecting, changing or dropping a connection starts or stops the connector,
  // and its badge and tools must show the process as it is now, not as it was when the section opened.
  useEffect(() => {
    if (editorProbe !== 'testing') void read();
  }, [editorProbe, read]);

  // The list view's test of the active database connection.
  useEffect(() => {
    const conditions = {
      connectorSelected: p.selectedId !== null,
      status,
      connectors: connectors ?? [],
      probeRunning,
      lastProbedSignature: lastProbed.current,
    };
    if (!status || !shouldProbe(conditions)) return;
    lastProbed.current = processSignature(status);
    const mine = ++probeSeq.current;
    setProbeRunning(true);
    setListProbe('testing');
    invoke('vireon_probe_active')
      .then(
        (answer) => mine === probeSeq.current && setListProbe(probeStateOf(answer)),
        (reason) => {
          logger.warn('[SETTINGS] the active connection could not be tested', { error: errorText(reason) });
          if (mine === probeSeq.current) setListProbe('failed');
        },
      )
      .finally(() => mine === probeSeq.current && setProbeRunning(false));
  }, [p.selectedId, status, connectors, probeRunning]);

  const selected = p.selectedId ? ((connectors ?? []).find((c) => c.id === p.selectedId) ?? null) : null;

  if (selected) {
    return (
      <ConnectorDetail
        connector={selected}
        label={statusLabel(selected, status, editorProbe)}
        tools={tools}
        resetOpen={p.resetOpen}
        onResetOpen={p.onResetOpen}
        onRemoved={() => {
          p.onSelect(null);
          void read();
        }}
        onChanged={read}
        editorPageOpen={p.editorPageOpen}
        editor={{ onProbeState: setEditorProbe, onPage: p.onEditorPage }}
      />
    );
  }

  return (
    <div data-connectors-list="">
      <h3 className="mb-3 text-sm font-semibold uppercase tracking-wide text-gray-500">{t('connectors.installedHeading')}</h3>
      {failed && (
        <div role="alert">
          <p className="text-sm text-red-700" data-connectors-failed="">
            {t('connectors.listFailed')}
          </p>
          <button type="button" data-action="connectors-retry" className="mt-1 text-sm font-medium text-[#b45309] hover:underline" onClick={() => void read()}>
            {t('common.retry')}
          </button>
        </div>
      )}
      {!failed && connectors === null && (
        <p className="text-sm text-gray-500" data-connectors-loading="">
          {t('connectors.loadingList')}
        </p>
      )}
      <div className="flex flex-col gap-2">
        {(connectors ?? []).map((c) => (
          <button
            key={c.id}
            type="button"
            data-connector={c.id}
            className="flex items-center gap-3 rounded-lg border p-3 text-left hover:bg-gray-50"
            onClick={() => p.onSelect(c.id)}
          >
            <ConnectorIcon size={36} />
            <span className="min-w-0 flex-1">
              <span className="flex items-center gap-2">
                <span className="font-medium">{c.display_name}</span>
                <span className="rounded bg-gray-100 px-1.5 text-xs text-gray-600">{t('connectors.typeDesktop')}</span>
              </span>
              <span className="block truncate text-sm text-gray-600">{tOr(`connectors.descriptions.${c.id}`, c.description)}</span>
            </span>
            <StatusBadge label={statusLabel(c, status, listProbe)} />
          </button>
        ))}
      </div>
    </div>
  );
}
