// The dictation views' door to the native side: one function per command they call.
import { invoke } from '../core';
import type { DictationSettings, DictationStatus, HistoryPage, Microphone, VocabularyEntry, VocabularyLanguage, VocabularyList } from './model';

export const MIC_LEVEL_EVENT = 'dictation://mic-level';
export const MIC_TEST_ENDED_EVENT = 'dictation://mic-test-ended';

export const getSettings = () => invoke<DictationSettings>('dictation_get_settings');

// The whole record goes back; the native side answers it as written.
export const setSettings = (s: DictationSettings) =>
  invoke<DictationSettings>('dictation_set_settings', {
    enabled: s.enabled,
    mode: s.mode,
    generalLanguage: s.generalLanguage ?? null,
    medicalLanguage: s.medicalLanguage,
    microphone: s.microphone ?? null,
    holdKey: s.holdKey,
  });

export const getStatus = () => invoke<DictationStatus>('dictation_status');
export const listMicrophones = () => invoke<Microphone[]>('dictation_list_microphones');
export const getService = () => invoke<string>('dictation_service');
export const requestPermission = (permission: 'microphone' | 'accessibility') => invoke<null>('dictation_request_permission', { permission });

export interface TestedDevice {
  source: 'default' | 'named' | 'defaultBecauseMissing' | string;
  name?: string;
}

export const startMicTest = (device: string | null, token: string) => invoke<TestedDevice>('dictation_mic_test_start', { device, token });
export const stopMicTest = (token: string) => invoke<null>('dictation_mic_test_stop', { token });

export const listHistory = (cursor: unknown, query: string | null, outcome: 'typed' | 'not_typed' | null) =>
  invoke<HistoryPage>('dictation_history_list', { cursor, query, outcome });
export const removeHistoryItem = (id: string) => invoke<unknown>('dictation_history_remove', { id });
export const removeAllHistory = () => invoke<unknown>('dictation_history_remove_all');

export const listVocabulary = (language: VocabularyLanguage) => invoke<VocabularyList>('dictation_vocabulary_list', { language });
export const addVocabulary = (entry: { language: VocabularyLanguage; content: string; soundsLike: string[] }) =>
  invoke<VocabularyEntry>('dictation_vocabulary_add', { entry });
export const updateVocabulary = (id: string, change: { content: string; soundsLike: string[] }) =>
  invoke<VocabularyEntry>('dictation_vocabulary_update', { id, change });
export const removeVocabulary = (id: string) => invoke<null>('dictation_vocabulary_remove', { id });

// Copies through the desktop's clipboard operation.
export const writeClipboard = (text: string) => invoke<null>('plugin:clipboard-manager|write_text', { label: null, text });
