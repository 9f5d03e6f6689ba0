// A view loaded on first use: the loading text until its code is there, then the view with its props;
// the code is imported once for every place that shows it; a failed import shows the area's error and
// is tried again when the area is shown anew.
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { mountReactHost } from '../testing/reactHost';
import { lazyView } from './lazyView';
import { ShownBoundary } from './ShownBoundary';

const host = mountReactHost();

function Greeting({ name }: { name: string }) {
  return <p data-greeting="">Hello {name}</p>;
}

// An import the test settles by hand.
function controlledImport() {
  const imports: { resolve: (view: typeof Greeting) => void; reject: (reason: unknown) => void }[] = [];
  const load = () =>
    new Promise<typeof Greeting>((resolve, reject) => {
      imports.push({ resolve, reject });
    });
  return { imports, load };
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

describe('lazyView', () => {
  it('shows the loading text until the code is there, then the view with its props', async () => {
    const { imports, load } = controlledImport();
    const Lazy = lazyView(load);
    act(() => host.root.render(<Lazy name="Anna" />));
    expect(host.element.querySelector('[data-view-loading]')?.textContent).toBe('Lädt...');
    expect(host.element.querySelector('[data-view-loading]')?.getAttribute('aria-busy')).toBe('true');
    expect(host.element.querySelector('[data-view-loading]')?.className).toContain('reveal-if-slow');
    expect(imports).toHaveLength(1);
    imports[0].resolve(Greeting);
    await settle();
    expect(host.element.querySelector('[data-view-loading]')).toBeNull();
    expect(host.element.querySelector('[data-greeting]')?.textContent).toBe('Hello Anna');
    act(() => host.root.render(<Lazy name="Ben" />));
    expect(host.element.querySelector('[data-greeting]')?.textContent).toBe('Hello Ben');
  });

  it('imports once for every place, and a later place draws the view at once', async () => {
    const { imports, load } = controlledImport();
    const Lazy = lazyView(load);
    act(() =>
      host.root.render(
        <>
          <Lazy name="one" />
          <Lazy name="two" />
        </>,
      ),
    );
    expect(imports).toHaveLength(1);
    imports[0].resolve(Greeting);
    await settle();
    expect([...host.element.querySelectorAll('[data-greeting]')].map((e) => e.textContent)).toEqual(['Hello one', 'Hello two']);
    act(() => host.root.render(<Lazy key="later" name="three" />));
    expect(host.element.querySelector('[data-view-loading]')).toBeNull();
    expect(host.element.querySelector('[data-greeting]')?.textContent).toBe('Hello three');
    expect(imports).toHaveLength(1);
  });

  it("a failed import shows the area's error; shown anew, it imports again", async () => {
    const { imports, load } = controlledImport();
    const Lazy = lazyView(load, 'overlay');
    const show = (attempt: number) =>
      act(() =>
        host.root.render(
          <ShownBoundary area="settings" resetKey={attempt}>
            <Lazy name="Anna" />
          </ShownBoundary>,
        ),
      );
    show(1);
    expect(host.element.querySelector('[data-view-loading]')?.className).toContain('fixed');
    imports[0].reject(new Error('chunk not served'));
    await settle();
    expect(host.element.querySelector('[data-shown-error="settings"] [data-shown-error-detail]')?.textContent).toBe('chunk not served');
    show(2);
    expect(imports).toHaveLength(2);
    imports[1].resolve(Greeting);
    await settle();
    expect(host.element.querySelector('[data-shown-error]')).toBeNull();
    expect(host.element.querySelector('[data-greeting]')?.textContent).toBe('Hello Anna');
  });
});
