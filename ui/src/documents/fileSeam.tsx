// Where an original PDF or Word file is shown. The file viewer and the document download are built
// beside these views; until they are wired in here, the original is offered as a link.
import { t } from '../i18n/texts';

export function DocumentFile({ fileUrl, title }: { fileUrl: string | null; title: string }) {
  return (
    <div data-document-file="" className="flex flex-1 flex-col items-center justify-center gap-2 p-8 text-sm">
      <p className="font-medium">{title || t('knowledgeEditor.titlePlaceholder')}</p>
      {fileUrl ? (
        <a href={fileUrl} target="_blank" rel="noreferrer" className="underline">
          {t('knowledge.document.viewSource')}
        </a>
      ) : null}
    </div>
  );
}
