// The practice target, the file actions of a chat and the form upload.
export { ActivePracticeProvider, useActivePractice, type ActivePracticeState } from './activePractice';
export { ImportTargetProvider, useImportTarget } from './importTarget';
export { useFileActions, type FileActions } from './useFileActions';
export { FormsRunConsole, ImportResultCard } from './ImportConsole';
