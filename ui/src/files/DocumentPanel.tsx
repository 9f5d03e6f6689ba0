// The chat's side panel for a message opened as a document or a file sent in the chat, with its
// header (copy, export, expand, close) and an error boundary that closes it on reset.
import { Component, useEffect, useMemo, useRef, useState, type ErrorInfo, type ReactNode } from 'react';
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { t } from '../i18n';
import { Markdown } from '../widgets';
import { useMenuButton } from '../widgets';
import { exportPdfWithToasts } from './downloadToasts';
import { FileViewer } from './FileViewer';
import { fileTitle, messageTitle, type PanelSource } from './panelSource';

const COPIED_MS = 1500;

// Writes the Markdown source (not the rendered text) as plain text; a failure is only logged.
export async function copyMarkdown(markdown: string): Promise<boolean> {
  try {
    await invoke('plugin:clipboard-manager|write_text', { label: null, text: markdown });
    logger.info('[CLIPBOARD:MARKDOWN-SUCCESS]', { length: markdown.length });
    return true;
  } catch (reason) {
    logger.error('[CLIPBOARD:MARKDOWN-FAILED]', { error: errorText(reason) });
    return false;
  }
}

function base64Bytes(data: string): Uint8Array {
  const raw = atob(data);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// A sent file straight from its bytes: an image by data address, a PDF by bytes, anything else by an
// object address that lives as long as the panel shows it.
function SentFileBody({ name, mediaType, data }: { name: string; mediaType: string; data: string }) {
  const isPdf = mediaType === 'application/pdf';
  const isImage = mediaType.startsWith('image/');
  const bytes = useMemo(() => (isPdf ? base64Bytes(data) : null), [isPdf, data]);
  const [objectUrl, setObjectUrl] = useState<string | null>(null);
  useEffect(() => {
    if (isPdf || isImage) return;
    const made = URL.createObjectURL(new Blob([base64Bytes(data) as BlobPart], { type: mediaType }));
    setObjectUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [isPdf, isImage, data, mediaType]);
  const url = isImage ? `data:${mediaType};base64,${data}` : objectUrl;
  if (!isPdf && !isImage && !objectUrl) return null;
  return <FileViewer url={url} bytes={bytes} type={mediaType} name={name} />;
}

interface BoundaryProps {
  onReset: () => void;
  children: ReactNode;
}

class PanelBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    logger.error('[DOCUMENT_PANEL]', { error: errorText(error), stack: info.componentStack ?? '' });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="flex flex-col items-center gap-2 p-6 text-center" role="alert" data-panel-error="">
        <h3 className="font-semibold">{t('chat.sidePanel.errorTitle')}</h3>
        <p className="text-sm text-gray-600">{t('chat.sidePanel.errorHint')}</p>
        <button type="button" className="text-sm underline" onClick={this.props.onReset}>
          {t('knowledge.document.close')}
        </button>
      </div>
    );
  }
}

export interface DocumentPanelProps {
  source: PanelSource;
  expanded: boolean;
  onToggleExpanded: () => void;
  onClose: () => void;
}

function Header({ source, title, expanded, onToggleExpanded, onClose }: DocumentPanelProps & { title: string }) {
  const [copied, setCopied] = useState(false);
  const exportMenu = useMenuButton();
  const exporting = useRef(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const exportPdf = async () => {
    exportMenu.close(true);
    if (source.kind !== 'message' || exporting.current) return;
    exporting.current = true;
    try {
      await exportPdfWithToasts({ title, content: source.markdown, contentFormat: 'markdown' });
    } finally {
      exporting.current = false;
    }
  };

  return (
    <header className="flex items-center gap-2 border-b px-3 py-2">
      <h2 className="min-w-0 flex-1 truncate text-sm font-semibold" data-panel-title="">
        {title}
      </h2>
      {source.kind === 'message' ? (
        <>
          <button type="button" className="text-sm" onClick={() => void copyMarkdown(source.markdown).then((ok) => ok && setCopied(true))} data-panel-copy="">
            {copied ? t('knowledge.document.copied') : t('knowledge.document.copy')}
          </button>
          <div className="relative">
            <button type="button" className="text-sm" {...exportMenu.openerProps} data-panel-export="">
              {t('knowledge.document.export')}
            </button>
            {exportMenu.open ? (
              <div {...exportMenu.menuProps} className="absolute right-0 z-10 mt-1 rounded-md border bg-white py-1 shadow">
                <button type="button" role="menuitem" className="block whitespace-nowrap px-3 py-1 text-sm" onClick={() => void exportPdf()}>
                  {t('knowledge.document.exportPdf')}
                </button>
              </div>
            ) : null}
          </div>
        </>
      ) : null}
      <button type="button" className="text-sm" onClick={onToggleExpanded} data-panel-expand="">
        {expanded ? t('knowledge.modal.collapse') : t('knowledge.modal.expand')}
      </button>
      <button type="button" aria-label={t('knowledge.document.close')} onClick={onClose} data-panel-close="">
        ×
      </button>
    </header>
  );
}

export function DocumentPanel(props: DocumentPanelProps) {
  const { source, onClose } = props;
  const untitled = t('chat.sidePanel.untitled');
  const title = source.kind === 'message' ? messageTitle(source.markdown, untitled) : fileTitle(source.name, source.mediaType, untitled);
  return (
    <section className="flex h-full flex-col" data-document-panel={source.kind}>
      <PanelBoundary onReset={onClose}>
        <Header {...props} title={title} />
        <div className="min-h-0 flex-1 overflow-auto p-3">
          {source.kind === 'message' ? (
            <div className="prose max-w-none text-sm" data-panel-markdown="">
              <Markdown text={source.markdown} />
            </div>
          ) : (
            <SentFileBody name={source.name} mediaType={source.mediaType} data={source.data} />
          )}
        </div>
      </PanelBoundary>
    </section>
  );
}
