// The rich-text editor of notes and documents, as the views use it:
//
//   cleanHtml(html, 'note' | 'document')  every stored text passes it before an editor, a read-only
//                                         view or a preview shows it, and before it is saved; throws
//                                         HtmlTooLongError above 150,000 characters.
//   cleanLongHtml(html, kind)             the same for a text of any length, never throwing: what views
//                                         and editors show. isTooLongToSave(html): over the limit.
//   <RichTextEditor kind content onChange images leading trailing extensions onArrowUpAtTop onEditor />
//                                         the editor with its toolbar; editable={false} is the read-only
//                                         view (no toolbar, images only shown).
//   createEditorImages({ kind, containerId, userId })
//                                         one editor's images: bind({ ready, saved, onRefused }) to the
//                                         item's save, pending() while an upload runs, dropFiles and
//                                         addAtCursor for files from elsewhere.
//   countPendingImages (pendingImages) counts the kept files for the sign-out check.
//   editorExtensions(kind, onArrowUpAtTop) and EditorImage: the editor's schema, for reading a text
//                                         outside an editor; imagesStorage() the kept image files.
//
// The length limit and the kept files are light; the cleaner, the editor and its schema are heavy, and
// the bundle keeps each in the chunk of the views that use them.
export { cleanHtml, cleanLongHtml, textAsHtml, TEXT_COLORS, HIGHLIGHT_COLORS, type RichTextKind } from './cleanHtml';
export { isTooLongToSave, HtmlTooLongError, MAX_HTML_LENGTH } from './htmlLength';
export { RichTextEditor, type AudioRouting, type FileSource, type RichTextEditorProps } from './RichTextEditor';
export { createEditorImages, type EditorImages, type ImageBinding } from './editorImages';
export { isImageFile, IMAGE_ACCEPT, MAX_IMAGE_BYTES } from './imageChecks';
export { imagesStorage, refusalText } from './imageUploads';
export { countPendingImages } from './pendingImages';
export { editorExtensions } from './extensions';
export { EditorImage } from './imageNode';
export type { ToolbarControl } from './Toolbar';
