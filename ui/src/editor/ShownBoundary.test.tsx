import { act } from 'react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { logger } from '../core/logger';
import { HtmlTooLongError } from './cleanHtml';
import { setLocale } from '../i18n/texts';
import { mountReactHost } from '../testing/reactHost';
import { ShownBoundary } from '../widgets/ShownBoundary';

const react = mountReactHost();

beforeAll(() => setLocale('en'));

function Item({ fails }: { fails: boolean }) {
  if (fails) throw new HtmlTooLongError(150_001);
  return <p data-item="">shown</p>;
}

describe('an area that fails to render', () => {
  it.each([
    ['an item with a way back', false, 'Back'],
    ['an overlay, put away by its button', true, 'Close'],
  ] as const)('%s shows its own error beside the rest of the window', (_name, overlay, button) => {
    const error = vi.spyOn(logger, 'error').mockImplementation(() => undefined);
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const back = vi.fn();
    const render = (fails: boolean, key: string) =>
      act(() =>
        react.root.render(
          <main>
            <nav data-rest="" />
            <ShownBoundary area="document" resetKey={key} overlay={overlay} onBack={overlay ? undefined : back}>
              <Item fails={fails} />
            </ShownBoundary>
          </main>,
        ),
      );
    render(true, 'a');
    const alert = react.element.querySelector('[data-shown-error="document"]')!;
    expect(alert.getAttribute('role')).toBe('alert');
    expect(alert.textContent).toContain('HTML content exceeds maximum length of 150000');
    expect(react.element.querySelector('[data-rest]')).not.toBeNull();
    const action = alert.querySelector('button')!;
    expect(action.textContent).toBe(button);
    act(() => action.click());
    if (overlay) expect(react.element.querySelector('[data-shown-error]')).toBeNull();
    else expect(back).toHaveBeenCalledOnce();
    expect(error.mock.calls[0][0]).toBe('[SHOWN] an area could not be shown');
    // Another item (a new reset key) is tried again.
    render(false, 'b');
    expect(react.element.querySelector('[data-item]')?.textContent).toBe('shown');
    error.mockRestore();
    quiet.mockRestore();
  });
});
