import type { Bilingual } from '../bilingual';

export const skills: Bilingual = {
  en: {
    subtitle: "Skills the assistant can use in your chats.",
    loadError: "The skills could not be loaded.",
    empty: "No skills available yet.",
  },
  de: {
    subtitle: "Fähigkeiten, die der Assistent in deinen Chats nutzen kann.",
    loadError: "Die Fähigkeiten konnten nicht geladen werden.",
    empty: "Noch keine Fähigkeiten verfügbar.",
  },
};
