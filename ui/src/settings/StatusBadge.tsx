import { t } from '../i18n';
import type { StatusLabel } from './connectorStatus';

const TONE: Record<StatusLabel['tone'], string> = {
  neutral: 'bg-gray-100 text-gray-700',
  connected: 'bg-green-100 text-green-800',
  error: 'bg-red-100 text-red-800',
};

export function StatusBadge({ label }: { label: StatusLabel }) {
  return (
    <span data-status-label={label.key ?? 'pending'} data-tone={label.tone} className={`rounded-full px-2 py-0.5 text-xs ${TONE[label.tone]}`}>
      {label.key ? t(label.key, label.values) : '…'}
    </span>
  );
}
