// Vite answers an import with "?url" with the address of the file as an asset.
declare module '*?url' {
  const url: string;
  export default url;
}
