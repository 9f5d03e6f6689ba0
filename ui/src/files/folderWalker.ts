// Drops made inside the web view carry folder entries; this reads them with the same limits the native
// side applies to drops from the system: at most 2,000 entries per dropped folder (all levels
// together, hidden entries not counted), at most 16 levels below it, hidden entries ignored, each
// folder's files before its subfolders, both in natural order.
import { naturalCompare } from './naturalOrder';

export const WALK_MAX_ENTRIES = 2000;
export const WALK_MAX_DEPTH = 16;

// The part of the browser's file-system entry that the walk needs (FileSystemEntry and its kinds).
export interface WalkEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  // Files only.
  file?: () => Promise<File>;
  // Folders only: all entries of the folder.
  readEntries?: () => Promise<WalkEntry[]>;
}

export type WalkRefusalCode = 'folder_too_large' | 'folder_too_deep' | 'folder_unreadable' | 'empty_folder';

export interface WalkRefusal {
  code: WalkRefusalCode;
  // The folder's path below the drop ("Forms/2023"), with the file name for an unreadable file.
  name: string;
  max?: number;
}

export interface WalkResult {
  files: File[];
  refusals: WalkRefusal[];
}

class TooLarge extends Error {}

// Walks one dropped folder. A folder over the entry limit is refused whole.
export async function walkFolder(root: WalkEntry): Promise<WalkResult> {
  const files: File[] = [];
  const refusals: WalkRefusal[] = [];
  let budget = WALK_MAX_ENTRIES;
  let tooDeepReported = false;

  async function descend(dir: WalkEntry, path: string, depth: number): Promise<void> {
    if (depth > WALK_MAX_DEPTH) {
      // One notice per dropped folder is enough: the person learns the limit, not every folder.
      if (!tooDeepReported) refusals.push({ code: 'folder_too_deep', name: root.name, max: WALK_MAX_DEPTH });
      tooDeepReported = true;
      return;
    }
    let entries: WalkEntry[];
    try {
      entries = (await dir.readEntries?.()) ?? [];
    } catch {
      refusals.push({ code: 'folder_unreadable', name: path });
      return;
    }
    const shown = entries.filter((e) => !e.name.startsWith('.'));
    if (shown.length > budget) throw new TooLarge();
    budget -= shown.length;
    const byName = (a: WalkEntry, b: WalkEntry) => naturalCompare(a.name, b.name);
    const folderFiles = shown.filter((e) => e.isFile).sort(byName);
    const subfolders = shown.filter((e) => e.isDirectory).sort(byName);
    for (const entry of folderFiles) {
      try {
        const file = await entry.file?.();
        if (file) files.push(file);
        else refusals.push({ code: 'folder_unreadable', name: `${path}/${entry.name}` });
      } catch {
        refusals.push({ code: 'folder_unreadable', name: `${path}/${entry.name}` });
      }
    }
    for (const sub of subfolders) await descend(sub, `${path}/${sub.name}`, depth + 1);
  }

  try {
    await descend(root, root.name, 0);
  } catch (reason) {
    if (reason instanceof TooLarge) {
      return { files: [], refusals: [{ code: 'folder_too_large', name: root.name, max: WALK_MAX_ENTRIES }] };
    }
    throw reason;
  }
  if (files.length === 0) refusals.push({ code: 'empty_folder', name: root.name });
  return { files, refusals };
}

// A drop's entries: folders walked, files taken as they are.
export async function readDropEntries(entries: readonly WalkEntry[]): Promise<WalkResult> {
  const result: WalkResult = { files: [], refusals: [] };
  for (const entry of entries) {
    if (entry.isDirectory) {
      const walked = await walkFolder(entry);
      result.files.push(...walked.files);
      result.refusals.push(...walked.refusals);
    } else if (entry.isFile && entry.file) {
      try {
        result.files.push(await entry.file());
      } catch {
        result.refusals.push({ code: 'folder_unreadable', name: entry.name });
      }
    }
  }
  return result;
}

// Adapts the browser's entries (a directory reader answers in batches until an empty one).
export function fromBrowserEntry(entry: FileSystemEntry): WalkEntry {
  if (entry.isDirectory) {
    const dir = entry as FileSystemDirectoryEntry;
    return {
      name: entry.name,
      isFile: false,
      isDirectory: true,
      readEntries: async () => {
        const reader = dir.createReader();
        const all: WalkEntry[] = [];
        for (;;) {
          const batch = await new Promise<FileSystemEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
          if (batch.length === 0) return all;
          all.push(...batch.map(fromBrowserEntry));
        }
      },
    };
  }
  const file = entry as FileSystemFileEntry;
  return {
    name: entry.name,
    isFile: true,
    isDirectory: false,
    file: () => new Promise<File>((resolve, reject) => file.file(resolve, reject)),
  };
}
