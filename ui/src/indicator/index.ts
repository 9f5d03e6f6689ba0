// The dictation indicator's page (main.tsx is its entry): the bars and the status card.
export { IndicatorShell } from './IndicatorShell';
