// The front end's lint rules: ESLint's recommended ones, TypeScript's, and the rules of React hooks.
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'public/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx,mjs,js,cjs}'],
    // TypeScript itself refuses an undefined name, knowing the DOM's and the tests' globals.
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // Unused names are the compiler's to refuse (noUnusedLocals, noUnusedParameters); a name that
      // starts with "_" is left unused on purpose.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    files: ['**/*.{mjs,cjs}', 'plugins/**', 'scripts/**', 'bench/**', 'browser-tests/**/*.mjs', '.dependency-cruiser.cjs'],
    // Node programs; the browser tests also hand functions to the page, which run there.
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    rules: { '@typescript-eslint/no-require-imports': 'off' },
  },
);
