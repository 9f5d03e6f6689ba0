// Development switches of the front end. All must stay off in what ships: loading this module with
// any of them on stops the page at once.
export const DEBUG_FLAGS = {
  BORDERS: false,
  SCROLL: false,
  NETWORK: false,
  STATE: false,
  RENDER: false,
  REALTIME: false,
  KNOWLEDGE: false,
  ORGANIZATIONS: false,
} as const;

export function assertNoDebugFlags(flags: Readonly<Record<string, boolean>>): void {
  const on = Object.entries(flags)
    .filter(([, value]) => value)
    .map(([name]) => name);
  if (on.length > 0) throw new Error(`CRITICAL: Debug flags enabled in production: ${on.join(', ')}`);
}

assertNoDebugFlags(DEBUG_FLAGS);
