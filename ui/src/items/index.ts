// Addresses, open modes and open editors of notes and documents, shared by their views.
export * from './addresses';
export * from './editors';
export { moveCheck, refuseMove, MOVE_REFUSED_LOG } from './moves';
