// A fresh element and React root per test, unmounted afterwards (component tests under jsdom).
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface ReactHost {
  element: HTMLDivElement;
  root: Root;
}

export function mountReactHost(): ReactHost {
  const host = {} as ReactHost;
  beforeEach(() => {
    host.element = document.createElement('div');
    document.body.append(host.element);
    host.root = createRoot(host.element);
  });
  afterEach(() => {
    act(() => host.root.unmount());
    host.element.remove();
  });
  return host;
}
