import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../../core';
import { logger, shortId } from '../../core';
import { connectionErrorText } from '../../connections';
import { t, tCount } from '../../i18n';
import type { ProbeState, SidecarStatus } from '../connectorStatus';
import { connectionLabel } from './connectionModel';
import type { SavedConnection } from '../../core';
import { ConnectButton } from './ConnectButton';
import { ConnectionPage } from './ConnectionPage';
import { ForgetConfirm, type Removal } from './ForgetConfirm';
import { Toasts, type ToastItem } from './Toasts';

type ListState = { kind: 'loading' } | { kind: 'loaded'; items: SavedConnection[] } | { kind: 'failed' };

// Which face shows: the list, or the page of one saved connection (null: a new one).
type Page = { connection: SavedConnection | null } | null;

interface ProbeAnswer {
  ok?: boolean;
  error_code?: string | null;
  connection_id?: string | null;
}

export interface PracticeConnectionsProps {
  // The active connection's probe state, for the connector's status label.
  onProbeState: (state: ProbeState) => void;
  // Whether the connection page is open, with the way to close it (the window's back button).
  onPage: (close: (() => void) | null) => void;
}

// The saved practice-database connections of the practice connector: which one is active and whether
// its database answers; connecting, disconnecting, adding, editing, testing, saving and removing.
// Everything is the native core's: the editor calls its commands and re-reads after every change.
export function PracticeConnections({ onProbeState, onPage }: PracticeConnectionsProps) {
  const [list, setList] = useState<ListState>({ kind: 'loading' });
  const [activeId, setActiveId] = useState<string | null>(null);
  const [status, setStatus] = useState<SidecarStatus | null>(null);
  const [activeProbe, setActiveProbe] = useState<ProbeState>('idle');
  const [probeRound, setProbeRound] = useState(0);
  const [page, setPage] = useState<Page>(null);
  const [connecting, setConnecting] = useState<string | null>(null);
  const [removal, setRemoval] = useState<Removal | null>(null);
  const [removing, setRemoving] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const readSeq = useRef(0);
  const probeSeq = useRef(0);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const read = useCallback(async () => {
    const mine = ++readSeq.current;
    let items: SavedConnection[];
    try {
      items = (await invoke<SavedConnection[]>('vireon_list_connections')) ?? [];
    } catch (reason) {
      logger.error('[VIREON-CONNECTIONS] listing failed', { error: errorText(reason) });
      if (mine === readSeq.current && live.current) setList({ kind: 'failed' });
      return;
    }
    if (mine !== readSeq.current || !live.current) return;
    setList({ kind: 'loaded', items });
    try {
      const [active, sidecar] = await Promise.all([
        invoke<{ connection_id?: string } | null>('vireon_active_connection'),
        invoke<SidecarStatus>('vireon_sidecar_status').catch(() => null),
      ]);
      if (mine !== readSeq.current || !live.current) return;
      setActiveId(active?.connection_id ?? null);
      setStatus(sidecar);
    } catch {
      if (mine !== readSeq.current || !live.current) return;
      setActiveId(null);
      setStatus(null);
    }
  }, []);

  useEffect(() => {
    void read();
  }, [read]);

  // The active connection is probed once whenever its id changes (or a connect asks for it again).
  useEffect(() => {
    const mine = ++probeSeq.current;
    if (!activeId) {
      setActiveProbe('idle');
      return;
    }
    setActiveProbe('testing');
    invoke<ProbeAnswer>('vireon_probe_saved_connection', { id: activeId }).then(
      (answer) => mine === probeSeq.current && live.current && setActiveProbe(answer?.ok ? 'connected' : 'failed'),
      (reason) => {
        logger.error('[VIREON] could not probe the active connection', { id: shortId(activeId), error: errorText(reason) });
        if (mine === probeSeq.current && live.current) setActiveProbe('failed');
      },
    );
  }, [activeId, probeRound]);

  useEffect(() => onProbeState(activeProbe), [activeProbe, onProbeState]);

  const closePage = useCallback(() => setPage(null), []);
  useEffect(() => onPage(page ? closePage : null), [page, closePage, onPage]);
  useEffect(() => () => onPage(null), [onPage]);

  const openPage = (connection: SavedConnection | null) => {
    setNotice(null);
    setPage({ connection });
  };

  const connect = async (c: SavedConnection) => {
    setNotice(null);
    setConnecting(c.id);
    try {
      const answer = await invoke<ProbeAnswer>('vireon_probe_saved_connection', { id: c.id });
      if (!answer?.ok || !answer.connection_id) {
        setNotice(connectionErrorText(answer?.error_code));
        return;
      }
      const activated = await invoke<{ ok?: boolean; error_code?: string | null }>('vireon_activate_connection', {
        connectionId: answer.connection_id,
        save: { update: c.id },
      });
      // An activation the native side refused is said, not passed over as a success.
      if (activated && activated.ok === false) setNotice(connectionErrorText(activated.error_code));
      setProbeRound((n) => n + 1);
      await read();
    } catch (reason) {
      logger.error('[VIREON] could not connect to the saved server', { error: errorText(reason) });
      setNotice(t('vireon.connections.connectFailed'));
    } finally {
      if (live.current) setConnecting(null);
    }
  };

  const disconnect = async () => {
    setConnecting('*');
    try {
      await invoke('vireon_disconnect');
      setNotice(t('vireon.connections.disconnected'));
      await read();
    } catch (reason) {
      logger.error('[VIREON] could not disconnect', { error: errorText(reason) });
      setNotice(t('vireon.connections.disconnectFailed'));
    } finally {
      if (live.current) setConnecting(null);
    }
  };

  const forget = async () => {
    if (!removal) return;
    setRemoving(true);
    try {
      if (removal.kind === 'one') {
        await invoke('vireon_forget_connection', { id: removal.connection.id });
        setNotice(tCount('vireon.connections.forgotten', 1));
        if (page?.connection?.id === removal.connection.id) setPage(null);
      } else {
        const count = await invoke<number>('vireon_forget_all_connections');
        setNotice(tCount('vireon.connections.forgotten', count ?? 0));
        setPage(null);
      }
    } catch (reason) {
      logger.error('[VIREON] could not remove saved connections', { error: errorText(reason) });
      setNotice(t('vireon.connections.forgetFailed'));
    }
    setRemoving(false);
    setRemoval(null);
    await read();
  };

  const items = list.kind === 'loaded' ? list.items : [];
  const noticeItem: ToastItem | null = notice ? { id: 'notice', text: notice, tone: 'neutral', onDismiss: () => setNotice(null) } : null;
  const confirm = removal && (
    <ForgetConfirm removal={removal} connections={items} busy={removing} onCancel={() => setRemoval(null)} onConfirm={() => void forget()} />
  );

  if (page) {
    const c = page.connection;
    return (
      <section data-practice-connections="page">
        <ConnectionPage
          key={c?.id ?? 'new'}
          connection={c}
          isActive={c !== null && c.id === activeId}
          activeProbe={activeProbe}
          status={status}
          connecting={connecting}
          notice={noticeItem}
          onConnect={(x) => void connect(x)}
          onDisconnect={() => void disconnect()}
          onForget={(x) => setRemoval({ kind: 'one', connection: x })}
          onSaved={() => {
            setPage(null);
            setNotice(t('vireon.connections.saved'));
            void read();
          }}
          onNotice={setNotice}
        />
        {confirm}
      </section>
    );
  }

  return (
    <section data-practice-connections="list" className="relative rounded-lg border p-4">
      <header className="mb-3 flex items-center gap-2">
        <h3 className="flex-1 font-semibold">{t('vireon.connections.title')}</h3>
        {items.some((c) => !c.from_settings) && (
          <button
            type="button"
            data-forget-all=""
            className="rounded-md px-2 py-1 text-sm text-red-700 hover:bg-red-50"
            onClick={() => setRemoval({ kind: 'all' })}
          >
            {t('vireon.connections.forgetAll')}
          </button>
        )}
        <button type="button" data-add-server="" className="rounded-md border px-2 py-1 text-sm hover:bg-gray-50" onClick={() => openPage(null)}>
          {t('vireon.connections.addServer')}
        </button>
      </header>
      {list.kind === 'loading' && (
        <div data-connections-loading="" aria-label={t('vireon.connections.loading')} className="space-y-2">
          <div className="h-10 animate-pulse rounded-md bg-gray-100" />
          <div className="h-10 animate-pulse rounded-md bg-gray-100" />
        </div>
      )}
      {list.kind === 'failed' && (
        <div role="alert">
          <p className="text-sm text-red-700" data-connections-failed="">
            {t('vireon.connections.loadFailed')}
          </p>
          <button type="button" data-action="connections-retry" className="mt-1 text-sm font-medium text-[#b45309] hover:underline" onClick={() => void read()}>
            {t('common.retry')}
          </button>
        </div>
      )}
      {list.kind === 'loaded' && items.length === 0 && (
        <p className="text-sm text-gray-500" data-connections-empty="">
          {t('vireon.connections.empty')}
        </p>
      )}
      {items.length > 0 && (
        <ul className="divide-y rounded-md border">
          {items.map((c) => (
            <li key={c.id} data-connection={c.id} className="flex items-center gap-3 px-3 py-2">
              <button
                type="button"
                data-open-connection={c.id}
                className="min-w-0 flex-1 text-left"
                title={t('vireon.connections.details', { host: c.host, port: c.port, database: c.database, username: c.username })}
                onClick={() => openPage(c)}
              >
                <span className="block truncate font-medium">{connectionLabel(c)}</span>
                <span className="block truncate text-xs text-gray-500">
                  {c.host}:{c.port}
                </span>
              </button>
              {!c.from_settings && (
                <ConnectButton
                  connection={c}
                  connected={c.id === activeId && activeProbe === 'connected'}
                  connecting={connecting}
                  onConnect={(x) => void connect(x)}
                />
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="mt-3 empty:hidden">
        <Toasts items={noticeItem ? [noticeItem] : []} />
      </div>
      {confirm}
    </section>
  );
}
