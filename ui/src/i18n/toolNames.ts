import { t } from './texts';

// A text of the table, or the fallback when the table has none for the key.
export function keyOr(key: string, fallback: string): string {
  const text = t(key);
  return text === key ? fallback : text;
}

// A tool as the person reads it: while it runs ("Running SQL query"), once its call ended ("SQL query
// run"), and by name (the approval card's title). A tool without texts of its own reads by its id with
// spaces for the underscores.
const spaced = (name: string) => name.replace(/_/g, ' ');

export function toolLabel(name: string): string {
  return keyOr(`chat.toolLabels.${name}`, spaced(name));
}

export function toolDoneLabel(name: string): string {
  return keyOr(`chat.toolDoneLabels.${name}`, spaced(name));
}

export function toolName(name: string): string {
  return keyOr(`chat.toolNames.${name}`, keyOr(`chat.toolDoneLabels.${name}`, spaced(name)));
}
