// The noteRecording block: stored as an empty <div data-note-recording="uuid">, shown as the
// recording's card (or its loading, deleted, unavailable or offline line) from the editor's
// recordings service.
import { Node } from '@tiptap/core';
import { NodeViewWrapper, ReactNodeViewRenderer, type ReactNodeViewProps } from '@tiptap/react';
import { t } from '../../../i18n';
import { RecordingCard, useRecordings } from './RecordingCard';
import { RECORDING_NODE, type NoteRecordings } from './service';

const LOWER_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export interface RecordingNodeOptions {
  recordings: NoteRecordings | null;
}

export const NoteRecordingNode = Node.create<RecordingNodeOptions>({
  name: RECORDING_NODE,
  group: 'block',
  atom: true,
  selectable: true,
  draggable: true,

  addOptions() {
    return { recordings: null };
  },

  addAttributes() {
    return {
      id: { default: null, parseHTML: (el) => el.getAttribute('data-note-recording'), renderHTML: () => ({}) },
    };
  },

  parseHTML() {
    // The cleaning already dropped any other value; a block without its id is not read at all.
    return [
      { tag: 'div[data-note-recording]', getAttrs: (el) => (LOWER_UUID.test((el as HTMLElement).getAttribute('data-note-recording') ?? '') ? null : false) },
    ];
  },

  renderHTML({ node }) {
    return ['div', { 'data-note-recording': node.attrs.id as string }];
  },

  addNodeView() {
    return ReactNodeViewRenderer(RecordingBlockView);
  },
});

function RecordingBlockView(props: ReactNodeViewProps) {
  const recordings = (props.extension.options as RecordingNodeOptions).recordings;
  const id = props.node.attrs.id as string;
  return (
    <NodeViewWrapper data-recording-block={id} contentEditable={false} className={`my-2 ${props.selected ? 'ring-2 ring-blue-400 rounded-lg' : ''}`}>
      {recordings ? <RecordingBlock recordings={recordings} id={id} /> : <div className="text-sm text-gray-500">{t('notes.recordings.loadingRecording')}</div>}
    </NodeViewWrapper>
  );
}

function RecordingBlock({ recordings, id }: { recordings: NoteRecordings; id: string }) {
  useRecordings(recordings);
  const shown = recordings.blockState(id);
  const line = (key: string, extra?: React.ReactNode) => (
    <div data-recording-state={shown.kind} className="flex items-center gap-2 rounded-lg border border-gray-200 px-3 py-2 text-sm text-gray-600">
      {t(key)}
      {extra}
    </div>
  );
  switch (shown.kind) {
    case 'loading':
      return recordings.upload(id) ? (
        <RecordingCard recordings={recordings} id={id} recording={null} foreign={false} />
      ) : (
        line('notes.recordings.loadingRecording')
      );
    case 'deleted':
      return line('notes.recordings.deleted');
    case 'unavailable':
      return line('notes.recordings.unavailable');
    case 'offline':
      return line(
        'notes.recordings.offline',
        <button type="button" data-recordings-retry className="text-blue-600 underline" onClick={() => recordings.retry()}>
          {t('notes.recordings.retry')}
        </button>,
      );
    case 'card':
      return <RecordingCard recordings={recordings} id={id} recording={shown.recording} foreign={shown.foreign} />;
  }
}
