// Every path the main window visited, with its query: the note and document pages go back with it.
const visited: string[] = [];
const LIMIT = 100;

export function recordVisit(pathWithQuery: string): void {
  if (visited[visited.length - 1] === pathWithQuery) return;
  visited.push(pathWithQuery);
  if (visited.length > LIMIT) visited.shift();
}

// The last visited path that the predicate accepts, newest first.
export function lastVisited(accept: (path: string) => boolean = () => true): string | null {
  for (let i = visited.length - 1; i >= 0; i--) if (accept(visited[i])) return visited[i];
  return null;
}
