// Dictation as the other folders use it: whether it is offered here, its settings section, the
// default hold key, and its history and dictionary pages (loaded on their first showing).
import { lazyView } from '../widgets';

export { useDictationAvailable } from './availability';
export { DictationSettingsSection } from './DictationSettingsSection';
export { DEFAULT_HOLD_KEY } from './model';

export const DictationHistoryView = lazyView(() => import('./DictationPages').then((m) => m.DictationHistoryRoute));
export const DictationDictionaryView = lazyView(() => import('./DictationPages').then((m) => m.DictationDictionaryRoute));
