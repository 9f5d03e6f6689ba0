// The knowledge views' building blocks: the store and its live rules, the feed switch, the card, the
// document menu and the dialogs. The knowledge hub builds on these.
export * from './documents';
export * from './liveRules';
export * from './store';
export * from './feed';
export * from './DesktopKnowledgeProvider';
export * from './actions';
export * from './sharing';
export * from './upload';
export * from './DocumentCard';
export * from './DocumentMenu';
export * from './CreateDialogs';
export * from './DocumentDialogs';
export * from './KnowledgePage';
export * from './orgSync';
