// The first-page thumbnails of one front end, bounded by the total length of their data addresses;
// the least recently used go first. Concurrent requests for one key share one drawing.

export const THUMBNAIL_CACHE_BYTES = 24 * 1024 * 1024;

export class ThumbnailCache {
  private readonly entries = new Map<string, string>();
  private readonly pending = new Map<string, Promise<string>>();
  private total = 0;

  constructor(private readonly bound = THUMBNAIL_CACHE_BYTES) {}

  get size(): number {
    return this.total;
  }

  get(key: string): string | undefined {
    const url = this.entries.get(key);
    if (url !== undefined) {
      // Map order is the recency order: re-inserting makes it the newest.
      this.entries.delete(key);
      this.entries.set(key, url);
    }
    return url;
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  set(key: string, url: string): void {
    const old = this.entries.get(key);
    if (old !== undefined) {
      this.entries.delete(key);
      this.total -= old.length;
    }
    if (url.length > this.bound) return;
    this.entries.set(key, url);
    this.total += url.length;
    for (const [oldest, value] of this.entries) {
      if (this.total <= this.bound) break;
      this.entries.delete(oldest);
      this.total -= value.length;
    }
  }

  // The kept thumbnail, or one drawing shared by everyone asking for the key meanwhile.
  obtain(key: string, draw: () => Promise<string>): Promise<string> {
    const kept = this.get(key);
    if (kept !== undefined) return Promise.resolve(kept);
    const running = this.pending.get(key);
    if (running) return running;
    const drawing = draw().then(
      (url) => {
        this.pending.delete(key);
        this.set(key, url);
        return url;
      },
      (reason) => {
        this.pending.delete(key);
        throw reason;
      },
    );
    this.pending.set(key, drawing);
    return drawing;
  }
}

export const thumbnails = new ThumbnailCache();

export function localFileKey(name: string, size: number, lastModified: number): string {
  return `local-file:${name}:${size}:${lastModified}`;
}

export function refKey(refId: string): string {
  return `ref:${refId}`;
}

export function messageDocumentKey(mediaType: string, data: string): string {
  return `msg-document:${mediaType}:${data.length}:${data.slice(0, 32)}`;
}
