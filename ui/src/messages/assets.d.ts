// Vite hands an asset's address to an import ending in "?url".
declare module '*?url' {
  const url: string;
  export default url;
}
