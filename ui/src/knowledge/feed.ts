// Switches the native knowledge feed to the active organisation. Every feed command waits for the one
// before it, so a quick switch from A to B reaches the native side as subscribe A, subscribe B.
import { useEffect, useRef } from 'react';
import { errorText, invoke as bridgeInvoke } from '../core';
import { logger } from '../core';
import type { Invoke } from './store';

export interface FeedQueue {
  // The active organisation id as it changes (null when there is none).
  follow(orgId: string | null): void;
  // The shell goes away.
  close(): void;
  // Settles when every queued command has ended (for tests and orderly shutdown).
  idle(): Promise<void>;
}

export function createFeedQueue(invoke: Invoke = bridgeInvoke): FeedQueue {
  let tail: Promise<void> = Promise.resolve();
  let requested = false;
  const queue = (command: string, args?: Record<string, unknown>) => {
    tail = tail.then(() =>
      invoke(command, args).then(
        () => logger.info('[KB:REALTIME] command done', { command }),
        (reason) => logger.warn('[KB:REALTIME] command failed', { command, error: errorText(reason) }),
      ),
    );
  };
  return {
    follow(orgId) {
      if (orgId) {
        requested = true;
        // The native side replaces a running subscription.
        queue('knowledge_subscribe_realtime', { organizationId: orgId });
      } else if (requested) {
        requested = false;
        queue('knowledge_unsubscribe_realtime');
      }
    },
    close() {
      if (!requested) return;
      requested = false;
      queue('knowledge_unsubscribe_realtime');
    },
    idle: () => tail,
  };
}

// The shell's hook: one queue for the shell's lifetime, fed with every change of organisation.
export function useKnowledgeFeed(orgId: string | null): void {
  const queue = useRef<FeedQueue | null>(null);
  useEffect(() => {
    const q = createFeedQueue();
    queue.current = q;
    return () => {
      q.close();
      queue.current = null;
    };
  }, []);
  useEffect(() => {
    queue.current?.follow(orgId);
  }, [orgId]);
}
