// The autosave benchmark's page: runs the real engine on the page's own clock against a scripted
// transport that answers after a fixed latency. Served by Vite's development server; never shipped.
import { Autosaver, type AutosavePort } from '../src/knowledge/autosave/autosaver';

interface Note extends Record<string, unknown> {
  title: string;
  contentHtml: string;
}

export interface BenchOptions {
  noteLength: number;
  bursts: number;
  keystrokesPerBurst: number;
  keystrokeGapMs: number;
  pauseAfterBurstMs: number;
  latencyMs: number;
}

export interface BenchResult {
  keystrokeMs: number[];
  updates: number;
  updateFieldNames: string[][];
  mostUnderWay: number;
  savedMatchesTyped: boolean;
  finalState: unknown;
}

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function run(options: BenchOptions): Promise<BenchResult> {
  const paragraph = '<p>Befund unauffällig, Kontrolle in sechs Wochen. </p>';
  let html = paragraph.repeat(Math.ceil(options.noteLength / paragraph.length)).slice(0, options.noteLength);
  let server = { fields: { title: 'Visite', contentHtml: html } as Note, revision: 1 };
  const updateFieldNames: string[][] = [];
  let underWay = 0;
  let mostUnderWay = 0;

  const port: AutosavePort<Note> = {
    update: async ({ expectedRevision, fields }) => {
      updateFieldNames.push(Object.keys(fields));
      mostUnderWay = Math.max(mostUnderWay, ++underWay);
      await wait(options.latencyMs);
      underWay -= 1;
      if (expectedRevision !== server.revision) throw new Error('unexpected revision');
      server = { fields: { ...server.fields, ...fields }, revision: server.revision + 1 };
      return { revision: server.revision, updatedAt: new Date().toISOString() };
    },
    get: async () => ({ ...server.fields, revision: server.revision, updatedAt: '' }),
  };

  let reports = 0;
  const saver = new Autosaver<Note>({
    port,
    initial: { fields: { ...server.fields }, revision: 1 },
    empty: { title: '', contentHtml: '' },
    debounceMs: { title: 2000, contentHtml: 500 },
    isEmpty: (f) => f.title.trim() === '' && f.contentHtml.trim() === '',
    onChange: () => {
      reports += 1;
    },
  });

  const keystrokeMs: number[] = [];
  let cursor = Math.floor(options.noteLength / 2);
  for (let burst = 0; burst < options.bursts; burst++) {
    for (let k = 0; k < options.keystrokesPerBurst; k++) {
      // What the editor hands over: the whole HTML with one more character at the cursor.
      html = html.slice(0, cursor) + 'x' + html.slice(cursor);
      cursor += 1;
      const start = performance.now();
      saver.set('contentHtml', html);
      keystrokeMs.push(performance.now() - start);
      await wait(options.keystrokeGapMs);
    }
    await wait(options.pauseAfterBurstMs);
  }
  await saver.flush();
  return {
    keystrokeMs,
    updates: updateFieldNames.length,
    updateFieldNames,
    mostUnderWay,
    savedMatchesTyped: server.fields.contentHtml === html && reports > 0,
    finalState: saver.state,
  };
}

declare global {
  interface Window {
    __runAutosaveBench?: typeof run;
  }
}

window.__runAutosaveBench = run;
