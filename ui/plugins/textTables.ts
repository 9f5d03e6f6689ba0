// The interface texts as modules of one language each, so that a page fetches only the table it
// shows. The texts are written with both languages side by side (src/i18n/tables.ts assembles them);
// this plugin evaluates that module once per build and serves plain data modules (textModules.ts
// says which), each with its data as the default export.
import { runnerImport, type Plugin } from 'vite';
import { PREFIX, textModuleData, type TextTables } from './textModules';

// "\0" is Rollup's mark of a module that no file backs; the last step names the chunk ("texts-en").
const RESOLVED = '\0corvella/texts-';

interface Evaluated {
  tables: TextTables;
  files: ReadonlySet<string>;
}

export function textTables(tablesModule: string): Plugin {
  let evaluated: Promise<Evaluated> | undefined;
  let files: ReadonlySet<string> = new Set();
  const evaluate = async (): Promise<Evaluated> => {
    const { module, dependencies } = await runnerImport<TextTables>(tablesModule, {
      configFile: false,
      logLevel: 'error',
    });
    files = new Set([tablesModule, ...dependencies]);
    return { tables: { en: module.en, de: module.de }, files };
  };
  return {
    name: 'corvella-text-tables',
    resolveId(id) {
      return id.startsWith(PREFIX) ? RESOLVED + id.slice(PREFIX.length) : undefined;
    },
    async load(id) {
      if (!id.startsWith(RESOLVED)) return undefined;
      const current = await (evaluated ??= evaluate());
      for (const file of current.files) this.addWatchFile(file);
      const result = textModuleData(id.slice(RESOLVED.length), current.tables);
      if ('error' in result) this.error(result.error);
      // JSON.parse of one string literal reads faster than the same object written as code.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(result.data))});`;
    },
    // A changed text file is read again on the next load (development server, watch builds).
    watchChange(id) {
      if (files.has(id)) evaluated = undefined;
    },
  };
}
