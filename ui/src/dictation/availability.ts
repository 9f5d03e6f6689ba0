import { useEffect, useState } from 'react';
import { invoke } from '../core';

// Dictation shows in the navigation only when the native side says it is available.
export function useDictationAvailable(): boolean {
  const [available, setAvailable] = useState(false);
  useEffect(() => {
    let live = true;
    invoke<{ available?: boolean }>('dictation_status').then(
      (status) => live && setAvailable(status?.available === true),
      () => live && setAvailable(false),
    );
    return () => {
      live = false;
    };
  }, []);
  return available;
}
