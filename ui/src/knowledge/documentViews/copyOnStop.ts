// The copy of the person's text when the editor stops ("conflict", "not_found"): their version is
// saved as a new document so that nothing typed is lost. One id is drawn per editor, so a retried or
// repeated save lands as the same document, and a copy is made at most once.
import { t } from '../../i18n';
import type { DocumentFields } from './loaded';
import { tagsList } from './loaded';
import type { DocumentsRequest } from './editSession';

const RETRY_DELAYS_MS = [1000, 2000, 4000] as const;
const JITTER = 0.25;
export const EMPTY_PARAGRAPH = '<p></p>';

export type CopyState = { status: 'idle' } | { status: 'saving' } | { status: 'failed' } | { status: 'saved'; id: string; title: string };

export interface CopyKeeperOptions {
  request: DocumentsRequest;
  // Read when the copy is sent: the active organisation may be known only after the editor opened.
  organizationId: () => string | null;
  newId?: () => string;
  random?: () => number;
  onState?: (state: CopyState) => void;
  // The copy is saved, by whichever attempt: called once.
  onSaved?: (copy: { id: string; title: string }) => void;
}

export function copyTitle(title: string): string {
  const shown = title.trim() === '' ? t('knowledgeEditor.titlePlaceholder') : title;
  return t('knowledgeEditor.copyTitle', { title: shown });
}

export class CopyKeeper {
  private state: CopyState = { status: 'idle' };
  private fields: DocumentFields | null = null;
  private readonly id: string;
  private running: Promise<boolean> | null = null;
  private retriesUsed = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(private readonly options: CopyKeeperOptions) {
    this.id = (options.newId ?? (() => crypto.randomUUID()))();
  }

  get current(): CopyState {
    return this.state;
  }

  get saved(): boolean {
    return this.state.status === 'saved';
  }

  // Starts the copy of these fields; later calls keep the first text and only try again.
  start(fields: DocumentFields): Promise<boolean> {
    if (!this.fields) this.fields = fields;
    return this.save();
  }

  // A flush while stopped: tries the copy again unless it is saved or under way.
  save(): Promise<boolean> {
    if (this.saved) return Promise.resolve(true);
    if (!this.fields || this.disposed) return Promise.resolve(false);
    if (this.running) return this.running;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const run = this.send(this.fields).finally(() => {
      this.running = null;
    });
    this.running = run;
    return run;
  }

  // The editor is shown again (a remount keeps the same keeper).
  resume(): void {
    this.disposed = false;
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer) clearTimeout(this.timer);
  }

  private set(state: CopyState): void {
    this.state = state;
    this.options.onState?.(state);
  }

  private async send(fields: DocumentFields): Promise<boolean> {
    this.set({ status: 'saving' });
    const title = copyTitle(fields.title);
    try {
      const answer = await this.options.request<{ document?: { id?: unknown } } | null>('/api/knowledge/documents', {
        method: 'POST',
        body: {
          document_id: this.id,
          title,
          content: fields.content.trim() === '' ? EMPTY_PARAGRAPH : fields.content,
          tags: tagsList(fields.tags),
          content_format: 'html',
          is_shared: false,
          organization_id: this.options.organizationId(),
        },
      });
      const id = typeof answer?.document?.id === 'string' ? answer.document.id : this.id;
      this.set({ status: 'saved', id, title });
      this.options.onSaved?.({ id, title });
      return true;
    } catch {
      this.set({ status: 'failed' });
      this.scheduleRetry();
      return false;
    }
  }

  private scheduleRetry(): void {
    if (this.disposed || this.retriesUsed >= RETRY_DELAYS_MS.length) return;
    const base = RETRY_DELAYS_MS[this.retriesUsed++];
    const delay = base * (1 + JITTER * (this.options.random ?? Math.random)());
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.save();
    }, delay);
  }
}
