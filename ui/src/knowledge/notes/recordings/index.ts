// Note recordings in the note editor:
//
//   const rec = useNoteRecordings({ noteId, ensureCreated, noteExists });
//   <RichTextEditor extensions={rec.extensions} audio={rec.audio} belowToolbar={rec.belowToolbar}
//                   onEditor={rec.onEditor} … />
//
// One service per note: the noteRecording blocks, the cards below the toolbar, audio files from the
// attach button and from drops, and the list polling while the editor exists.
import type { Editor, Extensions } from '@tiptap/core';
import { createElement, useEffect, useMemo, useRef, type ReactNode } from 'react';
import type { AudioRouting } from '../../../editor';
import { AUDIO_ACCEPT, hasAudioName } from './audioChecks';
import { LooseRecordings } from './RecordingCard';
import { NoteRecordingNode } from './RecordingNode';
import { createNoteRecordings, type NoteRecordings } from './service';

export { NoteRecordingNode } from './RecordingNode';
export { createNoteRecordings, type NoteRecordings } from './service';

export interface NoteRecordingsHook {
  recordings: NoteRecordings;
  extensions: Extensions;
  audio: AudioRouting;
  belowToolbar: ReactNode;
  onEditor: (editor: Editor | null) => void;
}

export function useNoteRecordings(options: { noteId: string; ensureCreated: () => Promise<boolean>; noteExists: () => boolean }): NoteRecordingsHook {
  const latest = useRef(options);
  latest.current = options;
  const { noteId } = options;
  const hook = useMemo(() => {
    const recordings = createNoteRecordings({
      noteId,
      ensureCreated: () => latest.current.ensureCreated(),
      noteExists: () => latest.current.noteExists(),
    });
    const audio: AudioRouting = {
      accept: () => (recordings.accepting() ? AUDIO_ACCEPT : null),
      isAudioName: hasAudioName,
      add: (view, files, source, pos) => recordings.addFiles(view, files, source, pos),
    };
    let attached: Editor | null = null;
    return {
      recordings,
      extensions: [NoteRecordingNode.configure({ recordings })],
      audio,
      belowToolbar: createElement(LooseRecordings, { recordings }),
      onEditor: (editor: Editor | null) => {
        if (editor === attached) return;
        if (attached) recordings.detach();
        attached = editor;
        if (editor) recordings.attach(editor);
      },
    };
  }, [noteId]);
  useEffect(() => () => hook.onEditor(null), [hook]);
  return hook;
}
