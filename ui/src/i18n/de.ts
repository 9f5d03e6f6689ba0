// The German texts. Both tables hold the same keys with the same placeholders (the tests check it).
import type { TextTree } from './texts';

export const de: TextTree = {
  common: {
    loading: "Laden...",
    error: "Ein Fehler ist aufgetreten",
    retry: "Erneut versuchen",
    save: "Speichern",
    cancel: "Abbrechen",
    delete: "Löschen",
    confirm: "Bestätigen",
    back: "Zurück",
    user: "Benutzer",
    unknown: "Unbekannt",
    member: "Mitglied",
    members: "Mitglieder",
    file: "Datei",
    getHelp: "Hilfe",
    optional: "Optional",
    closeModal: "Schließen",
    saving: "Wird gespeichert...",
    saved: "Gespeichert!",
    download: "Herunterladen",
    pdf: "PDF",
    imageViewer: "Bildbetrachter",
    close: "Schließen",
    editorFailedToLoad: "Rich-Text-Editor konnte nicht geladen werden",
    shared: "Geteilt",
  },
  errors: {
    notFound: "Seite nicht gefunden",
    unauthorized: "Bitte melde dich an",
    serverError: "Etwas ist schiefgelaufen",
    sessionExpired: "Bitte melden Sie sich an. Ihre Sitzung ist möglicherweise abgelaufen.",
    oauthFailed: "OAuth-Anmeldung fehlgeschlagen. Bitte erneut versuchen.",
    noCode: "Kein Authentifizierungscode erhalten. Bitte erneut versuchen.",
    linkExpired: "Dieser Link ist abgelaufen. Bitte fordern Sie einen neuen an.",
    linkInvalid: "Dieser Link ist ungültig. Möglicherweise wurde er bereits verwendet. Bitte fordern Sie einen neuen an.",
    loginFailed: "Anmeldung fehlgeschlagen",
    registrationFailed: "Registrierung fehlgeschlagen",
    unexpected: "Ein unerwarteter Fehler ist aufgetreten. Bitte erneut versuchen.",
    dataNotFound: "Daten nicht gefunden. Bitte Seite neu laden.",
    initFailed: "Anwendung konnte nicht initialisiert werden",
    invalidCallback: "Ungültige Callback-URL - Code-Parameter fehlt",
    updateFailed: "Update-Download fehlgeschlagen. Bitte später erneut versuchen.",
    inputNotFound: "Eingabefeld nicht gefunden",
    loginRequired: "Bitte melden Sie sich an, um Ihre Sitzungen zu sehen.",
    loadSessionFailed: "Sitzung konnte nicht geladen werden",
  },
  language: {
    title: "Sprache",
    english: "English",
    german: "Deutsch",
  },
  update: {
    downloading: "Update v{version} wird heruntergeladen... {percentage}%",
    available: "Eine neue Version v{version} ist verfügbar",
    later: "Später",
    updateRestart: "Aktualisieren & Neustarten",
  },
  states: {
    loading: "Lädt...",
    errorPrefix: "Fehler:",
    backToNewChat: "Zurück zum neuen Chat",
    routeNotFound: "404 - Seite nicht gefunden",
    noSessionId: "Keine Sitzungs-ID angegeben",
    noSessionLoaded: "Keine Sitzung geladen. Bitte wählen Sie einen Chat aus der Seitenleiste.",
    pasteCallbackUrl: "Bitte fügen Sie die Callback-URL ein",
  },
  environment: {
    test: "TEST",
    production: "PRODUKTIONSDATENBANK",
    unknown: "UMGEBUNG UNBEKANNT",
  },
  dictation: {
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
