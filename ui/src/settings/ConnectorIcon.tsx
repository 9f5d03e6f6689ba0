// The practice system's mark, drawn in place (the program ships no picture of it).
export function ConnectorIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 40 40" aria-hidden="true" data-connector-icon="" className="shrink-0">
      <rect width="40" height="40" rx="9" fill="#0f766e" />
      <path d="M11 12 L20 29 L29 12" fill="none" stroke="#fff" strokeWidth="4" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
