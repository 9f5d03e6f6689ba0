// The two translation tables, assembled from the namespaces in table order. Both hold the same keys
// with the same placeholders (the tests check it).
import type { Bilingual } from './bilingual';
import type { TextTree } from './texts';
import { common } from './namespaces/common';
import { navigation } from './namespaces/navigation';
import { auth } from './namespaces/auth';
import { oauthConsent } from './namespaces/oauthConsent';
import { chat } from './namespaces/chat';
import { search } from './namespaces/search';
import { chatExtra } from './namespaces/chatExtra';
import { dashboard } from './namespaces/dashboard';
import { knowledge } from './namespaces/knowledge';
import { organizations } from './namespaces/organizations';
import { status } from './namespaces/status';
import { errors } from './namespaces/errors';
import { landing } from './namespaces/landing';
import { download } from './namespaces/download';
import { language } from './namespaces/language';
import { footer } from './namespaces/footer';
import { app } from './namespaces/app';
import { welcome } from './namespaces/welcome';
import { nav } from './namespaces/nav';
import { about } from './namespaces/about';
import { org } from './namespaces/org';
import { dateGroups } from './namespaces/dateGroups';
import { time } from './namespaces/time';
import { pagination } from './namespaces/pagination';
import { settings } from './namespaces/settings';
import { connectors } from './namespaces/connectors';
import { connection } from './namespaces/connection';
import { toast } from './namespaces/toast';
import { update } from './namespaces/update';
import { vireon } from './namespaces/vireon';
import { devMode } from './namespaces/devMode';
import { tooltips } from './namespaces/tooltips';
import { placeholders } from './namespaces/placeholders';
import { labels } from './namespaces/labels';
import { visibility } from './namespaces/visibility';
import { prompts } from './namespaces/prompts';
import { modals } from './namespaces/modals';
import { table } from './namespaces/table';
import { pages } from './namespaces/pages';
import { tool } from './namespaces/tool';
import { buttons } from './namespaces/buttons';
import { states } from './namespaces/states';
import { acceptInvite } from './namespaces/acceptInvite';
import { chats } from './namespaces/chats';
import { knowledgeHub } from './namespaces/knowledgeHub';
import { componentBadge } from './namespaces/componentBadge';
import { email } from './namespaces/email';
import { skills } from './namespaces/skills';
import { agents } from './namespaces/agents';
import { projects } from './namespaces/projects';
import { localActions } from './namespaces/localActions';
import { notes } from './namespaces/notes';
import { environment } from './namespaces/environment';
import { knowledgeEditor } from './namespaces/knowledgeEditor';
import { documentPage } from './namespaces/documentPage';
import { documentDock } from './namespaces/documentDock';
import { dictation } from './namespaces/dictation';
import { editorImages } from './namespaces/editorImages';
import { fileDrop } from './namespaces/fileDrop';

const namespaces: ReadonlyArray<readonly [string, Bilingual]> = [
  ['common', common],
  ['navigation', navigation],
  ['auth', auth],
  ['oauthConsent', oauthConsent],
  ['chat', chat],
  ['search', search],
  ['chatExtra', chatExtra],
  ['dashboard', dashboard],
  ['knowledge', knowledge],
  ['organizations', organizations],
  ['status', status],
  ['errors', errors],
  ['landing', landing],
  ['download', download],
  ['language', language],
  ['footer', footer],
  ['app', app],
  ['welcome', welcome],
  ['nav', nav],
  ['about', about],
  ['org', org],
  ['dateGroups', dateGroups],
  ['time', time],
  ['pagination', pagination],
  ['settings', settings],
  ['connectors', connectors],
  ['connection', connection],
  ['toast', toast],
  ['update', update],
  ['vireon', vireon],
  ['devMode', devMode],
  ['tooltips', tooltips],
  ['placeholders', placeholders],
  ['labels', labels],
  ['visibility', visibility],
  ['prompts', prompts],
  ['modals', modals],
  ['table', table],
  ['pages', pages],
  ['tool', tool],
  ['buttons', buttons],
  ['states', states],
  ['acceptInvite', acceptInvite],
  ['chats', chats],
  ['knowledgeHub', knowledgeHub],
  ['componentBadge', componentBadge],
  ['email', email],
  ['skills', skills],
  ['agents', agents],
  ['projects', projects],
  ['localActions', localActions],
  ['notes', notes],
  ['environment', environment],
  ['knowledgeEditor', knowledgeEditor],
  ['documentPage', documentPage],
  ['documentDock', documentDock],
  ['dictation', dictation],
  ['editorImages', editorImages],
  ['fileDrop', fileDrop],
];

function assemble(locale: 'en' | 'de'): TextTree {
  return Object.fromEntries(namespaces.map(([name, texts]) => [name, texts[locale]]));
}

export const en: TextTree = assemble('en');
export const de: TextTree = assemble('de');
