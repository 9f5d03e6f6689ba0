// Texts the interface shows word for word as they were given to it, kept as they stand although they
// do not follow the rules of our own texts (a bracketed plural, the formal German address). The
// language checks of the tables (i18n/textRules.test.ts) skip exactly these; a text of our own never
// belongs here.
export const WORD_FOR_WORD: ReadonlySet<string> = new Set([
  '{name}: {count} subfolder(s) not included — only the files directly in the folder are added.',
  'Send {count} file(s)',
  '{count} file(s) ({size} MB) at once — at most {maxCount} files and {maxSize} MB per action. Please select fewer.',
  '{written} form(s) written, {notWritten} not ({refused} refused, {failed} failed, {notAttempted} not attempted). {reload}',
  'Importing {files} form(s) into {database} on {host}',
  'Updating {files} form(s) in {database} on {host}',
  '{files} form(s) into {database} on {host}',
  '{count} file(s) still need a decision.',
  'Import {count} form(s)',
  '{forms} form(s) with {fields} field(s) — nothing to decide.',
  '[{index}/{total}] {file} — planned as {kuerzel}: {fields} field(s), {kommandos} Kommando(s), {undecided} undecided',
  '[{index}/{total}] {file} — imported as {kuerzel}: {fields} field(s), {kommandos} Kommando(s)',
  '[{index}/{total}] {file} — updated {kuerzel}: {fields} field(s), {keptEdited} kept as you edited them',
  'Import these {count} file(s) into vireon as Customformulare?',
  'Die Suche kann derzeit nicht abgeschlossen werden. Bitte versuchen Sie es in einem Moment erneut.',
  'Bitte melden Sie sich an. Ihre Sitzung ist möglicherweise abgelaufen.',
  'Dieser Link ist abgelaufen. Bitte fordern Sie einen neuen an.',
  'Dieser Link ist ungültig. Möglicherweise wurde er bereits verwendet. Bitte fordern Sie einen neuen an.',
  'Bitte melden Sie sich an, um Ihre Sitzungen zu sehen.',
  'Der Assistent schlägt vor, in Ihre Praxisdatenbank zu schreiben.',
  'Keine Sitzung geladen. Bitte wählen Sie einen Chat aus der Seitenleiste.',
  'Bitte fügen Sie die Callback-URL ein',
  'Von Ihnen gestoppt',
]);
