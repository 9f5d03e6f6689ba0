// The fingerprint of a script shown to the person: SHA-256 of its text as UTF-8, 64 lower-case hex
// digits. The native side runs a script only when this matches the one it prepared, so a script
// changed after it was shown cannot run under the approval.
export async function scriptFingerprint(script: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(script));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}
