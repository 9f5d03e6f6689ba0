// The application's error toast: what the controller shows, for views that live outside its provider.
import { toast } from 'sonner';

export const ERROR_TOAST_MS = 6000;

export function showErrorToast(text: string): void {
  toast.error(text, { duration: ERROR_TOAST_MS });
}
