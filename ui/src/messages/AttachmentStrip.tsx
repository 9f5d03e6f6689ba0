// The attachment strip above a message: a tile per file reference, per sent document and per picture.
import { PdfThumbnail, FileSymbol, TILE_PX } from './PdfThumbnail';
import { base64ToBytes } from './pdfThumbnail';
import { base64Bytes, extensionOf, formatBytes, mediaPill } from './format';
import { messageDocumentKey, refKey } from './thumbnailCache';
import type { ContentBlock, FileRefSummary } from '../core';
import { shownFileName } from '../core';
import { t } from '../i18n';

export interface AttachmentCallbacks {
  // Opens a dropped file by its reference.
  onOpenAttachment?: (refId: string) => void;
  // The bytes of a dropped file (the chat view's loader); null when unavailable.
  loadAttachment?: (refId: string) => Promise<Uint8Array | null>;
  // Opens a sent document or picture block (a picture in the image window, a document in the side panel).
  onOpenDocumentBlock?: (block: { mediaType: string; data: string; name: string }) => void;
}

function Tile({ name, size, pill, onOpen, children }: { name: string; size: string; pill: string; onOpen?: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      onClick={onOpen}
      className="relative flex flex-col overflow-hidden rounded-lg border border-gray-200 bg-gray-50 text-left"
      style={{ width: TILE_PX }}
      data-attachment=""
    >
      <div className="relative" style={{ width: TILE_PX, height: TILE_PX }}>
        {children}
        {pill && <span className="absolute left-1 top-1 rounded bg-gray-800/80 px-1.5 text-[10px] font-semibold text-white">{pill}</span>}
      </div>
      <div className="w-full truncate px-2 py-1 text-xs text-gray-700" title={shownFileName(name)}>
        {shownFileName(name)} · <span className="text-gray-500">{size}</span>
      </div>
    </button>
  );
}

function RefTile({ file, callbacks }: { file: FileRefSummary; callbacks: AttachmentCallbacks }) {
  const ext = extensionOf(file.name);
  const isPdf = ext.toLowerCase() === 'pdf';
  const load = callbacks.loadAttachment;
  return (
    <Tile name={file.name} size={formatBytes(file.bytes)} pill={ext.toUpperCase()} onOpen={() => callbacks.onOpenAttachment?.(file.ref_id)}>
      {isPdf && load ? <PdfThumbnail cacheKey={refKey(file.ref_id)} loadBytes={() => load(file.ref_id)} /> : <FileSymbol />}
    </Tile>
  );
}

function BlockTile({ block, callbacks }: { block: ContentBlock; callbacks: AttachmentCallbacks }) {
  const mediaType = block.source?.media_type ?? block.image?.media_type ?? '';
  const data = block.source?.data ?? block.image?.base64 ?? '';
  // Without a name of its own a block is called a picture or a file in the interface language.
  const unnamed = t(mediaType.startsWith('image/') ? 'chat.picture' : 'chat.file');
  const name = typeof block.title === 'string' && block.title ? block.title : unnamed;
  const open = () => callbacks.onOpenDocumentBlock?.({ mediaType, data, name });
  let picture: React.ReactNode = <FileSymbol />;
  if (mediaType.startsWith('image/')) {
    picture = <img src={`data:${mediaType};base64,${data}`} alt={name} className="h-full w-full object-cover" />;
  } else if (mediaType === 'application/pdf') {
    picture = <PdfThumbnail cacheKey={messageDocumentKey(mediaType, data)} loadBytes={async () => base64ToBytes(data)} />;
  }
  return (
    <Tile name={name} size={formatBytes(base64Bytes(data))} pill={mediaPill(mediaType)} onOpen={open}>
      {picture}
    </Tile>
  );
}

export function attachmentCount(blocks: readonly ContentBlock[]): number {
  let n = 0;
  for (const b of blocks) {
    if (b.type === 'file_refs') n += Array.isArray(b.refs) ? b.refs.length : 0;
    else if (b.type === 'document' && b.source?.data) n += 1;
    else if (b.type === 'image' && (b.source?.data || b.image?.base64)) n += 1;
  }
  return n;
}

export function AttachmentStrip({ blocks, callbacks }: { blocks: readonly ContentBlock[]; callbacks: AttachmentCallbacks }) {
  const refs = blocks.filter((b) => b.type === 'file_refs').flatMap((b) => (Array.isArray(b.refs) ? b.refs : []));
  const docs = blocks.filter((b) => (b.type === 'document' && b.source?.data) || (b.type === 'image' && (b.source?.data || b.image?.base64)));
  if (refs.length + docs.length === 0) return null;
  return (
    <div className="mb-2 flex flex-wrap justify-end gap-2" data-attachment-strip="">
      {refs.map((f) => (
        <RefTile key={`r-${f.ref_id}`} file={f} callbacks={callbacks} />
      ))}
      {docs.map((b, i) => (
        <BlockTile key={`d-${i}`} block={b} callbacks={callbacks} />
      ))}
    </div>
  );
}
