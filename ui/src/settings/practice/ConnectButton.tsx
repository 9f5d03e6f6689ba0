import { t } from '../../i18n';
import type { SavedConnection } from '../../core';

// Connect a saved connection: not while any connect or disconnect runs, not without its password, and
// not when it is the connected one.
export function ConnectButton({
  connection,
  connected,
  connecting,
  onConnect,
}: {
  connection: SavedConnection;
  connected: boolean;
  connecting: string | null;
  onConnect: (c: SavedConnection) => void;
}) {
  const text = connected
    ? t('vireon.connections.connected')
    : connecting === connection.id
      ? t('vireon.connections.connecting')
      : t('vireon.connections.connect');
  return (
    <button
      type="button"
      data-connect={connection.id}
      className={`rounded-md px-3 py-1 text-sm ${connected ? 'bg-green-50 text-green-800' : 'border hover:bg-gray-50'}`}
      disabled={connecting !== null || connection.password_missing || connected}
      onClick={(e) => {
        e.stopPropagation();
        onConnect(connection);
      }}
    >
      {text}
    </button>
  );
}
