// Shared pieces of a page, as the folders above use them:
//
//   <Dialog> / <Modal>                 a modal dialog that keeps the focus and closes on Escape
//   useMenuButton / useMenuPopup       a popup menu and its opener; <AnchoredMenu> placed at an anchor
//   useLayer / anyLayerOpen            the window's layers: Escape and outside clicks act on the topmost
//   useBlockWindowEscape / EscapeBlockContext
//   <ShownBoundary>                    the error boundary of a shown view; <ReadFailure> its read failure
//   lazyView(load, fallback)           a view whose code loads at its first showing
//   <Markdown> / markdownToHtml        Markdown with code highlighting and safe links, and as HTML
export { AnchoredMenu, type MenuPlace } from './AnchoredMenu';
export { Dialog } from './Dialog';
export { Modal } from './Modal';
export { useMenuButton, useMenuPopup, type MenuButton, type MenuProps } from './menu';
export { anyLayerOpen, useLayer } from './layers';
export { EscapeBlockContext, useBlockWindowEscape, type EscapeBlocker } from './escape';
export { ShownBoundary, type ShownBoundaryProps } from './ShownBoundary';
export { ReadFailure } from './ReadFailure';
export { lazyView, ViewLoading, type LazyFallback, type LazyViewComponent } from './lazyView';
export { Markdown, CodeBlock, markerPlaceholder, type CodeTexts, type MarkdownProps } from './Markdown';
export { markdownToHtml } from './markdownToHtml';
