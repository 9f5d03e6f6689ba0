// A recording's card: file name, duration and size, the status line, the player, the transcript and
// the actions menu, with the transcription dialog and the delete confirmation.
import { MoreHorizontal, Pause, Play } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { t } from '../../../i18n';
import { audioAddress, type Recording } from './api';
import { formatDuration, formatSize } from './format';
import { languageName } from './transcript';
import type { NoteRecordings } from './service';
import { Dialog } from '../../../widgets';

export function useRecordings(recordings: NoteRecordings) {
  return useSyncExternalStore(
    (listener) => recordings.subscribe(listener),
    () => recordings.snapshot().version,
  );
}

function statusLine(recording: Recording): string | null {
  const failure = (reason: string | null) => (reason ? t(`notes.recordings.failed.${reason}`) : t('notes.recordings.failed.vendor_error'));
  switch (recording.status) {
    case 'awaiting_upload':
      return t('notes.recordings.awaitingUpload');
    case 'submitted':
      return `${t('notes.recordings.processing')} …`;
    case 'completed': {
      const parts = [t('notes.recordings.transcript')];
      const language = languageName(recording.detectedLanguage);
      if (language) parts.push(language);
      let text = parts.join(' · ');
      if (!recording.hasAudio) text += ` · ${t('notes.recordings.audioGone')}`;
      if (recording.failureReason) text += ` · ${t('notes.recordings.retranscribeFailed')}: ${failure(recording.failureReason)}`;
      return text;
    }
    case 'failed':
      return failure(recording.failureReason);
    default:
      return null;
  }
}

interface CardProps {
  recordings: NoteRecordings;
  id: string;
  recording: Recording | null;
  foreign: boolean;
}

