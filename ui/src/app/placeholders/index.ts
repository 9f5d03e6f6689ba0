// Stand-ins for the parts of the main window that later work builds (see each module).
export * from './views';
