// Kept image files: the bytes of an image whose upload has not finished, kept in the page's own
// database so that a reload resumes the upload. Records belong to one person (the "byUser" index),
// expire after an hour, and the whole store is emptied at sign-out.
import { errorText } from '../core';
import { logger } from '../core';

export const KEPT_FILES_DB = 'corvella-pending-image-uploads';
export const KEPT_FILES_VERSION = 2;
const STORE = 'uploads';
const BY_USER = 'byUser';
export const KEPT_FILE_MAX_AGE_MS = 60 * 60 * 1000;

export interface ImageContainer {
  kind: 'note' | 'document';
  id: string;
}

export interface KeptFile {
  id: string;
  userId: string;
  container: ImageContainer;
  bytes: ArrayBuffer;
  fileName: string;
  fileType: string;
  keptAt: number;
}

export function isExpired(file: Pick<KeptFile, 'keptAt'>, now = Date.now()): boolean {
  return now - file.keptAt > KEPT_FILE_MAX_AGE_MS;
}

function done<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function finished(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(KEPT_FILES_DB, KEPT_FILES_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      // A store without the per-person index cannot tell whose files it holds: it starts afresh.
      if (db.objectStoreNames.contains(STORE)) db.deleteObjectStore(STORE);
      db.createObjectStore(STORE, { keyPath: 'id' }).createIndex(BY_USER, 'userId');
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('kept-files database blocked by another page'));
  });
}

export class KeptFiles {
  private opening: Promise<IDBDatabase> | null = null;

  constructor(private readonly factory: IDBFactory) {}

  // Opened once; the first opening also removes expired records (a failure there is only logged).
  private db(): Promise<IDBDatabase> {
    if (!this.opening) {
      this.opening = openDatabase(this.factory).then(async (db) => {
        await this.removeExpired(db).catch((reason) => logger.warn('[IMAGES] expired kept files could not be removed', { error: errorText(reason) }));
        return db;
      });
      this.opening.catch(() => {
        this.opening = null;
      });
    }
    return this.opening;
  }

  private async removeExpired(db: IDBDatabase): Promise<void> {
    const tx = db.transaction(STORE, 'readwrite');
    const store = tx.objectStore(STORE);
    const now = Date.now();
    for (const file of await done(store.getAll() as IDBRequest<KeptFile[]>)) {
      if (isExpired(file, now)) store.delete(file.id);
    }
    await finished(tx);
  }

  async keep(file: KeptFile): Promise<void> {
    const tx = (await this.db()).transaction(STORE, 'readwrite');
    tx.objectStore(STORE).put(file);
    await finished(tx);
  }

  async forget(id: string): Promise<void> {
    const tx = (await this.db()).transaction(STORE, 'readwrite');
    tx.objectStore(STORE).delete(id);
    await finished(tx);
  }

  async listByUser(userId: string): Promise<KeptFile[]> {
    const tx = (await this.db()).transaction(STORE, 'readonly');
    return done(tx.objectStore(STORE).index(BY_USER).getAll(userId) as IDBRequest<KeptFile[]>);
  }

  async listFor(userId: string, container: ImageContainer): Promise<KeptFile[]> {
    return (await this.listByUser(userId)).filter((f) => f.container.kind === container.kind && f.container.id === container.id);
  }

  // The person's kept files that have not expired: the images that have not reached the server.
  async countPending(userId: string): Promise<number> {
    const now = Date.now();
    return (await this.listByUser(userId)).filter((f) => !isExpired(f, now)).length;
  }

  async clear(): Promise<void> {
    const tx = (await this.db()).transaction(STORE, 'readwrite');
    tx.objectStore(STORE).clear();
    await finished(tx);
  }
}

// The page's store, or null where the page has no database (uploads are then simply not resumed).
let pageStore: KeptFiles | null | undefined;
export function keptFiles(): KeptFiles | null {
  if (pageStore === undefined) pageStore = typeof indexedDB === 'undefined' ? null : new KeptFiles(indexedDB);
  return pageStore;
}
