import type { Bilingual } from '../bilingual';

export const prompts: Bilingual = {
  en: {
    importTerminarten: 'Import the Terminarten into Vireon.',
    importRessourcen: 'Import the Ressourcen into Vireon.',
    importTodoLinks: 'Import the ToDo links into Vireon.',
    reloadCache: 'Tell the Vireon clients to reload their cache.',
  },
  de: {
    importTerminarten: 'Importiere die Terminarten in Vireon.',
    importRessourcen: 'Importiere die Ressourcen in Vireon.',
    importTodoLinks: 'Importiere die ToDo-Verknüpfungen in Vireon.',
    reloadCache: 'Weise die Vireon-Clients an, ihren Cache neu zu laden.',
  },
};