export function RecordingCard({ recordings, id, recording, foreign }: CardProps) {
  useRecordings(recordings);
  const [menu, setMenu] = useState(false);
  const [dialog, setDialog] = useState<'transcribe' | 'delete' | null>(null);
  const [showText, setShowText] = useState(false);
  const upload = recordings.upload(id);
  const busy = recordings.busy(id);
  const name = recording?.fileName ?? '';
  const meta = [recording?.durationSec != null ? formatDuration(recording.durationSec) : null, formatSize(recording?.sizeBytes)].filter(Boolean).join(' · ');
  const status = upload
    ? upload.phase === 'uploading'
      ? `${t('notes.recordings.uploading')} ${upload.percent} %`
      : t('notes.recordings.measuring')
    : recording
      ? statusLine(recording)
      : null;

  const hasAudio = recording?.hasAudio === true;
  const actions: [string, string, () => void][] = [];
  if (recording && !upload) {
    if (!foreign && ((hasAudio && recording.status === 'uploaded') || (recording.status === 'failed' && recording.retryable))) {
      actions.push(['transcribe', t('notes.recordings.transcribe'), () => setDialog('transcribe')]);
    }
    if (!foreign && recording.status === 'completed' && hasAudio)
      actions.push(['retranscribe', t('notes.recordings.retranscribe'), () => setDialog('transcribe')]);
    if (recording.status === 'completed' && recording.text) {
      actions.push(['insert', t('notes.recordings.insert'), () => recordings.insertTranscript(id)]);
      actions.push(['copy', t('notes.recordings.copy'), () => void recordings.copyTranscript(id)]);
    }
    if (hasAudio) actions.push(['download', t('notes.recordings.download'), () => void recordings.download(id)]);
    if (!foreign) actions.push(['delete', t('notes.recordings.delete'), () => setDialog('delete')]);
  }

  return (
    <div
      data-recording-card={id}
      data-recording-status={upload ? upload.phase : (recording?.status ?? 'loading')}
      data-foreign={foreign ? 'true' : 'false'}
      aria-busy={busy}
      className="relative rounded-lg border border-gray-200 bg-white px-3 py-2 text-sm"
    >
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate font-medium">{name}</span>
        {meta && <span className="text-gray-500">{meta}</span>}
        {actions.length > 0 && (
          <button
            type="button"
            data-recording-menu
            aria-label={t('notes.recordings.actions', { name })}
            aria-expanded={menu}
            disabled={busy}
            onClick={() => setMenu((m) => !m)}
            className="rounded p-1 hover:bg-gray-100"
          >
            <MoreHorizontal size={16} aria-hidden />
          </button>
        )}
      </div>
      {status && (
        <div data-recording-line className="text-gray-600">
          {status}
        </div>
      )}
      {recording && hasAudio && !upload && <Player recordings={recordings} id={id} />}
      {recording?.text && (
        <div>
          <button type="button" data-transcript-toggle className="text-blue-600" onClick={() => setShowText((s) => !s)}>
            {t(showText ? 'notes.recordings.hideTranscript' : 'notes.recordings.showTranscript')}
          </button>
          {showText && (
            <div data-transcript className="whitespace-pre-wrap text-gray-700">
              {recording.text}
            </div>
          )}
        </div>
      )}
      {menu && (
        <div role="menu" data-recording-actions className="absolute right-2 top-9 z-20 flex flex-col rounded-md border border-gray-200 bg-white py-1 shadow-lg">
          {actions.map(([key, label, run]) => (
            <button
              key={key}
              type="button"
              role="menuitem"
              data-action={key}
              className="px-3 py-1 text-left hover:bg-gray-100"
              onClick={() => {
                setMenu(false);
                run();
              }}
            >
              {label}
            </button>
          ))}
        </div>
      )}
      {dialog === 'transcribe' && recording && (
        <TranscribeDialog
          recording={recording}
          languages={recordings.snapshot().languages}
          onCancel={() => setDialog(null)}
          onStart={(language) => {
            setDialog(null);
            void recordings.transcribe(id, language);
          }}
        />
      )}
      {dialog === 'delete' &&
        createPortal(
          <Dialog
            onClose={() => setDialog(null)}
            role="alertdialog"
            aria-label={t('notes.recordings.deleteTitle')}
            data-recording-delete
            className="fixed inset-0 z-50 flex items-center justify-center bg-black/30"
          >
            <div className="w-96 rounded-lg bg-white p-5 shadow-xl">
              <h2 className="font-semibold">{t('notes.recordings.deleteTitle')}</h2>
              <p className="mt-2 text-gray-600">{`${name} — ${t('notes.recordings.deleteMessage')}`}</p>
              <div className="mt-4 flex justify-end gap-2">
                <button type="button" onClick={() => setDialog(null)} className="rounded px-3 py-1 hover:bg-gray-100">
                  {t('notes.recordings.cancel')}
                </button>
                <button
                  type="button"
                  data-confirm-delete
                  onClick={() => {
                    setDialog(null);
                    void recordings.remove(id);
                  }}
                  className="rounded bg-red-600 px-3 py-1 text-white"
                >
                  {t('notes.recordings.delete')}
                </button>
              </div>
            </div>
          </Dialog>,
          document.body,
        )}
    </div>
  );
}

const DIALOG_LANGUAGES = ['de', 'en', 'fr', 'it'];

function TranscribeDialog({
  recording,
  languages,
  onCancel,
  onStart,
}: {
  recording: Recording;
  languages: readonly string[];
  onCancel: () => void;
  onStart: (language: string) => void;
}) {
  const [language, setLanguage] = useState('auto');
  const choices = ['auto', ...DIALOG_LANGUAGES.filter((l) => languages.includes(l))];
  return createPortal(
    <Dialog
      onClose={onCancel}
      aria-label={t('notes.recordings.dialogTitle')}
      data-transcribe-dialog
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/30"
    >
      <div className="w-96 rounded-lg bg-white p-5 shadow-xl">
        <h2 className="font-semibold">{t('notes.recordings.dialogTitle')}</h2>
        <p className="mt-1 text-gray-600">
          {[recording.fileName, recording.durationSec != null ? formatDuration(recording.durationSec) : null].filter(Boolean).join(' · ')}
        </p>
        <label className="mt-3 block">
          {t('notes.recordings.language')}
          <select data-transcribe-language value={language} onChange={(e) => setLanguage(e.target.value)} className="ml-2 rounded border px-2 py-1">
            {choices.map((l) => (
              <option key={l} value={l}>
                {t(`notes.recordings.languages.${l}`)}
              </option>
            ))}
          </select>
        </label>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" onClick={onCancel} className="rounded px-3 py-1 hover:bg-gray-100">
            {t('notes.recordings.cancel')}
          </button>
          <button type="button" data-transcribe-start onClick={() => onStart(language)} className="rounded bg-blue-600 px-3 py-1 text-white">
            {t('notes.recordings.start')}
          </button>
        </div>
      </div>
    </Dialog>,
    document.body,
  );
}

