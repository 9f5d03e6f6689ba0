// The settings window, loaded on its first showing and drawn over the window, and the names of its
// sections.
import { lazyView } from '../widgets';

export type { SectionId } from './navigation';

export const SettingsWindow = lazyView(() => import('./SettingsWindow').then((m) => m.SettingsWindow), 'overlay');
