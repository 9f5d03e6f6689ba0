// Keeps a failure while rendering inside one area (a route, an overlay, one shown document or note)
// from taking the window down: the area shows its own error and a way back, everything else stays.
//
//   <ShownBoundary area="search" onBack={close} backLabel={t('common.close')}>…</ShownBoundary>
//
// A new `resetKey` (the route's address, the shown item's id) tries the area again. An overlay's
// error is shown as a card over the window; without `onBack` its button only puts the card away.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { errorText } from '../core';
import { logger } from '../core';
import { t } from '../i18n';

export interface ShownBoundaryProps {
  area: string;
  onBack?: () => void;
  backLabel?: string;
  resetKey?: unknown;
  overlay?: boolean;
  className?: string;
  children: ReactNode;
}

interface ShownBoundaryState {
  error: Error | null;
  dismissed: boolean;
  key: unknown;
}

const OVERLAY_CARD = 'fixed left-1/2 top-24 z-50 w-[28rem] max-w-[90vw] -translate-x-1/2 rounded-lg border bg-white shadow-lg';

export class ShownBoundary extends Component<ShownBoundaryProps, ShownBoundaryState> {
  state: ShownBoundaryState = { error: null, dismissed: false, key: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<ShownBoundaryState> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: ShownBoundaryProps, state: ShownBoundaryState): Partial<ShownBoundaryState> | null {
    return Object.is(props.resetKey, state.key) ? null : { error: null, dismissed: false, key: props.resetKey };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    logger.error('[SHOWN] an area could not be shown', { area: this.props.area, error: errorText(error), stack: info.componentStack ?? '' });
  }

  render() {
    const { error, dismissed } = this.state;
    if (!error) return this.props.children;
    if (dismissed) return null;
    const { area, backLabel, overlay, className } = this.props;
    const onBack = this.props.onBack ?? (overlay ? () => this.setState({ dismissed: true }) : undefined);
    return (
      <div
        role="alert"
        data-shown-error={area}
        className={`flex flex-col items-center gap-2 p-6 text-center ${overlay ? OVERLAY_CARD : ''} ${className ?? ''}`}
      >
        <p className="font-semibold">{t('errors.notShown')}</p>
        <p data-shown-error-detail="" className="max-w-prose break-words text-sm text-gray-600">
          {error.message}
        </p>
        {onBack && (
          <button type="button" data-shown-error-back="" className="rounded border px-3 py-1 text-sm hover:bg-gray-50" onClick={onBack}>
            {backLabel ?? t(overlay ? 'common.close' : 'common.back')}
          </button>
        )}
      </div>
    );
  }
}
