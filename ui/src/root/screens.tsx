// The main window's two screens, each its own chunk: the welcome page for nobody signed in, the
// signed-in app for a person. Neither comes with the page, so each first screen loads only its own
// code. The screen for who is signed in is drawn once its code is there; until then the loading
// outline stays (the start waits for the first screen's code, a sign-in or sign-out shows the
// skeleton meanwhile), never a blank window.
import { useEffect, useState } from 'react';
import { lazyView } from '../widgets';

export const WelcomeScreen = lazyView(() => import('./shell/WelcomeScreen').then((m) => m.WelcomeScreen));
export const SignedInApp = lazyView(() => import('./SignedInApp').then((m) => m.SignedInApp));

type Screen = typeof WelcomeScreen | typeof SignedInApp;

// The screens whose load has ended. A load that failed counts as ended too: the screen's own lazy view
// then tries again and shows what happened.
const settled = new Set<Screen>();

function screenFor(signedIn: boolean): Screen {
  return signedIn ? SignedInApp : WelcomeScreen;
}

// Loads the code of the screen for a person signed in or not; settles when its load has ended.
export function loadScreen(signedIn: boolean): Promise<void> {
  const screen = screenFor(signedIn);
  const end = () => void settled.add(screen);
  return screen.preload().then(end, end);
}

// Whether the code of that screen is there, loading it if not; nothing is loaded while the sign-in
// state is not `known`.
export function useScreenLoaded(known: boolean, signedIn: boolean): boolean {
  const screen = screenFor(signedIn);
  const [, setLoads] = useState(0);
  const ended = settled.has(screen);
  useEffect(() => {
    if (ended || !known) return;
    let live = true;
    void loadScreen(signedIn).then(() => live && setLoads((n) => n + 1));
    return () => {
      live = false;
    };
  }, [ended, known, signedIn, screen]);
  return ended;
}
