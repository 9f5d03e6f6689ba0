// The open editors of each note and document. Before an item moves between its page and the dock,
// its editors are released: every one is flushed, and the move goes ahead only when all are clean
// afterwards, so text that could not be saved never leaves the editor it was typed in.
export interface OpenEditor {
  flush(): Promise<void>;
  isClean(): boolean;
  // Whether its text is too long to save (no flush helps; the person must shorten it).
  isTooLong?(): boolean;
  focusTitle?(): void;
}

export class DockReleaseError extends Error {
  constructor(readonly tooLong = false) {
    super(tooLong ? 'the document is too long to save before it moved' : 'the document could not be saved before it moved');
    this.name = 'DockReleaseError';
  }
}

export class EditorRegistry {
  private readonly editors = new Map<string, Set<OpenEditor>>();

  registerEditor(id: string, editor: OpenEditor): () => void {
    let set = this.editors.get(id);
    if (!set) {
      set = new Set();
      this.editors.set(id, set);
    }
    set.add(editor);
    return () => {
      const current = this.editors.get(id);
      if (!current) return;
      current.delete(editor);
      if (current.size === 0) this.editors.delete(id);
    };
  }

  // A view of the item that shows no editor (a skeleton, a missing note) holds it all the same.
  registerPlaceholder(id: string): () => void {
    return this.registerEditor(id, { flush: async () => {}, isClean: () => true });
  }

  hasHolder(id: string): boolean {
    return (this.editors.get(id)?.size ?? 0) > 0;
  }

  async release(id: string): Promise<void> {
    const editors = [...(this.editors.get(id) ?? [])];
    const flushed = await Promise.allSettled(editors.map((e) => e.flush()));
    if (flushed.some((r) => r.status === 'rejected') || editors.some((e) => !e.isClean()))
      throw new DockReleaseError(editors.some((e) => e.isTooLong?.() === true));
  }

  // The items with an editor that is not clean (nothing is flushed here).
  unsaved(): string[] {
    return [...this.editors].filter(([, set]) => [...set].some((e) => !e.isClean())).map(([id]) => id);
  }

  // Focuses the title of an open editor of the item; false when none offers one.
  focusTitle(id: string): boolean {
    for (const editor of this.editors.get(id) ?? []) {
      if (editor.focusTitle) {
        editor.focusTitle();
        return true;
      }
    }
    return false;
  }
}

export const editorRegistry = new EditorRegistry();
