import type { Bilingual } from '../bilingual';

export const email: Bilingual = {
  en: {
    organizationInvite: {
      title: 'You have been invited to an organization',
      inviteText: 'You have been invited to join an organization on corvella.',
      organizationLabel: 'Organization',
      roleLabel: 'Role',
      invitedByLabel: 'Invited by',
      roleAdmin: 'Admin',
      roleMember: 'Member',
      acceptButton: 'Accept invitation',
      expirationNotice: 'This invitation expires after a limited time. Please accept it soon.',
      automatedMessage: 'This is an automated message from corvella.',
      safetyMessage: 'If you did not expect this invitation, you can ignore this e-mail.',
    },
  },
  de: {
    organizationInvite: {
      title: 'Du wurdest in eine Organisation eingeladen',
      inviteText: 'Du wurdest eingeladen, einer Organisation auf corvella beizutreten.',
      organizationLabel: 'Organisation',
      roleLabel: 'Rolle',
      invitedByLabel: 'Eingeladen von',
      roleAdmin: 'Admin',
      roleMember: 'Mitglied',
      acceptButton: 'Einladung annehmen',
      expirationNotice: 'Diese Einladung ist nur begrenzte Zeit gültig. Bitte nimm sie bald an.',
      automatedMessage: 'Dies ist eine automatische Nachricht von corvella.',
      safetyMessage: 'Wenn du diese Einladung nicht erwartet hast, kannst du diese E-Mail ignorieren.',
    },
  },
};
