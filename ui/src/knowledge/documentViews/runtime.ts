// What the document views share while the app runs: the document handed from one view to the next
// (page to dock and back), so the next view shows it at once without reading it again.
import type { LoadedDocument } from './loaded';

export class HandOver {
  private readonly held = new Map<string, LoadedDocument>();

  give(doc: LoadedDocument): void {
    this.held.set(doc.id, doc);
  }

  take(id: string): LoadedDocument | null {
    const doc = this.held.get(id) ?? null;
    this.held.delete(id);
    return doc;
  }
}

export const handOver = new HandOver();
