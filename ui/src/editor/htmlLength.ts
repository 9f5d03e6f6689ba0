// The length limit of a rich text, on its own: what a saver checks needs no HTML cleaner loaded.
export const MAX_HTML_LENGTH = 150_000;

export class HtmlTooLongError extends Error {
  constructor(readonly length: number) {
    super(`HTML content exceeds maximum length of ${MAX_HTML_LENGTH} characters`);
    this.name = 'HtmlTooLongError';
  }
}

// Whether a text is over the limit (an editor keeps it as a draft only).
export function isTooLongToSave(html: string): boolean {
  return html.length > MAX_HTML_LENGTH;
}
