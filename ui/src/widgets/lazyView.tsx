// A view whose code is loaded the first time it is shown, not with the page: the first screen then
// parses only what it draws. While the code loads, the view's place shows the loading text (after the
// short delay of `reveal-if-slow`, so a load from the embedded assets never flashes); a load that fails
// throws into the nearest ShownBoundary, which shows the area's error.
//
//   const SettingsWindow = lazyView(() => import('./SettingsWindow').then((m) => m.SettingsWindow));
//   <SettingsWindow {...props} />         the same props as the view itself
//   lazyView(load, 'overlay')            the loading text centred over the window (a dialog's place)
//   SettingsWindow.preload()             loads the code ahead of the first showing (a likely next view)
import { createElement, useEffect, useState, type ComponentType } from 'react';
import { t } from '../i18n';

export type LazyFallback = 'view' | 'overlay';

const FRAMES: Readonly<Record<LazyFallback, string>> = {
  view: 'flex h-full min-h-[8rem] items-center justify-center',
  overlay: 'pointer-events-none fixed inset-0 z-50 flex items-center justify-center',
};

// The loading text of a view being loaded: centred in its area ('view') or over the window ('overlay',
// for a window of its own such as the settings).
export function ViewLoading({ placement = 'view' }: { placement?: LazyFallback }) {
  const frame = FRAMES[placement];
  return (
    <div data-view-loading="" role="status" aria-busy="true" className={`${frame} reveal-if-slow text-sm text-gray-500`}>
      {t('states.loading')}
    </div>
  );
}

// `load` imports the view's module and picks the view from it. The import starts at the first render
// and is done once: later renders draw the loaded view at once. The view is drawn by this component's
// own state as soon as its code is there, not by a Suspense boundary, whose reveal would wait on the
// page's timers; a failed import is tried again the next time the view is shown.
export type LazyViewComponent<P extends object> = ComponentType<P> & { preload: () => Promise<ComponentType<P>> };

export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>, fallback: LazyFallback = 'view'): LazyViewComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const start = () => {
    loading ??= load().then(
      (view) => (loaded = view),
      (reason: unknown) => {
        loading = null;
        throw reason;
      },
    );
    return loading;
  };
  function LazyView(props: P) {
    const [view, setView] = useState<{ component: ComponentType<P> } | null>(() => (loaded ? { component: loaded } : null));
    const [failure, setFailure] = useState<{ reason: unknown } | null>(null);
    useEffect(() => {
      if (view) return;
      let live = true;
      start().then(
        (component) => live && setView({ component }),
        (reason: unknown) => live && setFailure({ reason }),
      );
      return () => {
        live = false;
      };
    }, [view]);
    // The nearest ShownBoundary shows the area's error.
    if (failure) throw failure.reason instanceof Error ? failure.reason : new Error(String(failure.reason));
    if (!view) return <ViewLoading placement={fallback} />;
    return createElement(view.component, props);
  }
  return Object.assign(LazyView, { preload: start });
}
