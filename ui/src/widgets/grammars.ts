// The syntax highlighter itself: lowlight over highlight.js with only the languages answers use. Its
// own chunk, loaded with the first coloured code block (see highlight.ts): the grammars are built
// when the module starts and make up a large share of the page's script.
import { createLowlight } from 'lowlight';
import bash from 'highlight.js/lib/languages/bash';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import python from 'highlight.js/lib/languages/python';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';

const lowlight = createLowlight({ bash, python, json, sql, javascript, typescript, yaml, xml });

export function highlightTree(language: string, code: string): unknown {
  return lowlight.highlight(language, code);
}
