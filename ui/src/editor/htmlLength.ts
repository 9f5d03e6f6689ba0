// The one length limit of a rich text, on its own (what a saver checks needs no HTML cleaner loaded):
// the editor takes no edit past it (lengthLimit), the savers send nothing longer, and the desktop's
// draft store holds a note's text up to the same length (kDraftContentLimit).
export const MAX_HTML_LENGTH = 150_000;

export class HtmlTooLongError extends Error {
  constructor(readonly length: number) {
    super(`HTML content exceeds maximum length of ${MAX_HTML_LENGTH} characters`);
    this.name = 'HtmlTooLongError';
  }
}

// Whether a text is over the limit (one loaded that way is kept as it is and only shortened).
export function isTooLongToSave(html: string): boolean {
  return html.length > MAX_HTML_LENGTH;
}
