// The notes change feed: the native "note-changed" rows turned into changes, and a "resync" whenever
// changes may have been missed (the realtime connection came back after a drop, or the page became
// visible again). Subscribers are called in order; one that fails does not keep the others from it.
import { errorText, listen as bridgeListen, type Unlisten } from '../../core';
import { logger } from '../../core';
import type { NoteChange, NoteChangeEvent } from './types';

const text = (value: unknown): value is string => typeof value === 'string';
const filled = (value: unknown): value is string => text(value) && value !== '';

// One payload {eventType, new, old} of the notes table as a change; null for anything else.
export function toNoteChange(payload: unknown): NoteChange | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { eventType, new: row, old } = payload as Record<string, unknown>;
  if (eventType === 'DELETE') {
    const id = (old as Record<string, unknown> | null)?.id;
    return filled(id) ? { kind: 'delete', id } : null;
  }
  if (eventType !== 'INSERT' && eventType !== 'UPDATE') return null;
  if (typeof row !== 'object' || row === null) return null;
  const r = row as Record<string, unknown>;
  if (!filled(r.id) || !filled(r.organization_id) || !filled(r.updated_at)) return null;
  if (!text(r.title) || !text(r.content_html) || !Number.isInteger(r.revision)) return null;
  return {
    kind: 'upsert',
    id: r.id,
    organizationId: r.organization_id,
    title: r.title,
    contentHtml: r.content_html,
    updatedAt: r.updated_at,
    revision: r.revision as number,
  };
}

export type ChangeSubscriber = (event: NoteChangeEvent) => void;

export interface NotesChangeFeed {
  subscribe(subscriber: ChangeSubscriber): () => void;
  stop(): void;
}

export interface FeedHost {
  listen: (event: string, handler: (payload: unknown) => void) => Unlisten;
  document: Document;
}

export function startNotesChangeFeed(host: Partial<FeedHost> = {}): NotesChangeFeed {
  const listen = host.listen ?? bridgeListen;
  const doc = host.document ?? document;
  const subscribers: ChangeSubscriber[] = [];
  let everConnected = false;
  let dropped = false;

  const publish = (event: NoteChangeEvent) => {
    for (const subscriber of [...subscribers]) {
      try {
        subscriber(event);
      } catch (reason) {
        logger.error('[NOTES-RT] a notes view failed on a change', { error: errorText(reason) });
      }
    }
  };

  const onStatus = (status: unknown) => {
    if (status === 'connected') {
      if (everConnected && dropped) {
        logger.info('[NOTES-RT] reconnected after a drop — re-reading');
        publish({ type: 'resync' });
      }
      everConnected = true;
      dropped = false;
    } else if (everConnected) {
      dropped = true;
    }
  };

  const onVisibility = () => {
    if (doc.visibilityState === 'visible') publish({ type: 'resync' });
  };

  const stops: Unlisten[] = [];
  const install = (event: string, handler: (payload: unknown) => void) => {
    try {
      stops.push(listen(event, handler));
    } catch (reason) {
      logger.error('[NOTES-RT] could not listen', { event, error: errorText(reason) });
    }
  };
  install('note-changed', (payload) => {
    const change = toNoteChange(payload);
    if (change) publish({ type: 'change', change });
  });
  install('realtime-status', onStatus);
  doc.addEventListener('visibilitychange', onVisibility);

  return {
    subscribe(subscriber) {
      subscribers.push(subscriber);
      return () => {
        const at = subscribers.indexOf(subscriber);
        if (at >= 0) subscribers.splice(at, 1);
      };
    },
    stop() {
      for (const stop of stops.splice(0)) stop();
      doc.removeEventListener('visibilitychange', onVisibility);
    },
  };
}
