// "New note": a new note opens at its own address with a newly drawn id. While the page already shows
// a new note that was never saved and holds no edits, a second one is not opened: that note's title
// takes the focus instead, so pressing the button twice leaves one note.
import { newNoteAddress } from '../../hubItems';

export interface UntouchedNewNote {
  noteId: string;
  isUntouched(): boolean;
  focusTitle(): void;
}

export class NewNotes {
  private shown: UntouchedNewNote | null = null;

  // The page of a new note announces itself while it is shown.
  show(note: UntouchedNewNote): () => void {
    this.shown = note;
    return () => {
      if (this.shown === note) this.shown = null;
    };
  }

  // The address to open, or null when the untouched new note shown took the focus.
  open(): string | null {
    const shown = this.shown;
    if (shown?.isUntouched()) {
      shown.focusTitle();
      return null;
    }
    return newNoteAddress();
  }
}

export const newNotes = new NewNotes();
