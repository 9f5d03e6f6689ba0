// One chat on screen: its messages, the sending of new ones, the answer while it streams, the tool
// calls while they run, and the stored rows of the realtime feed taking the place of the local ones.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText, readErrorBody } from '../core';
import { logger, shortId } from '../core';
import { t } from '../i18n';
import { useApp, useOrg, useSession, useToolExecution } from '../state';
import { getCurrentSession, setCurrentSession } from '../state';
import { clearTools, toolFinished, toolStarted } from '../state';
import { listenFileDrop } from '../core';
import { PreviewPanel } from '../files';
import { DocumentPanel } from '../files';
import { messageMarkdown } from '../files';
import { SidePanelLayout } from '../files';
import { readOsDrop } from '../files';
import { ChatComposer } from './ChatComposer';
import { addFiles, MAX_FILES_PER_MESSAGE } from './composerRules';
import {
  appendPlaceholder,
  appendTurn,
  applyChunk,
  asksForTools,
  finishRound,
  applyRealtimeRow,
  filesOfBlocks,
  firstText,
  insertToolRow,
  blocksOf,
  markStopped,
  NOTHING_LISTED,
  refsOfBlocks,
  relisted,
  resync,
  seedMessages,
  streamingPlaceholder,
  toShown,
  USER_PREFIX,
  type StoredMessage,
  type ContentBlock,
  type ShownMessage,
} from './messages';
import { MessageList } from './MessageList';
import { ChatRunConsole } from './ChatRunConsole';
import { takePendingContent } from './newchat/pendingContent';
import { lazyView } from '../widgets';
import { readSentFile, type SentFile } from './sentFiles';
import { cancelStream, sendMessage, streamErrorApplies, subscribeStream } from './streamingAdapter';
import { sessionStopped } from '../approvals';
import { ApprovalCardSlot } from '../approvals';
import { useFileActions } from './forms';
import { FormsRunConsole } from './forms';

// The dialog brings the rich-text editor: loaded when it first opens.
const SaveToKnowledgeDialog = lazyView(() => import('./SaveToKnowledgeDialog').then((m) => m.SaveToKnowledgeDialog), 'overlay');

export const SEND_FAILED = 'Failed to send message';

function failureText(reason: unknown, fallback: string): string {
  const body = readErrorBody(reason);
  const text = body ? body.message : reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : '';
  return text || fallback;
}

