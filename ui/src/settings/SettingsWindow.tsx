import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { DictationSettingsSection as DictationSettings } from '../dictation';
import { useDictationAvailable } from '../dictation';
import { getLocale, onLocaleChange, t } from '../i18n';
import { AccountSection } from './AccountSection';
import { ConnectorsSection } from './ConnectorsSection';
import { EscapeBlockContext } from '../widgets';
import { Dialog } from '../widgets';
import { GeneralSection } from './GeneralSection';
import { FIRST_SECTION, isSectionId, sectionLabelKey, visibleNavigation, type SectionId } from './navigation';
import { SkillsSection } from './SkillsSection';
import { UsageSection } from './UsageSection';

export interface SettingsWindowProps {
  // The section named by the opener; null opens the one last shown.
  section: string | null;
  lastSection: SectionId | null;
  onSection: (section: SectionId) => void;
  onClose: () => void;
  onSignOut: () => void;
  // The sign-out check is running or asking: the window leaves its keys and button alone meanwhile.
  signingOut: boolean;
}

// Every text of the window follows a change of the interface language at once.
function useLocaleRender(): void {
  const [, setLocale] = useState(getLocale());
  useEffect(() => onLocaleChange(setLocale), []);
}

// The settings window: a modal over the main window with the navigation on the left and the chosen
// section on the right. Each opening mounts it afresh (search empty, no connector chosen).
export function SettingsWindow(props: SettingsWindowProps) {
  const { onSection, onClose } = props;
  const [section, setSection] = useState<SectionId>(() => (isSectionId(props.section) ? props.section : (props.lastSection ?? FIRST_SECTION)));
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [resetOpen, setResetOpen] = useState(false);
  const [editorClose, setEditorClose] = useState<(() => void) | null>(null);
  const dictation = useDictationAvailable();
  useLocaleRender();
  const blocks = useRef(0);

  useEffect(() => onSection(section), [section, onSection]);

  const registerBlock = useCallback(() => {
    blocks.current++;
    return () => {
      blocks.current--;
    };
  }, []);

  const onEditorPage = useCallback((close: (() => void) | null) => setEditorClose(() => close), []);

  const choose = (id: SectionId) => {
    setSection(id);
    setSelected(null);
  };

  const back = () => {
    if (editorClose) editorClose();
    else setSelected(null);
  };

  const state = useRef({ resetOpen, selected, signingOut: props.signingOut });
  state.current = { resetOpen, selected, signingOut: props.signingOut };
  // Escape reaches the window only when no dialog or menu is open inside it (they are layers above).
  const escape = () => {
    const s = state.current;
    if (blocks.current > 0 || s.resetOpen || s.signingOut) return;
    if (s.selected !== null) setSelected(null);
    else onClose();
  };

  const groups = useMemo(() => visibleNavigation(search, dictation, (key) => t(key)), [search, dictation]);
  const title = editorClose ? t('vireon.connections.title') : t(sectionLabelKey(section));
  const showBack = section === 'connectors' && (selected !== null || editorClose !== null);

  return (
    <EscapeBlockContext.Provider value={registerBlock}>
      <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/30" data-settings-backdrop="">
        <Dialog
          onClose={escape}
          aria-label={title}
          data-settings-window={section}
          className="flex h-[min(46rem,92vh)] w-[min(66rem,94vw)] overflow-hidden rounded-2xl bg-white shadow-2xl"
        >
          <nav className="flex w-72 shrink-0 flex-col gap-3 border-r bg-stone-50 p-3" aria-label={t('settings.title')}>
            <input
              type="search"
              data-settings-search=""
              className="rounded-md border bg-white px-2 py-1.5 text-sm"
              placeholder={t('settings.searchPlaceholder')}
              aria-label={t('settings.searchPlaceholder')}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            {groups.map((group) => (
              <div key={group.labelKey} data-settings-group={group.labelKey}>
                <p className="px-2 pb-1 text-xs font-semibold uppercase tracking-wide text-gray-500">{t(group.labelKey)}</p>
                {group.entries.map((entry) => (
                  <button
                    key={entry.id}
                    type="button"
                    data-settings-nav={entry.id}
                    aria-current={entry.id === section ? 'page' : undefined}
                    className={`block w-full rounded-md px-2 py-1.5 text-left text-sm ${entry.id === section ? 'bg-stone-200 font-medium' : 'hover:bg-stone-100'}`}
                    onClick={() => choose(entry.id)}
                  >
                    {t(entry.labelKey)}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col">
            <header className="flex items-center gap-2 border-b px-5 py-3">
              {showBack && (
                <button
                  type="button"
                  data-settings-back=""
                  className="rounded-md px-2 py-1 text-sm hover:bg-gray-100"
                  aria-label={t('common.back')}
                  onClick={back}
                >
                  ← {t('common.back')}
                </button>
              )}
              <h2 className="flex-1 truncate text-lg font-semibold" data-settings-title="">
                {title}
              </h2>
              <button type="button" data-settings-close="" className="rounded-md px-2 py-1 text-sm hover:bg-gray-100" onClick={onClose}>
                {t('common.close')}
              </button>
            </header>
            <div className="relative min-h-0 flex-1 overflow-auto p-5" data-settings-body="">
              {section === 'general' && <GeneralSection />}
              {section === 'account' && <AccountSection onSignOut={props.onSignOut} signingOut={props.signingOut} />}
              {section === 'usage' && <UsageSection />}
              {section === 'skills' && <SkillsSection />}
              {section === 'dictation' && <DictationSettings />}
              {section === 'connectors' && (
                <ConnectorsSection
                  selectedId={selected}
                  onSelect={setSelected}
                  resetOpen={resetOpen}
                  onResetOpen={setResetOpen}
                  onEditorPage={onEditorPage}
                  editorPageOpen={editorClose !== null}
                />
              )}
            </div>
          </div>
        </Dialog>
      </div>
    </EscapeBlockContext.Provider>
  );
}
