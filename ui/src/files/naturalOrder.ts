// Natural order of names, as the native walker sorts a dropped folder: runs of digits by value
// ("Form 2" before "form 10"), everything else without regard to case.
function isDigit(c: string): boolean {
  return c >= '0' && c <= '9';
}

function compareRuns(a: string, b: string): number {
  const va = BigInt(a);
  const vb = BigInt(b);
  return va === vb ? 0 : va < vb ? -1 : 1;
}

export function naturalCompare(a: string, b: string): number {
  const ca = Array.from(a);
  const cb = Array.from(b);
  let i = 0;
  let j = 0;
  for (;;) {
    if (i >= ca.length && j >= cb.length) return 0;
    if (i >= ca.length) return -1;
    if (j >= cb.length) return 1;
    if (isDigit(ca[i]) && isDigit(cb[j])) {
      let ei = i;
      while (ei < ca.length && isDigit(ca[ei])) ei++;
      let ej = j;
      while (ej < cb.length && isDigit(cb[ej])) ej++;
      const order = compareRuns(ca.slice(i, ei).join(''), cb.slice(j, ej).join(''));
      if (order !== 0) return order;
      i = ei;
      j = ej;
      continue;
    }
    const la = ca[i].toLowerCase();
    const lb = cb[j].toLowerCase();
    if (la !== lb) return la < lb ? -1 : 1;
    i++;
    j++;
  }
}
