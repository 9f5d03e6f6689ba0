import type { Bilingual } from '../bilingual';

export const email: Bilingual = {
  en: {
    organizationInvite: {
      title: "You have been invited to {organization}",
      inviteText: "{inviter} has invited you to join the organization {organization} on corvella.",
      organizationLabel: "Organization",
      roleLabel: "Role",
      invitedByLabel: "Invited by",
      roleAdmin: "Admin",
      roleMember: "Member",
      acceptButton: "Accept invitation",
      expirationNotice: "This invitation expires in {days} days.",
      automatedMessage: "This is an automated message from corvella.",
      safetyMessage: "If you did not expect this invitation, you can ignore this e-mail.",
    },
  },
  de: {
    organizationInvite: {
      title: "Sie wurden zu {organization} eingeladen",
      inviteText: "{inviter} hat Sie eingeladen, der Organisation {organization} auf corvella beizutreten.",
      organizationLabel: "Organisation",
      roleLabel: "Rolle",
      invitedByLabel: "Eingeladen von",
      roleAdmin: "Admin",
      roleMember: "Mitglied",
      acceptButton: "Einladung annehmen",
      expirationNotice: "Diese Einladung läuft in {days} Tagen ab.",
      automatedMessage: "Dies ist eine automatische Nachricht von corvella.",
      safetyMessage: "Wenn Sie diese Einladung nicht erwartet haben, können Sie diese E-Mail ignorieren.",
    },
  },
};
