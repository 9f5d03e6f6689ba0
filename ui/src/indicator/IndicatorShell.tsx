import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke, listen } from '../core';
import { initI18n, t } from '../i18n';
import { DEFAULT_HOLD_KEY } from '../dictation';
import { CARD_LIFETIME_MS, IDLE_VIEW, viewOf, type Card, type DisplayMode } from './indicatorState';

export const STATE_EVENT = 'dictation://state';

// A card as shown: its texts are fixed when it appears, so a language switched meanwhile in the main
// window applies from the next event on. `serial` tells two cards of the same kind apart.
interface ShownCard extends Card {
  serial: number;
  title: string;
  body: string;
}

interface Shown {
  mode: DisplayMode;
  card: ShownCard | null;
  // The last state word the engine reported (kept on the mount element for the checks).
  state: string;
}

function cardTexts(card: Card): { title: string; body: string } {
  const prefix = `dictation.card.${card.kind}`;
  const app = card.app ?? t('dictation.card.secure_input.someApp');
  const key = card.key ?? DEFAULT_HOLD_KEY;
  return { title: t(`${prefix}.title`, { key }), body: t(`${prefix}.body`, { app, key }) };
}

// The indicator window's page: bars for what the dictation is doing and a card for an error or a
// hint. Driven by "dictation://state" alone; closing the card is the native side's work, which is
// why the page reports where the close button lies and gives it no handler of its own.
export function IndicatorShell() {
  const [shown, setShown] = useState<Shown>({ mode: IDLE_VIEW.mode, card: null, state: 'idle' });
  const serial = useRef(0);
  const reported = useRef(0);
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(
    () =>
      listen<unknown>(STATE_EVENT, (payload) => {
        initI18n();
        const view = viewOf(payload);
        const card = view.card ? { ...view.card, ...cardTexts(view.card), serial: ++serial.current } : null;
        setShown((previous) => {
          const state = (payload as { state?: unknown } | null)?.state;
          return { mode: view.mode, card, state: typeof state === 'string' ? state : previous.state };
        });
      }),
    [],
  );

  const card = shown.card;

  // Each card lives 6 s unless an event replaces it first.
  useEffect(() => {
    if (!card) return;
    const timer = window.setTimeout(() => setShown((s) => (s.card?.serial === card.serial ? { ...s, mode: 'idle', card: null } : s)), CARD_LIFETIME_MS);
    return () => window.clearTimeout(timer);
  }, [card]);

  // Once per card, after it is laid out: where its close button lies, in page pixels.
  useLayoutEffect(() => {
    if (!card || !closeButton.current || reported.current === card.serial) return;
    reported.current = card.serial;
    const r = closeButton.current.getBoundingClientRect();
    invoke('dictation_card_close_rect', { kind: card.kind, x: r.x, y: r.y, width: r.width, height: r.height }).catch(() => {});
  }, [card]);

  return (
    <div className="indicator" data-state={shown.state} data-mode={shown.mode}>
      <div className="card-area">
        {card && (
          <div key={card.serial} className={`card card-${card.tone}`} role="status" data-kind={card.kind}>
            <div className="card-title">{card.title}</div>
            <div className="card-body">{card.body}</div>
            <button ref={closeButton} type="button" className="card-close" tabIndex={-1} aria-label={t('dictation.cardClose')}>
              ✕
            </button>
          </div>
        )}
      </div>
      <div className={`bars bars-${shown.mode}`} aria-hidden="true">
        {[0, 1, 2, 3, 4].map((i) => (
          <span key={i} className="bar" />
        ))}
      </div>
    </div>
  );
}
