import { Download } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../../core';
import { logger } from '../../core';
import { t } from '../../i18n';
import { useAppState } from '../../state';

interface BannerState {
  visible: boolean;
  version: string | null;
  isDownloading: boolean;
  progress: number;
}

const HIDDEN: BannerState = { visible: false, version: null, isDownloading: false, progress: 0 };

// Installs the announced version: download (with its progress events), then restart. A failure is
// logged; the banner leaves its downloading display and says the update failed.
export function UpdateBanner() {
  const { registerUpdateBannerModal } = useAppState();
  const [state, setState] = useState<BannerState>(HIDDEN);
  const [failed, setFailed] = useState(false);
  const installing = useRef(false);

  useEffect(() => {
    registerUpdateBannerModal({
      show: (info) => setState((s) => ({ ...s, visible: true, version: info?.version ?? null })),
      updateProgress: (percent) => setState((s) => ({ ...s, isDownloading: true, progress: percent })),
      hide: () => setState((s) => ({ ...s, visible: false, isDownloading: false, progress: 0 })),
    });
  }, [registerUpdateBannerModal]);

  const install = async () => {
    if (installing.current) return;
    installing.current = true;
    setFailed(false);
    try {
      await invoke('download_update');
      await invoke('restart_app');
    } catch (reason) {
      logger.error('[AUTO-UPDATE:ERROR] Update install failed', { error: errorText(reason) });
      setState((s) => ({ ...s, isDownloading: false, progress: 0 }));
      setFailed(true);
    } finally {
      installing.current = false;
    }
  };

  if (!state.visible || !state.version) return null;
  const version = state.version;
  return (
    <div data-update-banner="" className="flex items-center gap-3 border-b border-[#e7e5e4] bg-[#fffbf5] px-4 py-2 text-sm text-[#1c1917]">
      {state.isDownloading ? (
        <>
          <span aria-hidden="true" className="h-4 w-4 animate-spin rounded-full border-2 border-[#d97706] border-t-transparent" />
          <span data-update-text="">{t('update.downloading', { version, percentage: state.progress })}</span>
          <span className="h-1 flex-1 overflow-hidden rounded bg-[#e7e5e4]">
            <span className="block h-full bg-[#d97706] transition-[width] duration-300" style={{ width: `${state.progress}%` }} />
          </span>
        </>
      ) : (
        <>
          <Download aria-hidden="true" className="h-4 w-4 shrink-0 text-[#d97706]" />
          <span data-update-text="" className="flex-1">
            {failed ? t('errors.updateFailed') : t('update.available', { version })}
          </span>
          <button type="button" className="text-[#78716c] hover:underline" onClick={() => setState((s) => ({ ...s, visible: false }))}>
            {t('update.later')}
          </button>
          <button
            type="button"
            data-action="update-install"
            onClick={() => void install()}
            className="rounded-md bg-gradient-to-r from-[#dc2626] to-[#f97316] px-3 py-1 text-white hover:from-[#b91c1c] hover:to-[#ea580c]"
          >
            {t('update.updateRestart')}
          </button>
        </>
      )}
    </div>
  );
}
