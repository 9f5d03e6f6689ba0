// The approvals: the cards that ask a person to approve a write or a local action (placed in the chat
// they belong to, or over the shell), the local-action run they start and its console.
export { ApprovalCardSlot, ApprovalSlotContext, type ApprovalPlacement } from './ApprovalFrame';
export { LocalActionDialog, LocalActionView } from './LocalActionDialog';
export { WriteApprovalDialog } from './WriteApprovalDialog';
export { LocalActionRunProvider, useSharedLocalActionRun } from './LocalActionRunProvider';
export { RunConsole } from './RunConsole';
export { FORMS_PLAN_RECIPE } from './runState';
export { sessionStopped, type LocalActionRequest } from './requests';
