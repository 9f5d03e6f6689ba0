import { useEffect, useState } from 'react';
import { X } from 'lucide-react';
import { useAppState } from '../../state';
import { t } from '../../i18n';
import { Dialog } from '../../widgets';

// One image over a darkened, blurred backdrop; Escape, the backdrop or the close button close it.
export function ImageModal() {
  const { registerImageModal } = useAppState();
  const [image, setImage] = useState<{ src: string; alt: string } | null>(null);
  useEffect(() => {
    registerImageModal({ show: (src, alt) => setImage({ src, alt: alt ?? '' }), hide: () => setImage(null) });
  }, [registerImageModal]);
  // A picture in a chat asks for the window through a window event (it lives outside the providers).
  useEffect(() => {
    const onOpen = (e: Event) => {
      const detail = (e as CustomEvent<{ src?: unknown; alt?: unknown }>).detail;
      if (typeof detail?.src === 'string') setImage({ src: detail.src, alt: typeof detail.alt === 'string' ? detail.alt : '' });
    };
    window.addEventListener('openImageModal', onOpen);
    return () => window.removeEventListener('openImageModal', onOpen);
  }, []);
  if (!image) return null;
  return (
    <Dialog
      onClose={() => setImage(null)}
      aria-label={t('common.imageViewer')}
      data-image-window=""
      className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/70 backdrop-blur-sm"
      onClick={() => setImage(null)}
    >
      <img src={image.src} alt={image.alt} className="max-h-[90vh] max-w-[90vw]" onClick={(e) => e.stopPropagation()} />
      <button
        type="button"
        data-action="close-image"
        aria-label={t('common.close')}
        className="absolute right-4 top-10 rounded-full p-1 text-white hover:bg-white/20"
        onClick={() => setImage(null)}
      >
        <X aria-hidden="true" className="h-6 w-6" />
      </button>
    </Dialog>
  );
}
