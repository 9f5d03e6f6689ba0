import { useEffect, useState } from 'react';
import { useAppState } from '../app/appState';

// One image over a darkened, blurred backdrop; Escape, the backdrop or the close button close it.
export function ImageModal() {
  const { registerImageModal } = useAppState();
  const [image, setImage] = useState<{ src: string; alt: string } | null>(null);
  useEffect(() => {
    registerImageModal({ show: (src, alt) => setImage({ src, alt: alt ?? '' }), hide: () => setImage(null) });
  }, [registerImageModal]);
  useEffect(() => {
    if (!image) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setImage(null);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [image]);
  if (!image) return null;
  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/70 backdrop-blur-sm" onClick={() => setImage(null)}>
      <img src={image.src} alt={image.alt} className="max-h-[90vh] max-w-[90vw]" onClick={(e) => e.stopPropagation()} />
      <button type="button" aria-label="Close" className="absolute right-4 top-8 text-2xl text-white" onClick={() => setImage(null)}>
        ✕
      </button>
    </div>
  );
}