function base64Bytes(base64: string): Uint8Array<ArrayBuffer> {
  const raw = atob(base64);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

function base64File(name: string, mediaType: string, base64: string): File {
  return new File([base64Bytes(base64)], name, { type: mediaType });
}

export function ChatView({ sessionId }: { sessionId: string }) {
  const controller = useApp();
  const { state: orgs } = useOrg();
  const { currentSession } = useSession();
  const { activeToolIds } = useToolExecution();

  const [messages, setMessages] = useState<ShownMessage[]>(() =>
    seedMessages(
      controller.getPendingMessages(sessionId) as ShownMessage[] | null,
      currentSession as { id: string; messages?: ShownMessage[] } | null,
      sessionId,
    ),
  );
  const messagesRef = useRef(messages);
  const chunkTarget = useRef<string | null>(streamingPlaceholder(messages)?.id ?? null);
  const [pinTarget, setPinTarget] = useState<string | null>(null);
  const pinnedOnce = useRef(false);
  const [isStreaming, setIsStreaming] = useState(() => chunkTarget.current !== null);
  const [error, setError] = useState<string | null>(null);
  // The person pressed Stop for the running turn: its cancellation is what they asked for, not an error.
  const stopped = useRef(false);
  const [files, setFiles] = useState<File[]>([]);
  const [sentFile, setSentFile] = useState<SentFile | null>(null);
  const [panelExpanded, setPanelExpanded] = useState(false);
  // A long message opened whole in the side panel, as its Markdown source.
  const [panelMessage, setPanelMessage] = useState<string | null>(null);
  const [preview, setPreview] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const filesRef = useRef(files);
  filesRef.current = files;
  const [saveOpen, setSaveOpen] = useState(false);

  const update = useCallback(
    (change: (list: ShownMessage[]) => ShownMessage[]) => {
      const next = change(messagesRef.current);
      if (next === messagesRef.current) return;
      messagesRef.current = next;
      setMessages(next);
      // A running turn's list as it stands, for a view of this chat opened again before its rows are stored.
      if (controller.getPendingMessages(sessionId)) controller.setPendingMessages(sessionId, next);
    },
    [controller, sessionId],
  );

  const fileActions = useFileActions({
    sessionId,
    messages,
    isStreaming,
    composer: () => document.querySelector<HTMLElement>(`[data-chat-view="${CSS.escape(sessionId)}"] [data-composer-text]`),
    onDecline: (stored) => {
      if (stored && typeof stored === 'object' && 'id' in stored) update((list) => [...list, toShown(stored as StoredMessage, sessionId)]);
    },
  });
  const noteDropped = fileActions.noteDropped;
  const noteHeld = fileActions.noteHeld;

  // The first optimistic message of the view is pinned once.
  useEffect(() => {
    if (pinnedOnce.current) return;
    const first = messages.find((m) => m.id.startsWith(USER_PREFIX));
    if (first) {
      pinnedOnce.current = true;
      setPinTarget(first.id);
    }
  }, [messages]);

  // The loaded session, whenever it (or its number of messages) changes.
  const loaded = currentSession?.id === sessionId ? (currentSession.messages as ShownMessage[] | undefined) : undefined;
  useEffect(() => {
    clearTools();
    if (loaded) update((list) => resync(list, loaded));
    // Only a new session or a changed number of messages resyncs, not every new list object.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- as said above
  }, [currentSession?.id, loaded?.length, sessionId, update]);

  // A new error shows its toast once.
  useEffect(() => {
    if (error) controller.showErrorToast(error);
  }, [error, controller]);

  const endStream = useCallback(() => {
    setIsStreaming(false);
    chunkTarget.current = null;
    controller.clearPendingMessages(sessionId);
  }, [controller, sessionId]);

  // A turn streams one model call after another; each call's text and tool calls show in order as they
  // come, each in a placeholder of its own that becomes the call's answer when the call ends.
  useEffect(
    () =>
      subscribeStream({
        onStreamStart: (sid) => {
          if (sid !== sessionId) return;
          setIsStreaming(true);
          const target = chunkTarget.current;
          if (target && messagesRef.current.some((m) => m.id === target)) return;
          const round = appendPlaceholder(messagesRef.current, sessionId, Date.now());
          chunkTarget.current = round.placeholderId;
          update(() => round.messages);
        },
        onStreamChunk: (sid, text) => {
          if (sid !== sessionId) return;
          const target = chunkTarget.current;
          update((list) => applyChunk(list, target, text));
        },
        onToolCallStart: (sid, _name, id) => sid === sessionId && toolStarted(id),
        onToolCallComplete: (sid, _name, id) => sid === sessionId && toolFinished(id),
        onMessageAdded: (sid, row) => sid === sessionId && update((list) => insertToolRow(list, row, chunkTarget.current)),
        onStreamComplete: (sid, answer) => {
          if (sid !== sessionId) return;
          const target = chunkTarget.current;
          chunkTarget.current = null;
          update((list) => finishRound(list, target, answer));
          // An answer that asks for tools is followed by the tool round and the next model call.
          if (!answer || !asksForTools(answer)) endStream();
        },
        onStreamError: (streamError) => {
          if (!streamErrorApplies(streamError, sessionId)) return;
          endStream();
          if (!stopped.current) setError(streamError.message);
        },
        onMessageInserted: (payload) => {
          const { messages: next, outcome } = applyRealtimeRow(messagesRef.current, payload, sessionId);
          if (outcome === 'refused') logger.warn('[CHAT:REALTIME] refused a realtime row that is not a message');
          if (outcome === 'appended-unmatched')
            logger.warn('[CHAT:REALTIME] a stored user row had no optimistic row to replace', {
              id: shortId((payload as { id?: string }).id),
            });
          update(() => next);
        },
      }),
    [sessionId, update, endStream],
  );

  const submit = useCallback(
    async (blocks: ContentBlock[], sendFiles: File[]) => {
      if (blocks.length === 0) return;
      const turn = appendTurn(messagesRef.current, blocks, sessionId, Date.now());
      update(() => turn.messages);
      controller.setPendingMessages(sessionId, turn.messages);
      setPinTarget(turn.userId);
      chunkTarget.current = turn.placeholderId;
      stopped.current = false;
      setError(null);
      setIsStreaming(true);
      try {
        await sendMessage(sessionId, firstText(blocks), sendFiles, refsOfBlocks(blocks));
        // The command answers once the turn's rows are stored: the turn is over, whatever was streamed.
        endStream();
      } catch (reason) {
        endStream();
        if (!stopped.current) setError(failureText(reason, SEND_FAILED));
      }
    },
    [sessionId, controller, update, endStream],
  );

  // The new chat's first message, sent once: taking it empties the store, so a re-render finds nothing.
  const sentFirst = useRef(new Set<string>());
  useEffect(() => {
    if (sentFirst.current.has(sessionId)) return;
    const blocks = takePendingContent(sessionId);
    if (!blocks || blocks.length === 0) return;
    sentFirst.current.add(sessionId);
    const rebuilt = filesOfBlocks(blocks).map((f) => base64File(f.name, f.mediaType, f.base64));
    submit(blocks, rebuilt).catch((reason) => logger.error('[CHAT:PENDING-SEND] the first message could not be sent', { error: errorText(reason) }));
  }, [sessionId, submit]);

  const stopStreaming = useCallback(() => {
    stopped.current = true;
    const target = chunkTarget.current;
    update((list) => markStopped(list, target));
    void cancelStream(sessionId);
    sessionStopped(sessionId);
    setIsStreaming(false);
  }, [sessionId, update]);

  // Files are held per session.
  useEffect(() => setFiles([]), [sessionId]);

  // Files dropped on the window from the system join the composer's; the overlay shows while they are
  // dragged over it. Refusals show as the composer's notice would, through the error toast.
  useEffect(
    () =>
      listenFileDrop({
        onDragEnter: () => setDragging(true),
        onDragLeave: () => setDragging(false),
        onDrop: (paths) => {
          setDragging(false);
          void readOsDrop(paths).then((drop) => {
            const before = filesRef.current;
            const outcome = addFiles(
              before,
              drop.files.map((f) => f.file),
            );
            setFiles(outcome.files);
            for (const text of [...drop.notices, ...outcome.notices]) controller.showErrorToast(text);
            // The files the composer took, paired with their paths for the file references.
            const added = outcome.files.filter((f) => !before.includes(f));
            noteDropped(
              drop.files.map((f) => f.path),
              added,
            );
            // A drop larger than a message holds (a folder of forms) is refused by the composer whole;
            // its PDFs are still offered for the form import, which takes up to 50 at once.
            if (added.length === 0 && drop.files.length > MAX_FILES_PER_MESSAGE - before.length)
              noteHeld(drop.files.filter((f) => f.file.type === 'application/pdf').map((f) => f.path));
          });
        },
      }),
    [controller, noteDropped, noteHeld],
  );

  const openSentFile = useCallback(
    async (refId: string) => {
      const outcome = await readSentFile(refId, sessionId);
      if ('file' in outcome) {
        setPreview(null);
        setSentFile(outcome.file);
      } else controller.showErrorToast(t(outcome.refusal));
    },
    [sessionId, controller],
  );

  // The bytes of a sent file for its card's thumbnail; none when this computer no longer holds it.
  const loadSentFile = useCallback(
    async (refId: string) => {
      const outcome = await readSentFile(refId, sessionId);
      return 'file' in outcome ? base64Bytes(outcome.file.base64) : null;
    },
    [sessionId],
  );

  const lastListed = useRef(NOTHING_LISTED);
  const listed = useMemo(() => (lastListed.current = relisted(lastListed.current, messages)).listed, [messages]);
  // Above the composer: the card of an approval waiting in this chat, then the offer of the form import
  // and the upload's progress while one runs; when none runs, that place is left to the forms run
  // console. The stack is never taller than the chat: the card and the composer keep their size and
  // the offer and console between them scroll, so the card's heading stays in view. Its cards draw
  // blur-free shadows (`shadow-2xs`): the stack stands sticky over the list, so it is painted anew in
  // every frame the list scrolls or follows an answer, and where the web engine paints without a GPU a
  // blurred shadow there makes each such frame two or three frames long.
  const composer = (
    <div className="flex max-h-full min-h-0 flex-col" data-composer-stack="">
      <ApprovalCardSlot />
      <div className="min-h-0 shrink overflow-y-auto" data-composer-extras="">
        {fileActions.offerCard}
        {fileActions.progressCard ?? <FormsRunConsole sessionId={sessionId} messages={messages} />}
      </div>
      <ChatComposer
        onSubmit={(blocks, sent) => {
          fileActions.noteSent(sent);
          void submit(blocks as ContentBlock[], sent);
        }}
        onStop={stopStreaming}
        onSaveToKnowledge={() => setSaveOpen(true)}
        isStreaming={isStreaming}
        files={files}
        onFilesChange={setFiles}
        onOpenFile={(file) => {
          setSentFile(null);
          setPanelMessage(null);
          setPreview(filesRef.current.indexOf(file));
        }}
        onFileRemoved={(file) => {
          setPreview(null);
          fileActions.onFileRemoved(file);
        }}
        renderFileActions={fileActions.renderFileActions}
      />
    </div>
  );

  const panel =
    preview !== null && files[preview] ? (
      <PreviewPanel files={files} index={preview} onIndexChange={setPreview} onClose={() => setPreview(null)} />
    ) : sentFile ? (
      <div className="h-full" data-sent-file={sentFile.name}>
        <DocumentPanel
          source={{ kind: 'file', name: sentFile.name, mediaType: sentFile.media_type, data: sentFile.base64 }}
          expanded={panelExpanded}
          onToggleExpanded={() => setPanelExpanded(!panelExpanded)}
          onClose={() => {
            setSentFile(null);
            setPanelExpanded(false);
          }}
        />
      </div>
    ) : panelMessage !== null ? (
      <DocumentPanel
        source={{ kind: 'message', markdown: panelMessage }}
        expanded={panelExpanded}
        onToggleExpanded={() => setPanelExpanded(!panelExpanded)}
        onClose={() => {
          setPanelMessage(null);
          setPanelExpanded(false);
        }}
      />
    ) : null;

  const main =
    listed.length === 0 && !isStreaming ? (
      <div className="mx-auto flex h-full max-w-3xl flex-col justify-center gap-4 px-4" data-chat-empty="">
        <h1 className="text-2xl font-semibold">{t('chat.emptyStateTitle')}</h1>
        <p className="text-gray-500">{t('dashboard.newChatDescription')}</p>
        {composer}
      </div>
    ) : (
      <MessageList
        messages={listed}
        allMessages={messages}
        isStreaming={isStreaming}
        activeToolIds={activeToolIds}
        pinTarget={pinTarget}
        onPinned={() => setPinTarget(null)}
        composer={composer}
        runConsole={<ChatRunConsole sessionId={sessionId} />}
        onOpenSentFile={(refId) => void openSentFile(refId)}
        loadSentFile={loadSentFile}
        onOpenDocumentBlock={({ mediaType, data, name }) => {
          // A picture opens in the image window; a document in the side panel.
          if (mediaType.startsWith('image/')) {
            window.dispatchEvent(new CustomEvent('openImageModal', { detail: { src: `data:${mediaType};base64,${data}`, alt: name } }));
            return;
          }
          setPreview(null);
          setPanelMessage(null);
          setSentFile({ name, media_type: mediaType, base64: data });
        }}
        onOpenLongMessage={(message) => {
          setPreview(null);
          setPanelMessage(messageMarkdown(blocksOf(message.content)));
        }}
      />
    );

  return (
    <div className="relative h-full min-h-0" data-chat-view={sessionId} data-streaming={isStreaming ? '' : undefined}>
      <SidePanelLayout main={main} panel={panel} expanded={panelExpanded && panel !== null} overlayWhenNarrow />
      {dragging ? (
        <div className="pointer-events-none absolute inset-0 z-30 flex items-center justify-center bg-white/80 text-lg font-semibold" data-drop-overlay="">
          {t('fileDrop.title')}
        </div>
      ) : null}
      {fileActions.overlays}
      {saveOpen ? (
        <SaveToKnowledgeDialog
          sessionId={sessionId}
          messages={messages}
          organizationId={orgs.activeOrg?.id ?? null}
          onSaved={(note) => {
            update((list) => [...list, note]);
            const current = getCurrentSession();
            if (current?.id === sessionId) setCurrentSession({ ...current, messages: [...(current.messages ?? []), note] });
          }}
          onClose={() => setSaveOpen(false)}
        />
      ) : null}
    </div>
  );
}
