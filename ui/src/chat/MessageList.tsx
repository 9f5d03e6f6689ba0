// The chat's messages as turns, with the spacer under the last turn that lets the person's latest
// message be pinned near the top while the answer grows below it, the activity row while a turn
// runs, and the composer at the bottom of the scrolling area.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { t } from '../i18n';
import { useLocale } from '../i18n';
import { conversationIndex, sameIndexContent, type ConversationIndex } from '../messages';
import { MessageBody, toolLabel, type MessageBodyProps } from './MessageBody';
import { isStopped, type ShownMessage } from './messages';
import { NO_TURNS, nextTurns, type ShownTurn, type TurnList } from './turnList';
import { activityLabel, easeOutCubic, MIN_SPACER, spacerFor } from './turns';

export const SMOOTH_MS = 600;
export const SETTLE_MS = 100;
export const RESIZE_QUIET_MS = 16;
export const USER_SCROLL_PX = 5;
const UNMEASURED_COMPOSER = 84;
// A long chat opens at its end: the first drawing holds its last turns, more than a screen shows.
// Earlier turns are drawn a slice at a time above them while the person is within two screens of the
// top of what is drawn, the scroll position kept, so a chat weighs only as much as the part of it the
// person has scrolled through, and a streamed chunk costs the same in a long chat as in a short one.
// A slice is small enough to be drawn and laid out within a frame. Once a turn has been on the screen
// and is not streaming, the browser skips its layout and painting while it is out of view, keeping the
// size it last had (`content-visibility` with a remembered intrinsic size), so laying out a new slice
// costs that slice, not the whole list.
export const FIRST_TURNS = 40;
// The first slice's size; each next one is sized from the time the last one took to be drawn and
// laid out, so that it takes about SLICE_MS on this machine as it is loaded now.
export const TURNS_PER_SLICE = 10;
export const MIN_TURNS_PER_SLICE = 2;
const MAX_TURNS_PER_SLICE = 40;
const SLICE_MS = 8;
const NEAR_TOP_SCREENS = 2;

export interface MessageListProps {
  messages: readonly ShownMessage[];
  allMessages: readonly ShownMessage[];
  isStreaming: boolean;
  activeToolIds: ReadonlySet<string>;
  pinTarget: string | null;
  onPinned: () => void;
  composer: ReactNode;
  runConsole?: ReactNode;
  onOpenSentFile?: (refId: string) => void;
  loadSentFile?: (refId: string) => Promise<Uint8Array | null>;
  onOpenDocumentBlock?: MessageBodyProps['onOpenDocumentBlock'];
  onOpenLongMessage?: MessageBodyProps['onOpenLongMessage'];
}

interface ListMemory {
  firstScrollDone: boolean;
  pinned: boolean;
  userScrolled: boolean;
  programmaticUntil: number;
  animation: number | null;
  lastCount: number;
  lastSpacer: number;
  lastTop: number;
  lastVisible: number;
}

interface TurnArticleProps {
  shown: ShownTurn;
  activeToolIds: ReadonlySet<string>;
  onOpenSentFile?: (refId: string) => void;
  loadSentFile?: (refId: string) => Promise<Uint8Array | null>;
  onOpenDocumentBlock?: MessageBodyProps['onOpenDocumentBlock'];
  onOpenLongMessage?: MessageBodyProps['onOpenLongMessage'];
}

const TurnArticle = memo(function TurnArticle({
  shown,
  activeToolIds,
  onOpenSentFile,
  loadSentFile,
  onOpenDocumentBlock,
  onOpenLongMessage,
}: TurnArticleProps) {
  const { turn, merged, lookup, streaming } = shown;
  useLocale();
  return (
    <article
      data-message-id={merged.id}
      data-message-ids={turn.messages.map((m) => m.id).join(' ')}
      data-role={merged.role}
      data-streaming={streaming ? '' : undefined}
    >
      <MessageBody
        message={merged}
        lookup={lookup}
        activeToolIds={activeToolIds}
        isStreaming={streaming}
        onOpenSentFile={onOpenSentFile}
        loadSentFile={loadSentFile}
        onOpenDocumentBlock={onOpenDocumentBlock}
        onOpenLongMessage={onOpenLongMessage}
      />
      {turn.messages.some(isStopped) ? (
        <p className="mt-1 text-xs text-gray-600" data-stopped="">
          {t('chat.stoppedAnswer')}
        </p>
      ) : null}
    </article>
  );
});

