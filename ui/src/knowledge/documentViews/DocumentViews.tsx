// The document at its page (`/documents/<id>`, `/documents/new`) and in the dock (`doc=<id>` beside
// the knowledge hub or a chat).
import { useState } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router-dom';
import { useOrg } from '../../state';
import { t } from '../../i18n';
import { DOCUMENTS_LANE, readItemId, returnAddresses } from '../../hubItems';
import { useLeavingNavigate } from '../../hubItems';
import { useHubNeighbours } from '../../hubItems';
import { copyDocumentLink, DocumentActions } from './DocumentActions';
import { ShownBoundary } from '../../widgets';
import { DocumentView } from './DocumentView';
import { useDocumentMoves } from './useDocumentMoves';

export function DocumentPageRoute() {
  const { id = '' } = useParams();
  const isNew = id === 'new';
  const documentId = isNew ? null : (readItemId(id) ?? id);
  // A new document's id is drawn once; the address changes to it when the document is created, and
  // the same editor stays.
  const [newId] = useState(() => crypto.randomUUID());
  const [createdId, setCreatedId] = useState<string | null>(null);
  const key = isNew || documentId === createdId ? newId : (documentId ?? newId);
  return (
    <section data-view="document" className="flex h-full min-h-0 w-full flex-col">
      <DocumentPageBody key={key} documentId={createdId && documentId === createdId ? null : documentId} newId={newId} onCreated={setCreatedId} />
    </section>
  );
}

function DocumentPageBody({ documentId, newId, onCreated }: { documentId: string | null; newId: string; onCreated: (id: string) => void }) {
  const navigate = useNavigate();
  const leave = useLeavingNavigate();
  const moves = useDocumentMoves();
  const { state: orgs } = useOrg();
  const [returnAddress] = useState(() => (documentId ? returnAddresses.claim(documentId) : null));
  const [created, setCreated] = useState<string | null>(null);
  const current = documentId ?? created;
  return (
    <div className="mx-auto flex min-h-0 w-full max-w-4xl flex-1 flex-col">
      <ShownBoundary area="document" resetKey={current} onBack={() => navigate(DOCUMENTS_LANE)}>
        <DocumentView
          documentId={documentId}
          newId={newId}
          organizationId={orgs.activeOrg?.id ?? null}
          organizationName={orgs.activeOrg?.name ?? null}
          density="page"
          onBack={() => leave(DOCUMENTS_LANE)}
          onOpen={(id) => (current ? void moves.openOther(current, id, false) : navigate(`/documents/${id}`))}
          onCreated={(id) => {
            setCreated(id);
            onCreated(id);
            navigate(`/documents/${id}`, { replace: true });
          }}
          actions={(doc) => (
            <DocumentActions
              doc={doc}
              docked={false}
              onViewInChat={(session) => leave(`/chat/${session}`)}
              onCopyLink={() => doc && void copyDocumentLink(doc.id, null)}
              onDeleted={() => navigate(DOCUMENTS_LANE)}
              onMinimise={current ? () => void moves.minimise(current, returnAddress) : undefined}
            />
          )}
        />
      </ShownBoundary>
    </div>
  );
}

export function DocumentDock({ documentId }: { documentId: string }) {
  const navigate = useNavigate();
  const location = useLocation();
  const moves = useDocumentMoves();
  const { state: orgs } = useOrg();
  const [newId] = useState(() => crypto.randomUUID());
  // Beside the knowledge hub the dock steps through the documents of the hub's list (when this one is
  // among them).
  const besideHub = location.pathname === '/knowledge';
  const { previousId, nextId } = useHubNeighbours(documentId, besideHub);
  return (
    <aside data-document-dock={documentId} className="flex h-full min-h-0 flex-col border-l">
      <ShownBoundary area="document-dock" resetKey={documentId} onBack={() => void moves.closeDock(documentId)} backLabel={t('common.close')}>
        <DocumentView
          key={documentId}
          documentId={documentId}
          newId={newId}
          organizationId={orgs.activeOrg?.id ?? null}
          organizationName={orgs.activeOrg?.name ?? null}
          density="dock"
          onBack={() => void moves.closeDock(documentId)}
          onMissing={() => void moves.closeDock(documentId)}
          onOpen={(id) => void moves.openOther(documentId, id, true)}
          actions={(doc) => (
            <DocumentActions
              doc={doc}
              docked
              previousId={previousId}
              nextId={nextId}
              onStep={previousId || nextId ? (id) => void moves.openOther(documentId, id, true) : undefined}
              onViewInChat={(session) => navigate(`/chat/${session}`)}
              onCopyLink={() => doc && void copyDocumentLink(doc.id, { pathname: location.pathname, search: location.search })}
              onDeleted={() => void moves.closeDock(documentId)}
              onExpand={() => void moves.expand(documentId)}
              onClose={() => void moves.closeDock(documentId)}
            />
          )}
        />
      </ShownBoundary>
    </aside>
  );
}
