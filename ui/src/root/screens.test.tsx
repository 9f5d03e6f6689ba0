// The main window's screens: nothing is loaded while the sign-in state is unknown; the screen for who
// is signed in is reported loaded only once its code is there, and each screen's code is loaded once.
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountReactHost } from '../testing/reactHost';

// Each screen's module, held until the test lets it arrive.
const arrivals = vi.hoisted(() => {
  const gates = new Map<string, { open: () => void; opened: Promise<void> }>();
  const gate = (name: string) => {
    let open = () => {};
    const opened = new Promise<void>((resolve) => (open = resolve));
    gates.set(name, { open, opened });
    return opened;
  };
  return { gates, gate };
});
vi.mock('./SignedInApp', async () => {
  await arrivals.gate('signed-in');
  return { SignedInApp: () => <p data-screen="">signed in</p> };
});
vi.mock('./shell/WelcomeScreen', async () => {
  await arrivals.gate('welcome');
  return { WelcomeScreen: () => <p data-screen="">welcome</p> };
});

import { useScreenLoaded } from './screens';

const host = mountReactHost();

function Probe({ known, signedIn }: { known: boolean; signedIn: boolean }) {
  return <p data-loaded={String(useScreenLoaded(known, signedIn))} />;
}

const loaded = () => host.element.querySelector('[data-loaded]')?.getAttribute('data-loaded');
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
// Waits until the module `name` has been asked for, then lets it arrive.
async function arrive(name: string) {
  await vi.waitFor(() => expect(arrivals.gates.has(name)).toBe(true));
  arrivals.gates.get(name)!.open();
  await vi.waitFor(async () => {
    await settle();
    expect(loaded()).toBe('true');
  });
}

describe('the main window screens', () => {
  it('load for who is signed in once it is known, each once, and report loaded when the code is there', async () => {
    act(() => host.root.render(<Probe known={false} signedIn={false} />));
    await settle();
    expect(loaded()).toBe('false');
    expect(arrivals.gates.size).toBe(0);

    // Nobody signed in: the welcome page's code only.
    act(() => host.root.render(<Probe known signedIn={false} />));
    expect(loaded()).toBe('false');
    await arrive('welcome');
    expect([...arrivals.gates.keys()]).toEqual(['welcome']);

    // A sign-in: false until the signed-in app's code is there.
    act(() => host.root.render(<Probe known signedIn />));
    expect(loaded()).toBe('false');
    await arrive('signed-in');

    // Back and forth: both are there at once, nothing is imported again.
    act(() => host.root.render(<Probe known signedIn={false} />));
    expect(loaded()).toBe('true');
    act(() => host.root.render(<Probe known signedIn />));
    expect(loaded()).toBe('true');
    expect([...arrivals.gates.keys()]).toEqual(['welcome', 'signed-in']);
  });
});
