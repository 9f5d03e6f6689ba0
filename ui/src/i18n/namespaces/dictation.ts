import type { Bilingual } from '../bilingual';

export const dictation: Bilingual = {
  en: {
    cardClose: "Close",
    card: {
      hold_fn: {
        title: "Don't tap – hold down Fn",
        body: "Hold Fn while you speak, release it when you are done.",
      },
      invalid: {
        title: "Dictation unavailable right now.",
        body: "Please try again in a moment.",
      },
      signed_out: {
        title: "Not signed in",
        body: "Sign in to corvella to dictate.",
      },
      unavailable: {
        title: "Dictation unavailable.",
        body: "Dictation is switched off right now.",
      },
      quota_user_day: {
        title: "Daily limit reached",
        body: "You have used today's dictation time. Back tomorrow.",
      },
      quota_org_month: {
        title: "Practice limit reached",
        body: "Your practice has used this month's dictation time.",
      },
      quota_budget: {
        title: "Dictation paused.",
        body: "Please try again later.",
      },
      paused: {
        title: "Dictation paused.",
        body: "Please try again later.",
      },
      in_flight: {
        title: "A dictation is still running",
        body: "Wait until it has finished.",
      },
      quota: {
        title: "Limit reached",
        body: "Dictation is not possible right now.",
      },
      server: {
        title: "Dictation unavailable right now.",
        body: "Please try again in a moment.",
      },
      no_answer: {
        title: "Dictation unavailable right now.",
        body: "Please try again in a moment.",
      },
      relay_unavailable: {
        title: "Dictation unavailable right now.",
        body: "Please try again in a moment.",
      },
      offline: {
        title: "No internet connection.",
        body: "Please check your connection.",
      },
      no_microphone: {
        title: "No microphone",
        body: "Connect a microphone or choose one in Settings.",
      },
      microphone_format: {
        title: "Microphone not supported",
        body: "Choose another microphone in Settings.",
      },
      overrun: {
        title: "Dictation interrupted.",
        body: "Please try again.",
      },
      focus_changed: {
        title: "Stopped typing",
        body: "You switched apps. The text is in your dictation history.",
      },
      secure_input: {
        title: "Blocked – your text is in your history",
        body: "{app} is blocking input, e.g. a password field.",
        someApp: "An app",
      },
      accessibility_lost: {
        title: "Accessibility is off",
        body: "Allow corvella under Privacy & Security › Accessibility.",
      },
      ended: {
        title: "Dictation ended early",
        body: "What was typed stays where it is.",
      },
      ticket_refused: {
        title: "Dictation unavailable right now.",
        body: "Please try again in a moment.",
      },
      protocol: {
        title: "Dictation unavailable right now.",
        body: "Please try again in a moment.",
      },
      idle: {
        title: "Dictation stopped",
        body: "Nothing was said for a while.",
      },
      vendor: {
        title: "Dictation unavailable right now.",
        body: "Please try again in a moment.",
      },
      relay: {
        title: "Dictation interrupted.",
        body: "Please try again.",
      },
      mic_prompted: {
        title: "Allow the microphone",
        body: "Answer macOS's question, then hold Fn again.",
      },
      mic_denied: {
        title: "Microphone not allowed",
        body: "Allow corvella under Privacy & Security › Microphone.",
      },
      no_organization: {
        title: "No practice selected",
        body: "Choose a practice in corvella, then dictate.",
      },
      unknown: {
        title: "Dictation unavailable right now.",
        body: "Please try again in a moment.",
      },
    },
  },
  de: {
    cardClose: "Schließen",
    card: {
      hold_fn: {
        title: "Nicht tippen – Fn gedrückt halten",
        body: "Halte Fn, während du sprichst, und lass dann los.",
      },
      invalid: {
        title: "Diktat gerade nicht verfügbar.",
        body: "Bitte gleich nochmal versuchen.",
      },
      signed_out: {
        title: "Nicht angemeldet",
        body: "Melde dich bei corvella an, um zu diktieren.",
      },
      unavailable: {
        title: "Diktat nicht verfügbar.",
        body: "Diktat ist gerade ausgeschaltet.",
      },
      quota_user_day: {
        title: "Tageslimit erreicht",
        body: "Deine Diktatzeit für heute ist aufgebraucht. Morgen geht es weiter.",
      },
      quota_org_month: {
        title: "Praxislimit erreicht",
        body: "Deine Praxis hat die Diktatzeit dieses Monats aufgebraucht.",
      },
      quota_budget: {
        title: "Diktat pausiert.",
        body: "Bitte später erneut versuchen.",
      },
      paused: {
        title: "Diktat pausiert.",
        body: "Bitte später erneut versuchen.",
      },
      in_flight: {
        title: "Ein Diktat läuft noch",
        body: "Warte, bis es abgeschlossen ist.",
      },
      quota: {
        title: "Limit erreicht",
        body: "Diktieren ist gerade nicht möglich.",
      },
      server: {
        title: "Diktat gerade nicht verfügbar.",
        body: "Bitte gleich nochmal versuchen.",
      },
      no_answer: {
        title: "Diktat gerade nicht verfügbar.",
        body: "Bitte gleich nochmal versuchen.",
      },
      relay_unavailable: {
        title: "Diktat gerade nicht verfügbar.",
        body: "Bitte gleich nochmal versuchen.",
      },
      offline: {
        title: "Keine Internetverbindung.",
        body: "Bitte Verbindung prüfen.",
      },
      no_microphone: {
        title: "Kein Mikrofon",
        body: "Schließ ein Mikrofon an oder wähle eines in den Einstellungen.",
      },
      microphone_format: {
        title: "Mikrofon nicht unterstützt",
        body: "Wähle in den Einstellungen ein anderes Mikrofon.",
      },
      overrun: {
        title: "Diktat unterbrochen.",
        body: "Bitte erneut versuchen.",
      },
      focus_changed: {
        title: "Tippen beendet",
        body: "Du hast die App gewechselt. Der Text ist im Diktatverlauf.",
      },
      secure_input: {
        title: "Gesperrt – dein Text ist im Diktatverlauf",
        body: "{app} sperrt Eingaben, z. B. ein Passwortfeld.",
        someApp: "Eine App",
      },
      accessibility_lost: {
        title: "Bedienungshilfen aus",
        body: "Erlaube corvella unter Datenschutz & Sicherheit › Bedienungshilfen.",
      },
      ended: {
        title: "Diktat vorzeitig beendet",
        body: "Was getippt wurde, bleibt stehen.",
      },
      ticket_refused: {
        title: "Diktat gerade nicht verfügbar.",
        body: "Bitte gleich nochmal versuchen.",
      },
      protocol: {
        title: "Diktat gerade nicht verfügbar.",
        body: "Bitte gleich nochmal versuchen.",
      },
      idle: {
        title: "Diktat beendet",
        body: "Eine Weile wurde nichts gesagt.",
      },
      vendor: {
        title: "Diktat gerade nicht verfügbar.",
        body: "Bitte gleich nochmal versuchen.",
      },
      relay: {
        title: "Diktat unterbrochen.",
        body: "Bitte erneut versuchen.",
      },
      mic_prompted: {
        title: "Mikrofon erlauben",
        body: "Beantworte die Frage von macOS und halte dann erneut Fn.",
      },
      mic_denied: {
        title: "Mikrofon nicht erlaubt",
        body: "Erlaube corvella unter Datenschutz & Sicherheit › Mikrofon.",
      },
      no_organization: {
        title: "Keine Praxis ausgewählt",
        body: "Wähle in corvella eine Praxis und diktiere dann.",
      },
      unknown: {
        title: "Diktat gerade nicht verfügbar.",
        body: "Bitte gleich nochmal versuchen.",
      },
    },
  },
};
