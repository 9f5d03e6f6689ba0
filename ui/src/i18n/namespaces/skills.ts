import type { Bilingual } from '../bilingual';

export const skills: Bilingual = {
  en: {
    subtitle: 'Skills the assistant can use in your chats.',
    loadError: 'The skills could not be loaded.',
    empty: 'No skills available yet.',
    titles: {
      import_error_handling: 'Import error handling',
      schema_investigation: 'Schema investigation',
      todo_linking_workflow: 'ToDo linking workflow',
      autonomous_reasoning: 'Autonomous reasoning',
    },
    descriptions: {
      import_error_handling: 'What to do when imports fail',
      schema_investigation: 'How to explore unknown schema',
      todo_linking_workflow: 'Step-by-step ToDo linking',
      autonomous_reasoning: 'When to search vs query vs record',
    },
  },
  de: {
    subtitle: 'Fähigkeiten, die der Assistent in deinen Chats nutzen kann.',
    loadError: 'Die Fähigkeiten konnten nicht geladen werden.',
    empty: 'Noch keine Fähigkeiten verfügbar.',
    titles: {
      import_error_handling: 'Umgang mit Importfehlern',
      schema_investigation: 'Unbekanntes Schema erkunden',
      todo_linking_workflow: 'ToDo-Verknüpfung',
      autonomous_reasoning: 'Selbstständiges Vorgehen',
    },
    descriptions: {
      import_error_handling: 'Was zu tun ist, wenn Importe fehlschlagen',
      schema_investigation: 'Wie ein unbekanntes Schema erkundet wird',
      todo_linking_workflow: 'ToDo-Verknüpfung Schritt für Schritt',
      autonomous_reasoning: 'Wann suchen, wann abfragen, wann festhalten',
    },
  },
};
