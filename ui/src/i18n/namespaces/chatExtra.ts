import type { Bilingual } from '../bilingual';

export const chatExtra: Bilingual = {
  en: {
    processingFiles: 'Processing files...',
    moreOptions: 'More options',
    removeFile: 'Remove file',
    dropFilesHere: 'Drop files here',
    dismiss: 'Dismiss',
    disclaimer: 'AI can make mistakes. Please double-check responses.',
    toolExecuting: 'Running {count} tool...',
    toolsExecuting: 'Running {count} tools...',
  },
  de: {
    processingFiles: 'Dateien werden verarbeitet...',
    moreOptions: 'Weitere Optionen',
    removeFile: 'Datei entfernen',
    dropFilesHere: 'Dateien hier ablegen',
    dismiss: 'Schließen',
    disclaimer: 'KI kann Fehler machen. Bitte Antworten überprüfen.',
    toolExecuting: '{count} Werkzeug wird ausgeführt...',
    toolsExecuting: '{count} Werkzeuge werden ausgeführt...',
  },
};
