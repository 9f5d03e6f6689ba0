// Every test file starts with both whole tables in the texts module, as a page holds them once both
// languages have been shown; the loading of tables is tested on fresh instances of the module.
import { de, en } from '../i18n/tables';
import { provideTables } from '../i18n/texts';

provideTables({ en, de });