const twoFrames = (run: () => void) => {
  let id = requestAnimationFrame(() => {
    id = requestAnimationFrame(run);
  });
  return () => cancelAnimationFrame(id);
};

export function MessageList(props: MessageListProps) {
  const { messages, allMessages, isStreaming, activeToolIds, pinTarget, onPinned } = props;
  const containerRef = useRef<HTMLDivElement>(null);
  const columnRef = useRef<HTMLDivElement>(null);
  const spacerRef = useRef<HTMLDivElement>(null);
  const composerRef = useRef<HTMLDivElement>(null);
  const memory = useRef<ListMemory>({
    firstScrollDone: false,
    pinned: false,
    userScrolled: false,
    programmaticUntil: 0,
    animation: null,
    lastCount: 0,
    lastSpacer: MIN_SPACER,
    lastTop: 0,
    lastVisible: -1,
  });
  const streamingRef = useRef(isStreaming);
  streamingRef.current = isStreaming;

  // The chat's index once per change of the chat, and the turns kept from the previous change.
  const lastIndex = useRef<ConversationIndex | null>(null);
  const index = useMemo(() => (lastIndex.current = conversationIndex(allMessages, lastIndex.current)), [allMessages]);
  const lastTurns = useRef<TurnList>(NO_TURNS);
  const turns = useMemo(() => {
    const previous = lastTurns.current;
    lastTurns.current = nextTurns(previous, messages, index, sameIndexContent(previous.index, index));
    return lastTurns.current.drawn;
  }, [messages, index]);

  // The earlier turns not drawn yet (see FIRST_TURNS), and the list's height and position before a
  // slice of them is drawn above what is shown.
  const [undrawn, setUndrawn] = useState(() => Math.max(0, turns.length - FIRST_TURNS));
  const beforeSlice = useRef<{ height: number; top: number; drawnAt?: number } | null>(null);
  const sliceSize = useRef(TURNS_PER_SLICE);
  const hidden = Math.min(undrawn, turns.length);
  const drawn = hidden > 0 ? turns.slice(hidden) : turns;
  const hiddenRef = useRef(hidden);
  hiddenRef.current = hidden;
  // The drawing of a slice starts here (the time it took is counted from here to its layout).
  if (beforeSlice.current && beforeSlice.current.drawnAt === undefined) beforeSlice.current.drawnAt = performance.now();

  // The next slice of earlier turns when the person is near the top of what is drawn: one slice at a
  // time, the next once this one is on the screen with the position kept; and not before the list has
  // first been put at its end or its pin (the top of a fresh list is not where the person is).
  const placed = useRef(false);
  const drawEarlier = useCallback(() => {
    const c = containerRef.current;
    if (!c || !placed.current || hiddenRef.current === 0 || beforeSlice.current) return;
    if (c.scrollTop > NEAR_TOP_SCREENS * c.clientHeight) return;
    beforeSlice.current = { height: c.scrollHeight, top: c.scrollTop };
    setUndrawn(Math.max(0, hiddenRef.current - sliceSize.current));
  }, []);

  // The callbacks the articles get stay the same functions while the list lives, calling the latest
  // ones it was given; a callback that is not given stays absent (a long message is then drawn whole).
  const callbacks = useRef(props);
  callbacks.current = props;
  const onOpenSentFile = useCallback((refId: string) => callbacks.current.onOpenSentFile?.(refId), []);
  const loadSentFile = useCallback((refId: string) => callbacks.current.loadSentFile?.(refId) ?? Promise.resolve(null), []);
  const onOpenDocumentBlock = useCallback<NonNullable<MessageBodyProps['onOpenDocumentBlock']>>((block) => callbacks.current.onOpenDocumentBlock?.(block), []);
  const onOpenLongMessage = useCallback<NonNullable<MessageBodyProps['onOpenLongMessage']>>((message) => callbacks.current.onOpenLongMessage?.(message), []);

  const articles = useCallback(() => [...(containerRef.current?.querySelectorAll<HTMLElement>('article[data-message-id]') ?? [])], []);

  const defaultAnchor = useCallback(() => {
    const all = articles();
    const users = all.filter((a) => a.dataset.role === 'user');
    return users[users.length - 1] ?? all[all.length - 1] ?? null;
  }, [articles]);

  const visibleHeight = () => {
    const c = containerRef.current;
    return c ? c.clientHeight - (composerRef.current?.offsetHeight || UNMEASURED_COMPOSER) : 0;
  };

  // Sets the spacer for the anchor and answers the scroll position that puts the anchor at the top.
  const setSpacer = useCallback(
    (anchor: HTMLElement | null): number => {
      const c = containerRef.current;
      const column = columnRef.current;
      const spacer = spacerRef.current;
      if (!c || !column || !spacer) return 0;
      const box = c.getBoundingClientRect();
      const first = articles()[0];
      const anchorOffset = anchor && anchor !== first ? anchor.getBoundingClientRect().top - box.top + c.scrollTop : null;
      const { target, spacer: height } = spacerFor({
        anchorOffset,
        containerTop: box.top,
        visibleHeight: c.clientHeight,
        columnHeightWithoutSpacer: column.offsetHeight - spacer.offsetHeight,
        composerHeight: composerRef.current?.offsetHeight || UNMEASURED_COMPOSER,
      });
      if (Math.abs(height - memory.current.lastSpacer) > 1) {
        spacer.style.height = `${height}px`;
        memory.current.lastSpacer = height;
      }
      return target;
    },
    [articles],
  );

  const stopAnimation = () => {
    const m = memory.current;
    if (m.animation !== null) cancelAnimationFrame(m.animation);
    m.animation = null;
  };

  const scrollTo = useCallback(
    (id: string | null, behavior: 'smooth' | 'instant', toBottom = false) => {
      const c = containerRef.current;
      const m = memory.current;
      if (!c) return;
      placed.current = true;
      const all = articles();
      if (all.length === 0) {
        setSpacer(null);
        return;
      }
      let target: number;
      if (toBottom) {
        setSpacer(null);
        target = c.scrollHeight - c.clientHeight;
      } else {
        let anchor: HTMLElement | undefined;
        if (id) anchor = all.find((a) => a.dataset.messageId === id || a.dataset.messageIds?.split(' ').includes(id));
        else anchor = all.length >= 2 ? all[all.length - 2] : all[0];
        if (!anchor) return;
        target = setSpacer(anchor);
        if (m.userScrolled && !id) return;
      }
      stopAnimation();
      if (behavior === 'instant') {
        m.programmaticUntil = performance.now() + SETTLE_MS;
        c.scrollTop = target;
        m.lastTop = c.scrollTop;
        return;
      }
      const from = c.scrollTop;
      const start = performance.now();
      m.programmaticUntil = Number.POSITIVE_INFINITY;
      const step = () => {
        const progress = Math.min(1, (performance.now() - start) / SMOOTH_MS);
        c.scrollTop = from + (target - from) * easeOutCubic(progress);
        m.lastTop = c.scrollTop;
        if (progress < 1) m.animation = requestAnimationFrame(step);
        else {
          m.animation = null;
          m.programmaticUntil = performance.now() + 50;
        }
      };
      m.animation = requestAnimationFrame(step);
    },
    [articles, setSpacer],
  );

  const recompute = useCallback(() => {
    if (!memory.current.userScrolled) setSpacer(defaultAnchor());
  }, [setSpacer, defaultAnchor]);

  // The person's own upward scroll while a turn streams: from then on the list keeps still.
  const onScroll = () => {
    const c = containerRef.current;
    const m = memory.current;
    if (!c) return;
    drawEarlier();
    const top = c.scrollTop;
    if (performance.now() < m.programmaticUntil) {
      m.lastTop = top;
      return;
    }
    // A position clamped by shrinking content is not the person's.
    const clamped = top >= c.scrollHeight - c.clientHeight - 1;
    if (top > m.lastTop || clamped) {
      m.lastTop = top;
      return;
    }
    if (streamingRef.current && m.lastTop - top > USER_SCROLL_PX) {
      m.userScrolled = true;
      stopAnimation();
    }
    if (!streamingRef.current) m.lastTop = top;
  };

  // First display with messages and no pin: at the end, and again once late content has settled.
  useLayoutEffect(() => {
    const m = memory.current;
    if (m.firstScrollDone || turns.length === 0 || pinTarget) return;
    m.firstScrollDone = true;
    m.lastCount = messages.length;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = twoFrames(() => {
      scrollTo(null, 'instant', true);
      drawEarlier();
      timer = setTimeout(() => scrollTo(null, 'instant', true), SETTLE_MS);
    });
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [turns.length, pinTarget, messages.length, scrollTo, drawEarlier]);

  // A new pin: forget the person's scroll, put the message at the top and tell the view.
  useEffect(() => {
    if (!pinTarget) return;
    // The pinned message and everything after it are drawn.
    const at = turns.findIndex((shown) => shown.turn.messages.some((message) => message.id === pinTarget));
    if (at >= 0 && at < hiddenRef.current) setUndrawn(at);
    const m = memory.current;
    m.userScrolled = false;
    m.pinned = true;
    m.firstScrollDone = true;
    const stop = twoFrames(() => {
      scrollTo(pinTarget, 'instant');
      onPinned();
      setTimeout(() => {
        if (!memory.current.userScrolled) scrollTo(pinTarget, 'instant');
      }, SETTLE_MS);
    });
    return () => {
      stop();
    };
    // The repeat 100 ms later outlives the cleared target on purpose, so its timer is not cleared.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- as said above
  }, [pinTarget]);

  // More messages while no turn streams: keep the pin's spacer, or follow the end.
  useEffect(() => {
    const m = memory.current;
    const grew = messages.length > m.lastCount;
    m.lastCount = messages.length;
    if (!grew || isStreaming || !m.firstScrollDone || pinTarget) return;
    const act = () => {
      if (m.pinned) recompute();
      else if (!m.userScrolled) scrollTo(null, 'instant', true);
    };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = twoFrames(() => {
      act();
      timer = setTimeout(act, SETTLE_MS);
    });
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [messages.length, isStreaming, pinTarget, recompute, scrollTo]);

  // A stream that ended: one recompute.
  const wasStreaming = useRef(isStreaming);
  useEffect(() => {
    if (wasStreaming.current && !isStreaming) recompute();
    wasStreaming.current = isStreaming;
  }, [isStreaming, recompute]);

  // The articles the next effect watches, named: it starts again only when they change, not with every
  // chunk of the streaming answer.
  const watched = useMemo(() => {
    const last = (test: (shown: ShownTurn) => boolean) => [...drawn].reverse().find(test)?.turn.turnKey ?? '';
    const streaming = drawn.filter((shown) => shown.streaming).map((shown) => shown.turn.turnKey);
    return [streaming.join(' '), last((shown) => shown.merged.role === 'user'), last((shown) => shown.merged.role === 'assistant' && !shown.streaming)].join(
      '|',
    );
  }, [drawn]);

  // The articles that change size while a turn runs, and the list's own frame.
  useEffect(() => {
    const c = containerRef.current;
    if (!c || typeof ResizeObserver === 'undefined') return;
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const watched = new ResizeObserver(() => {
      clearTimeout(quiet);
      quiet = setTimeout(recompute, RESIZE_QUIET_MS);
    });
    const all = articles();
    const users = all.filter((a) => a.dataset.role === 'user');
    const finished = all.filter((a) => a.dataset.role === 'assistant' && a.dataset.streaming === undefined);
    const targets = [
      ...all.filter((a) => a.dataset.streaming !== undefined),
      users[users.length - 1],
      finished[finished.length - 1],
      c.querySelector<HTMLElement>('[data-run-console]'),
    ].filter((el): el is HTMLElement => !!el);
    for (const el of new Set(targets)) watched.observe(el);

    const frame = new ResizeObserver(() => {
      const visible = visibleHeight();
      if (Math.abs(visible - memory.current.lastVisible) > 2) {
        memory.current.lastVisible = visible;
        setSpacer(defaultAnchor());
      }
    });
    frame.observe(c);
    if (composerRef.current) frame.observe(composerRef.current);
    const onWindow = () => {
      if (!streamingRef.current) setSpacer(defaultAnchor());
    };
    window.addEventListener('resize', onWindow);
    return () => {
      clearTimeout(quiet);
      watched.disconnect();
      frame.disconnect();
      window.removeEventListener('resize', onWindow);
    };
  }, [watched, articles, recompute, setSpacer, defaultAnchor]);

  useEffect(() => () => stopAnimation(), []);

  // A slice drawn above: what was shown stays where it was on the screen.
  useLayoutEffect(() => {
    const c = containerRef.current;
    const before = beforeSlice.current;
    beforeSlice.current = null;
    if (!c || !before) return;
    const m = memory.current;
    m.programmaticUntil = Math.max(m.programmaticUntil, performance.now() + SETTLE_MS);
    c.scrollTop = before.top + (c.scrollHeight - before.height);
    m.lastTop = c.scrollTop;
    const took = Math.max(1, performance.now() - (before.drawnAt ?? 0));
    sliceSize.current = Math.round(Math.min(MAX_TURNS_PER_SLICE, Math.max(MIN_TURNS_PER_SLICE, (sliceSize.current * SLICE_MS) / took)));
  }, [undrawn]);

  // The drawn turns that are not streaming are skipped while out of view once they have been laid out,
  // at the height they had then (and later the one they last had on the screen).
  useEffect(() => {
    const c = containerRef.current;
    if (!c) return;
    return twoFrames(() => {
      const fresh = [...c.querySelectorAll<HTMLElement>('article[data-message-id]:not([data-streaming])')].filter((a) => a.style.contentVisibility !== 'auto');
      const heights = fresh.map((article) => article.getBoundingClientRect().height);
      fresh.forEach((article, i) => {
        article.style.containIntrinsicSize = `auto ${heights[i]}px`;
        article.style.contentVisibility = 'auto';
      });
    });
  }, [hidden, turns.length, isStreaming]);

  // Still near the top once a slice is on the screen (short turns): the next one.
  useEffect(() => {
    if (hidden === 0) return;
    const id = requestAnimationFrame(drawEarlier);
    return () => cancelAnimationFrame(id);
  }, [hidden, drawEarlier]);

  // The run console stands in view, never under the composer: when it appears and whenever its size
  // changes (a result line, Show more) the list scrolls just enough to show it whole above the composer.
  const consoleRef = useRef<HTMLDivElement>(null);
  const hasConsole = !!props.runConsole;
  useEffect(() => {
    const box = consoleRef.current;
    const container = containerRef.current;
    if (!box || !container || typeof ResizeObserver === 'undefined') return;
    const reveal = () => {
      const composerTop = composerRef.current?.getBoundingClientRect().top ?? container.getBoundingClientRect().bottom;
      const top = container.getBoundingClientRect().top;
      const rect = box.getBoundingClientRect();
      const below = rect.bottom - composerTop + 8;
      if (below > 0) container.scrollTop += Math.min(below, Math.max(0, rect.top - top - 8));
    };
    reveal();
    const watched = new ResizeObserver(reveal);
    watched.observe(box);
    return () => watched.disconnect();
  }, [hasConsole]);

  const activity = isStreaming ? activityLabel(allMessages, activeToolIds, toolLabel, t('chat.activityResponding')) : null;

  return (
    <div
      ref={containerRef}
      onScroll={onScroll}
      className="relative h-full overflow-y-auto"
      style={{ overflowAnchor: 'none' }}
      data-message-list=""
      data-turns-undrawn={hidden > 0 ? hidden : undefined}
    >
      <div ref={columnRef} className="mx-auto flex max-w-3xl flex-col gap-6 px-4 pt-6">
        {drawn.map((shown) => (
          <TurnArticle
            key={shown.turn.turnKey}
            shown={shown}
            activeToolIds={activeToolIds}
            onOpenSentFile={props.onOpenSentFile ? onOpenSentFile : undefined}
            loadSentFile={props.loadSentFile ? loadSentFile : undefined}
            onOpenDocumentBlock={props.onOpenDocumentBlock ? onOpenDocumentBlock : undefined}
            onOpenLongMessage={props.onOpenLongMessage ? onOpenLongMessage : undefined}
          />
        ))}
        {props.runConsole ? (
          <div ref={consoleRef} data-run-console="">
            {props.runConsole}
          </div>
        ) : null}
        <div ref={spacerRef} style={{ height: `${MIN_SPACER}px` }} data-spacer="">
          {activity !== null ? (
            <div className="flex items-center gap-2 text-sm text-gray-500" data-activity="">
              <span className="h-3 w-3 animate-pulse rounded-full bg-amber-500" aria-hidden="true" />
              <span>{activity}</span>
            </div>
          ) : null}
        </div>
      </div>
      {/* At most as tall as the list, so that the top of what stands above the composer (an approval
          card's heading) is never pushed above the list's top edge. */}
      <div ref={composerRef} className="sticky bottom-0 flex max-h-full flex-col bg-white pb-2" data-composer-area="">
        <div className="mx-auto flex min-h-0 w-full max-w-3xl flex-col px-4">{props.composer}</div>
        <p className="mt-1 shrink-0 text-center text-xs text-gray-600">{t('chat.disclaimer')}</p>
      </div>
    </div>
  );
}
