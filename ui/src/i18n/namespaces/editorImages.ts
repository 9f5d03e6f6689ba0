import type { Bilingual } from '../bilingual';

export const editorImages: Bilingual = {
  en: {
    uploading: 'Uploading image …',
    converting: 'Processing image …',
    failed: 'Image not added',
    loading: 'Loading image …',
    gone: 'This image is no longer available.',
    resize: 'Resize image',
    remove: 'Remove',
    files: {
      addFile: 'Add file',
    },
    refusal: {
      tooLarge: '“{name}” is too large – at most 50 MB per image.',
      unsupportedType: '{name}: this file type is not supported here. Images are (JPEG, PNG, HEIC, WebP or GIF).',
      notAnImage: '“{name}” cannot be added as an image (JPEG, PNG, HEIC, WebP or GIF).',
      tooManyPixels: '“{name}” has too many pixels to be added.',
      containerFull: 'There is room for at most 50 images here.',
      quotaExceeded: 'Your storage for images is full (2 GB).',
      rateLimited: 'Too many images today – try again tomorrow.',
      noRight: 'You cannot add images here.',
      unavailable: 'Images are not available here yet.',
      failed: '“{name}” could not be added – please try again.',
    },
    signOut: {
      title: 'An image is still being added',
      one: "1 image hasn't reached the server yet. If you sign out now, it won't be added.",
      many: "{count} images haven't reached the server yet. If you sign out now, they won't be added.",
      unknown: "We couldn't check whether all images reached the server. If you sign out now, an image may be lost.",
    },
  },
  de: {
    uploading: 'Bild wird hochgeladen …',
    converting: 'Bild wird verarbeitet …',
    failed: 'Bild nicht hinzugefügt',
    loading: 'Bild wird geladen …',
    gone: 'Dieses Bild ist nicht mehr verfügbar.',
    resize: 'Bildgröße ändern',
    remove: 'Entfernen',
    files: {
      addFile: 'Datei hinzufügen',
    },
    refusal: {
      tooLarge: '„{name}“ ist zu gross – höchstens 50 MB pro Bild.',
      unsupportedType: '{name}: Dieser Dateityp wird hier nicht unterstützt. Bilder sind (JPEG, PNG, HEIC, WebP oder GIF).',
      notAnImage: '„{name}“ kann nicht als Bild hinzugefügt werden (JPEG, PNG, HEIC, WebP oder GIF).',
      tooManyPixels: '„{name}“ hat zu viele Pixel, um hinzugefügt zu werden.',
      containerFull: 'Hier ist Platz für höchstens 50 Bilder.',
      quotaExceeded: 'Dein Speicher für Bilder ist voll (2 GB).',
      rateLimited: 'Zu viele Bilder heute – versuche es morgen erneut.',
      noRight: 'Du kannst hier keine Bilder hinzufügen.',
      unavailable: 'Bilder sind hier noch nicht verfügbar.',
      failed: '„{name}“ konnte nicht hinzugefügt werden – bitte versuche es erneut.',
    },
    signOut: {
      title: 'Ein Bild wird noch hinzugefügt',
      one: '1 Bild hat den Server noch nicht erreicht. Wenn du dich jetzt abmeldest, wird es nicht hinzugefügt.',
      many: '{count} Bilder haben den Server noch nicht erreicht. Wenn du dich jetzt abmeldest, werden sie nicht hinzugefügt.',
      unknown: 'Wir konnten nicht prüfen, ob alle Bilder den Server erreicht haben. Wenn du dich jetzt abmeldest, kann ein Bild verloren gehen.',
    },
  },
};
