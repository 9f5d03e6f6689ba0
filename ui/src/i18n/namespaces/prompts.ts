import type { Bilingual } from '../bilingual';

export const prompts: Bilingual = {
  en: {
    importTerminarten: "Import the Terminarten into vireon.",
    importRessourcen: "Import the Ressourcen into vireon.",
    importTodoLinks: "Import the ToDo links into vireon.",
    reloadCache: "Tell the vireon clients to reload their cache.",
  },
  de: {
    importTerminarten: "Importiere die Terminarten in vireon.",
    importRessourcen: "Importiere die Ressourcen in vireon.",
    importTodoLinks: "Importiere die ToDo-Verknüpfungen in vireon.",
    reloadCache: "Weise die vireon-Clients an, ihren Cache neu zu laden.",
  },
};
