// Addresses, open modes and open editors of notes and documents, shared by their views.
export * from './addresses';
export * from './editors';
export { moveCheck, refuseMove, MOVE_REFUSED_LOG } from './moves';
export { type ExitGuard, exitGuard } from './exitGuard';
export { useLeavingNavigate } from './leaving';
export { hubDocumentOrder, useHubNeighbours } from './neighbours';
