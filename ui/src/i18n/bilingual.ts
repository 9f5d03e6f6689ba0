// One namespace of the interface texts in both languages, side by side, so that a key and its
// placeholders are written once for English and German together.
import type { TextTree } from './texts';

export interface Bilingual {
  en: TextTree;
  de: TextTree;
}
