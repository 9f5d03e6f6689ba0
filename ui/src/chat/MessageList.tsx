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
// How long the list's position has stood still before the spacer above the drawn turns is set to the
// height of the turns it stands for (a wheel turn's animation moves it a frame at a time).
const SCROLL_STILL_MS = 200;
export const RESIZE_QUIET_MS = 16;
export const USER_SCROLL_PX = 5;
const UNMEASURED_COMPOSER = 84;
// A long chat opens at its end: the first drawing holds its last turns, more than a screen shows.
// Only the turns around the view are drawn: the others stand as spacers of the height they had when
// they were last drawn, or, never drawn yet, of a height told from their text. As the view nears turns
// that are not drawn they are drawn, a slice at a time next to what is drawn, the position of what is
// on the screen kept; turns far from the view (more than AWAY_SCREENS screens) are put away again. So
// a chat weighs only as much as the part of it around the view, wherever the person has scrolled, and
// a streamed chunk costs the same in a long chat as in a short one. The person's last message, the
// turn before it and all after it always stay drawn. A slice is small enough to be drawn and laid out
// within a frame. Once a turn has been on the screen and is not streaming, the browser skips its
// layout and painting while it is out of view, keeping the size it last had (`content-visibility`
// with a remembered intrinsic size), so laying out a new slice costs that slice, not the whole list.
export const FIRST_TURNS = 40;
// The first slice's size; each next one is sized from the time the last one took to be drawn and
// laid out, so that it takes about SLICE_MS on this machine as it is loaded now.
export const TURNS_PER_SLICE = 10;
export const MIN_TURNS_PER_SLICE = 2;
const MAX_TURNS_PER_SLICE = 40;
const SLICE_MS = 8;
const NEAR_SCREENS = 2;
const AWAY_SCREENS = 4;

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

// Which turns are drawn: those from `lo` on, up to `hi`, and the tail (see `tailStart`); the ones
// before `lo` and between `hi` and the tail stand as spacers.
interface DrawnRange {
  lo: number;
  hi: number;
}

// Where the tail that always stays drawn starts: the turn before the person's last message.
function tailStart(turns: readonly ShownTurn[]): number {
  for (let i = turns.length - 1; i >= 0; i--) if (turns[i].merged.role === 'user') return Math.max(0, i - 1);
  return Math.max(0, turns.length - 1);
}

