// The application's error toast: what the controller shows, for views that live outside its provider.
import { toast } from 'sonner';

export const ERROR_TOAST_MS = 6000;

// `at` 'bottom' keeps the toast off the top of the page, where it would cover what it is about (the
// title of the note that stays open).
export function showErrorToast(text: string, at: 'top' | 'bottom' = 'top'): void {
  toast.error(text, { duration: ERROR_TOAST_MS, ...(at === 'bottom' ? { position: 'bottom-right' as const } : {}) });
}
