// The composition root, as the main page's entry (src/main.tsx) starts it.
export { startMainPage } from './start';