// The height a turn that was never drawn is taken to have, from its text: a line per 90 characters
// and a gap per paragraph, a row per other block.
const LINE_PX = 24;
const CHARS_PER_LINE = 90;
const toldHeights = new WeakMap<ShownTurn, number>();
function toldHeight(shown: ShownTurn): number {
  const known = toldHeights.get(shown);
  if (known !== undefined) return known;
  let lines = 0;
  for (const block of shown.merged.content) {
    if (block.type !== 'text' || typeof block.text !== 'string') lines += 2;
    else
      for (const paragraph of block.text.split(/\n{2,}/))
        lines += 1 + paragraph.split('\n').reduce((sum, line) => sum + Math.floor(line.length / CHARS_PER_LINE) + 1, 0);
  }
  const height = Math.max(2, lines) * LINE_PX;
  toldHeights.set(shown, height);
  return height;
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
  const awayAboveRef = useRef<HTMLDivElement>(null);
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

  // The turns drawn, and the article that stays in place on the screen while they change (with its
  // top and the list's position then, and the time the change started).
  const [range, setRange] = useState<DrawnRange>(() => ({ lo: Math.max(0, turns.length - FIRST_TURNS), hi: Number.POSITIVE_INFINITY }));
  const change = useRef<{ anchor: HTMLElement | null; top: number; scroll: number; mounts: boolean; drawnAt?: number } | null>(null);
  const sliceSize = useRef(TURNS_PER_SLICE);
  // The heights the turns had when last drawn, by the id of their article; the gap between turns.
  const heights = useRef(new Map<string, number>());
  const gap = useRef(0);
  // What the spacer above the drawn turns is taller (or shorter) than the turns it stands for: the
  // difference between the told heights of turns drawn since and the heights they took on the screen,
  // taken up there so that the list's position is not set while the person's own scroll runs; put
  // right once the position has stood still.
  const aboveCorrection = useRef(0);
  const aboveSettling = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const keep = tailStart(turns);
  const top = Math.min(range.lo, keep);
  const bottom = Math.max(top, Math.min(range.hi, keep));
  const drawn = useMemo(
    () => (top === 0 && bottom === keep ? turns : bottom === keep ? turns.slice(top) : [...turns.slice(top, bottom), ...turns.slice(keep)]),
    [turns, top, bottom, keep],
  );
  // The drawing of a change starts here (the time it took is counted from here to its layout).
  if (change.current && change.current.drawnAt === undefined) change.current.drawnAt = performance.now();

  const heightOf = (shown: ShownTurn) => heights.current.get(shown.merged.id) ?? toldHeight(shown);
  const awayHeight = (from: number, to: number) => {
    if (to <= from) return 0;
    let sum = 0;
    for (let i = from; i < to; i++) sum += heightOf(turns[i]);
    return sum + (to - from - 1) * gap.current;
  };

  const above = awayHeight(0, top);
  const layout = { turns, top, bottom, keep, range, above };
  const layoutRef = useRef(layout);
  layoutRef.current = layout;

  const articles = useCallback(() => [...(containerRef.current?.querySelectorAll<HTMLElement>('article[data-message-id]') ?? [])], []);

  // What is drawn follows the view: the turns near it drawn, a slice at a time next to what is drawn
  // (the view jumped far, the turns around it at once), those far from it put away. One change at a
  // time, the next once this one is on the screen with the position kept; and not before the list has
  // first been put at its end or its pin (the top of a fresh list is not where the person is).
  const placed = useRef(false);
  const place = useCallback(() => {
    const c = containerRef.current;
    const column = columnRef.current;
    if (!c || !column || !placed.current || change.current) return;
    const { turns, top, bottom, keep, range } = layoutRef.current;
    const screen = c.clientHeight;
    const view = c.scrollTop;
    let lo = range.lo;
    let hi = range.hi;
    let anchor: HTMLElement | null = null;
    if (screen > 0) {
      gap.current = parseFloat(getComputedStyle(column).rowGap) || 0;
      const origin = c.getBoundingClientRect().top - view;
      const shown = new Map(articles().map((a) => [a.dataset.messageId, a]));
      const first = column.firstElementChild;
      let y = first ? first.getBoundingClientRect().top - origin + (top > 0 ? aboveCorrection.current : 0) : 0;
      // The turns near the view [a, b), and those not far from it [a2, b2), from the heights drawn
      // articles have now and the remembered heights of the ones put away.
      let [a, b, a2, b2] = [-1, -1, -1, -1];
      let anchorAt = -1;
      for (let i = 0; i < keep; i++) {
        const id = turns[i].merged.id;
        const article = i >= top && i < bottom ? shown.get(id) : undefined;
        let height: number;
        if (article) {
          const box = article.getBoundingClientRect();
          y = box.top - origin;
          height = box.height;
          heights.current.set(id, height);
          if (anchorAt < 0 && y + height > view) [anchorAt, anchor] = [i, article];
        } else height = heightOf(turns[i]);
        const end = y + height;
        if (end > view - NEAR_SCREENS * screen && y < view + (1 + NEAR_SCREENS) * screen) [a, b] = [a < 0 ? i : a, i + 1];
        if (end > view - AWAY_SCREENS * screen && y < view + (1 + AWAY_SCREENS) * screen) [a2, b2] = [a2 < 0 ? i : a2, i + 1];
        y = end + gap.current;
        if (i >= bottom && y > view + (1 + AWAY_SCREENS) * screen) break;
      }
      if (a < 0) [a, b] = [keep, keep];
      if (a2 < 0) [a2, b2] = [keep, keep];
      if (top < bottom && top < b2 && bottom > a2) {
        // Next to what is drawn: put away what is far, draw what is near, a slice at a time.
        lo = Math.max(Math.min(Math.max(top, a2), a), top - sliceSize.current);
        hi = Math.min(Math.max(Math.min(bottom, b2), b), bottom + sliceSize.current);
      } else [lo, hi] = [a, b];
      if (hi >= keep) hi = Number.POSITIVE_INFINITY;
      if (anchorAt < lo || anchorAt >= Math.min(hi, keep)) anchor = null;
      if (!anchor) {
        const tail = shown.get(turns[keep]?.merged.id);
        if (tail && tail.getBoundingClientRect().top - origin < view + screen) anchor = tail;
      }
    }
    // Without a layout (a list that is not on a screen) nothing is put away: the earlier turns are
    // drawn a slice at a time.
    else if (lo > 0) {
      lo = Math.max(0, lo - sliceSize.current);
      anchor = column.querySelector<HTMLElement>('article[data-message-id]');
    }
    const nextTop = Math.min(lo, keep);
    const nextBottom = Math.max(nextTop, Math.min(hi, keep));
    if (nextTop === top && nextBottom === bottom) return;
    const next = { lo, hi };
    const mounts = nextTop < top || nextBottom > bottom;
    change.current = { anchor, top: anchor?.getBoundingClientRect().top ?? 0, scroll: c.scrollTop, mounts };
    setRange(next);
  }, [articles]);

  // The spacer above at the height of the turns it stands for, the list's position moved by as much:
  // nothing on the screen moves. Once the position has stood still and no change is being drawn.
  const settleAbove = useCallback(() => {
    clearTimeout(aboveSettling.current);
    aboveSettling.current = undefined;
    if (Math.abs(aboveCorrection.current) < 0.5) return;
    aboveSettling.current = setTimeout(() => {
      aboveSettling.current = undefined;
      if (change.current) return settleAbove();
      const c = containerRef.current;
      const awayAbove = awayAboveRef.current;
      aboveCorrection.current = 0;
      if (!c || !awayAbove) return;
      const exact = layoutRef.current.above;
      const grows = exact - (parseFloat(awayAbove.style.height) || 0);
      awayAbove.style.height = `${exact}px`;
      if (Math.abs(grows) < 0.5) return;
      const m = memory.current;
      m.programmaticUntil = Math.max(m.programmaticUntil, performance.now() + SETTLE_MS);
      c.scrollTop += grows;
      m.lastTop = c.scrollTop;
    }, SCROLL_STILL_MS);
  }, []);

  // The callbacks the articles get stay the same functions while the list lives, calling the latest
  // ones it was given; a callback that is not given stays absent (a long message is then drawn whole).
  const callbacks = useRef(props);
  callbacks.current = props;
  const onOpenSentFile = useCallback((refId: string) => callbacks.current.onOpenSentFile?.(refId), []);
  const loadSentFile = useCallback((refId: string) => callbacks.current.loadSentFile?.(refId) ?? Promise.resolve(null), []);
  const onOpenDocumentBlock = useCallback<NonNullable<MessageBodyProps['onOpenDocumentBlock']>>((block) => callbacks.current.onOpenDocumentBlock?.(block), []);
  const onOpenLongMessage = useCallback<NonNullable<MessageBodyProps['onOpenLongMessage']>>((message) => callbacks.current.onOpenLongMessage?.(message), []);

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
  const setSpacer = useCallback((anchor: HTMLElement | null): number => {
    const c = containerRef.current;
    const column = columnRef.current;
    const spacer = spacerRef.current;
    if (!c || !column || !spacer) return 0;
    const box = c.getBoundingClientRect();
    // An anchor at the very top of the list scrolls to the list's top.
    const anchorOffset = anchor && anchor !== column.firstElementChild ? anchor.getBoundingClientRect().top - box.top + c.scrollTop : null;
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
  }, []);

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
    place();
    if (aboveSettling.current !== undefined) settleAbove();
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
      place();
      timer = setTimeout(() => scrollTo(null, 'instant', true), SETTLE_MS);
    });
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [turns.length, pinTarget, messages.length, scrollTo, place]);

  // A new pin: forget the person's scroll, put the message at the top and tell the view.
  useEffect(() => {
    if (!pinTarget) return;
    // The pinned message is drawn, with the turns after it.
    const { top, bottom, keep } = layoutRef.current;
    const at = turns.findIndex((shown) => shown.turn.messages.some((message) => message.id === pinTarget));
    if (at >= 0 && at < keep && (at < top || at >= bottom)) {
      for (const article of articles()) heights.current.set(article.dataset.messageId ?? '', article.getBoundingClientRect().height);
      setRange({ lo: at, hi: at + FIRST_TURNS });
    }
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

  useEffect(
    () => () => {
      stopAnimation();
      clearTimeout(aboveSettling.current);
    },
    [],
  );

  // Turns drawn or put away: what was shown stays where it was on the screen (only the article that
  // stays is measured, so the layout this asks for is that of what changed).
  useLayoutEffect(() => {
    const c = containerRef.current;
    const before = change.current;
    change.current = null;
    if (!c || !before) return;
    const awayAbove = awayAboveRef.current;
    let aboveHeight = awayAbove ? parseFloat(awayAbove.style.height) || 0 : 0;
    if (before.anchor?.isConnected) {
      // The person may have scrolled on before the change was drawn (a wheel turned in several steps):
      // only the anchor's move that the change made is taken back, never what the person scrolled.
      let moved = before.anchor.getBoundingClientRect().top - before.top + (c.scrollTop - before.scroll);
      // Taken back in the spacer above where it can be: setting the list's position would stop the
      // browser's animation of a wheel turn half-way, the rest of the person's scroll lost.
      if (awayAbove && Math.abs(moved) >= 0.5) {
        const taken = Math.min(moved, aboveHeight);
        aboveHeight -= taken;
        awayAbove.style.height = `${aboveHeight}px`;
        moved -= taken;
      }
      if (Math.abs(moved) >= 0.5) {
        const m = memory.current;
        m.programmaticUntil = Math.max(m.programmaticUntil, performance.now() + SETTLE_MS);
        c.scrollTop += moved;
        m.lastTop = c.scrollTop;
      }
    }
    aboveCorrection.current = awayAbove ? aboveHeight - layoutRef.current.above : 0;
    settleAbove();
    if (!before.mounts) return;
    const took = Math.max(1, performance.now() - (before.drawnAt ?? 0));
    sliceSize.current = Math.round(Math.min(MAX_TURNS_PER_SLICE, Math.max(MIN_TURNS_PER_SLICE, (sliceSize.current * SLICE_MS) / took)));
  }, [range, settleAbove]);

  // The drawn turns that are not streaming are skipped while out of view once they have been laid out,
  // at the height they had then (and later the one they last had on the screen).
  useEffect(() => {
    const c = containerRef.current;
    if (!c) return;
    return twoFrames(() => {
      const fresh = [...c.querySelectorAll<HTMLElement>('article[data-message-id]:not([data-streaming])')].filter((a) => a.style.contentVisibility !== 'auto');
      const sizes = fresh.map((article) => article.getBoundingClientRect().height);
      fresh.forEach((article, i) => {
        heights.current.set(article.dataset.messageId ?? '', sizes[i]);
        article.style.containIntrinsicSize = `auto ${sizes[i]}px`;
        article.style.contentVisibility = 'auto';
      });
    });
  }, [range, turns.length, isStreaming]);

  // Still near what is not drawn once a change is on the screen (short turns): the next one.
  useEffect(() => {
    const id = requestAnimationFrame(place);
    return () => cancelAnimationFrame(id);
  }, [range, place]);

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

  // The turns before the first one drawn that were never drawn.
  let undrawn = 0;
  for (let i = 0; i < top; i++) if (!heights.current.has(turns[i].merged.id)) undrawn++;

  const activity = isStreaming ? activityLabel(allMessages, activeToolIds, toolLabel, t('chat.activityResponding')) : null;

  return (
    <div
      ref={containerRef}
      onScroll={onScroll}
      className="relative h-full overflow-y-auto"
      style={{ overflowAnchor: 'none' }}
      data-message-list=""
      data-turns-undrawn={undrawn > 0 ? undrawn : undefined}
    >
      <div ref={columnRef} className="mx-auto flex max-w-3xl flex-col gap-6 px-4 pt-6">
        {top > 0 ? (
          <div
            ref={awayAboveRef}
            style={{ height: `${Math.max(0, above + aboveCorrection.current)}px`, flexShrink: 0 }}
            aria-hidden="true"
            data-turns-away={top}
          />
        ) : null}
        {drawn.flatMap((shown, i) => {
          const article = (
            <TurnArticle
              key={shown.turn.turnKey}
              shown={shown}
              activeToolIds={activeToolIds}
              onOpenSentFile={props.onOpenSentFile ? onOpenSentFile : undefined}
              loadSentFile={props.loadSentFile ? loadSentFile : undefined}
              onOpenDocumentBlock={props.onOpenDocumentBlock ? onOpenDocumentBlock : undefined}
              onOpenLongMessage={props.onOpenLongMessage ? onOpenLongMessage : undefined}
            />
          );
          if (i !== bottom - top || bottom >= keep) return [article];
          return [
            <div key="away-below" style={{ height: `${awayHeight(bottom, keep)}px`, flexShrink: 0 }} aria-hidden="true" data-turns-away={keep - bottom} />,
            article,
          ];
        })}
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
