import { createContext, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode } from 'react';
import { errorText, invoke } from '../core';
import { logger } from '../core';

// Native references of dropped files. References belong to a surface, a random id drawn for each
// scope (the signed-in person and the active organisation); when the scope changes, the provider
// unmounts or the window unloads, the old surface's references are released.

export interface FileRef {
  ref_id: string;
  name: string;
  bytes: number;
}

export interface RegisteredRef extends FileRef {
  path: string;
}

export interface FileRefs {
  register(paths: readonly string[]): Promise<RegisteredRef[]>;
  release(refIds: readonly string[]): Promise<void>;
}

export interface FileRefsScope {
  userId?: string | null;
  organizationId?: string | null;
}

export function scopeKey({ userId, organizationId }: FileRefsScope): string {
  return `${userId || 'signed-out'}:${organizationId || 'no-org'}`;
}

function releaseSurface(surfaceId: string) {
  invoke('file_refs_release', { surfaceId }).catch((reason) => logger.warn('[REFS] a surface could not be released', { error: errorText(reason) }));
}

function releaseIds(refIds: readonly string[]) {
  return invoke('file_refs_release_ids', { refIds });
}

const FileRefsContext = createContext<FileRefs | null>(null);

export function FileRefsProvider({ children, ...scope }: { children: ReactNode } & FileRefsScope) {
  const key = scopeKey(scope);
  const surface = useRef<{ key: string; id: string } | null>(null);
  if (surface.current?.key !== key) surface.current = { key, id: crypto.randomUUID() };
  const surfaceId = surface.current.id;

  // Released when the scope changes (the cleanup runs with the old surface) and on unmount. The check
  // waits a microtask: a development re-mount runs cleanup and effect back to back on the same surface,
  // which must stay registered.
  const alive = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      void Promise.resolve().then(() => {
        if (!alive.current || surface.current?.id !== surfaceId) releaseSurface(surfaceId);
      });
    };
  }, [surfaceId]);
  useEffect(() => {
    const onUnload = () => {
      if (surface.current) releaseSurface(surface.current.id);
    };
    window.addEventListener('beforeunload', onUnload);
    return () => window.removeEventListener('beforeunload', onUnload);
  }, []);

  const register = useCallback(async (paths: readonly string[]): Promise<RegisteredRef[]> => {
    const asked = surface.current?.id;
    const refs = (await invoke<FileRef[]>('file_refs_register', { paths: [...paths], surfaceId: asked })) ?? [];
    if (surface.current?.id !== asked) {
      void releaseIds(refs.map((r) => r.ref_id)).catch(() => {});
      return [];
    }
    if (refs.length !== paths.length) {
      void releaseIds(refs.map((r) => r.ref_id)).catch(() => {});
      throw new Error(`file_refs_register returned ${refs.length} refs for ${paths.length} paths`);
    }
    return refs.map((ref, i) => ({ ...ref, path: paths[i] }));
  }, []);

  const release = useCallback(async (refIds: readonly string[]) => {
    if (refIds.length === 0) return;
    await releaseIds(refIds);
  }, []);

  const value = useMemo(() => ({ register, release }), [register, release]);
  return <FileRefsContext.Provider value={value}>{children}</FileRefsContext.Provider>;
}

// The references of the surrounding provider; none outside one (drops then travel as bytes only).
export function useFileRefs(): FileRefs | null {
  return useContext(FileRefsContext);
}
