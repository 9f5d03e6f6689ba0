import { afterEach, describe, expect, it, vi } from 'vitest';
import { anyLayerOpen, pushLayer } from './layers';

const escape = (used = false) => {
  const e = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
  if (used) e.preventDefault();
  window.dispatchEvent(e);
  return e.defaultPrevented;
};

describe("the window's layers", () => {
  const pops: (() => void)[] = [];
  afterEach(() => pops.splice(0).forEach((pop) => pop()));

  it.each([
    ['a menu over a dialog: the menu', 2, [0, 1]],
    ['a dialog alone: the dialog', 1, [1]],
  ])('Escape reaches the topmost layer only (%s)', (_, layers, expected) => {
    const calls = Array.from({ length: layers }, () => vi.fn());
    for (const call of calls) pops.push(pushLayer(call));
    expect(escape()).toBe(true);
    expect(calls.map((c) => c.mock.calls.length)).toEqual(expected.slice(-layers));
  });

  it('a key an inner control used, or no layer open, is left alone; a closed layer gives Escape back to the one below', () => {
    const below = vi.fn();
    const above = vi.fn();
    pops.push(pushLayer(below));
    const popAbove = pushLayer(above);
    escape(true);
    expect([below.mock.calls.length, above.mock.calls.length]).toEqual([0, 0]);
    popAbove();
    escape();
    expect([below.mock.calls.length, above.mock.calls.length]).toEqual([1, 0]);
    pops.splice(0).forEach((pop) => pop());
    expect(anyLayerOpen()).toBe(false);
    expect(escape()).toBe(false);
  });
});
