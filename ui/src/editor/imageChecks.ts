// Which files an editor takes as images, the type an image is announced with, and the size limit.

export const IMAGE_TYPES = ['image/jpeg', 'image/png', 'image/webp', 'image/gif', 'image/heic', 'image/heif'] as const;
export const IMAGE_EXTENSIONS = ['.jpg', '.jpeg', '.png', '.webp', '.gif', '.heic', '.heif'] as const;

// What the attach button's file picker offers.
export const IMAGE_ACCEPT = [...IMAGE_TYPES, ...IMAGE_EXTENSIONS].join(',');

// 50 MiB: larger images are refused before any request.
export const MAX_IMAGE_BYTES = 52_428_800;

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot).toLowerCase();
}

export function hasImageExtension(name: string): boolean {
  return (IMAGE_EXTENSIONS as readonly string[]).includes(extensionOf(name));
}

// An image by its type, or, when it has none, by the extension of its name.
export function isImageFile(file: { name: string; type: string }): boolean {
  if (file.type) return (IMAGE_TYPES as readonly string[]).includes(file.type.toLowerCase());
  return hasImageExtension(file.name);
}

const TYPE_BY_EXTENSION: Readonly<Record<string, string>> = {
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.gif': 'image/gif',
  '.heic': 'image/heic',
  '.heif': 'image/heic',
};

// The type an upload announces: the file's own, else one read from its extension.
export function imageMimeType(file: { name: string; type: string }): string {
  if (file.type) return file.type;
  return TYPE_BY_EXTENSION[extensionOf(file.name)] ?? 'application/octet-stream';
}

export function isTooLarge(size: number): boolean {
  return size > MAX_IMAGE_BYTES;
}
