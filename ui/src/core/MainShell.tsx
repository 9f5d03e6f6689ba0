// The frame of the main window into which the views are mounted.
export function MainShell() {
  return <main className="flex min-h-screen flex-col bg-white" data-shell="main" />;
}