// The recording's player: its one audio element, the address asked when first played, asked once
// more when the element fails after it was set (playback resumes at the same time).
function Player({ recordings, id }: { recordings: NoteRecordings; id: string }) {
  const audio = recordings.audio(id);
  const [, redraw] = useState(0);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    const update = () => redraw((n) => n + 1);
    const events = ['play', 'pause', 'timeupdate', 'durationchange', 'loadedmetadata', 'ended'];
    events.forEach((e) => audio.addEventListener(e, update));
    return () => events.forEach((e) => audio.removeEventListener(e, update));
  }, [audio]);

  const resolve = () => audioAddress(id);
  const retried = useRef(false);

  // A failure after the address was set (an expired signed address) asks for it once more and resumes
  // at the same time; a second failure is shown.
  const again = async () => {
    if (retried.current) {
      setFailed(true);
      return;
    }
    retried.current = true;
    const at = audio.currentTime;
    try {
      audio.src = await resolve();
      audio.currentTime = at;
      await audio.play();
    } catch {
      setFailed(true);
    }
  };

  useEffect(() => {
    const onError = () => {
      if (audio.src) void again();
    };
    audio.addEventListener('error', onError);
    return () => audio.removeEventListener('error', onError);
  });

  const play = async () => {
    setFailed(false);
    if (failed) retried.current = false;
    try {
      if (!audio.src) {
        // The web view lets an element with sound play only from a person's gesture, and the gesture
        // does not outlive the wait for the address: loading the element now, inside the click, lets
        // it play once the address is there.
        audio.load();
        audio.src = await resolve();
      }
      await audio.play();
    } catch {
      if (audio.error === null) await again();
    }
  };

  const playing = !audio.paused;
  const duration = Number.isFinite(audio.duration) ? audio.duration : null;
  return (
    <div data-recording-player data-playing={playing ? 'true' : 'false'} className="mt-1 flex items-center gap-2">
      <button
        type="button"
        data-player-toggle
        aria-label={t(playing ? 'notes.recordings.pause' : 'notes.recordings.play')}
        onClick={() => (playing ? audio.pause() : void play())}
        className="rounded-full p-1 hover:bg-gray-100"
      >
        {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
      </button>
      <span className="tabular-nums text-gray-500">{formatDuration(audio.src ? audio.currentTime : null)}</span>
      <input
        type="range"
        aria-label={t('notes.recordings.seek')}
        min={0}
        max={duration ?? 0}
        step={0.1}
        value={audio.currentTime}
        disabled={duration === null}
        onChange={(e) => (audio.currentTime = Number(e.target.value))}
        className="flex-1"
      />
      <span className="tabular-nums text-gray-500">{formatDuration(duration)}</span>
      {failed && (
        <span data-player-failed className="text-red-600">
          {t('notes.recordings.playFailed')}
        </span>
      )}
    </div>
  );
}

// The note's recordings that have no block in the text, below the toolbar; each can be dragged into it.
export function LooseRecordings({ recordings }: { recordings: NoteRecordings }) {
  useRecordings(recordings);
  const loose = recordings.loose();
  if (loose.length === 0) return null;
  return (
    <div data-loose-recordings className="flex flex-col gap-2 px-8 pt-2">
      {loose.map((r) => (
        <div
          key={r.id}
          draggable
          onDragStart={(e) => {
            e.dataTransfer.setData('text/html', `<div data-note-recording="${r.id}"></div>`);
            e.dataTransfer.effectAllowed = 'copy';
          }}
        >
          <RecordingCard recordings={recordings} id={r.id} recording={r} foreign={false} />
        </div>
      ))}
    </div>
  );
}
