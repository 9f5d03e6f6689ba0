// The data modules of the interface texts (plugins/textTables.ts builds them).
declare module 'virtual:texts/en' {
  const table: import('./texts').TextTree;
  export default table;
}
declare module 'virtual:texts/de' {
  const table: import('./texts').TextTree;
  export default table;
}
declare module 'virtual:texts/subset?*' {
  const tables: Record<import('./texts').Locale, import('./texts').TextTree>;
  export default tables;
}
