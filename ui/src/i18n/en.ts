// The English texts. Both tables hold the same keys with the same placeholders (the tests check it).
import type { TextTree } from './texts';

export const en: TextTree = {
  common: {
    loading: "Loading...",
    error: "An error occurred",
    retry: "Try again",
    save: "Save",
    cancel: "Cancel",
    delete: "Delete",
    confirm: "Confirm",
    back: "Back",
    user: "User",
    unknown: "Unknown",
    member: "Member",
    members: "Members",
    file: "File",
    getHelp: "Get help",
    optional: "Optional",
    closeModal: "Close",
    saving: "Saving...",
    saved: "Saved!",
    download: "Download",
    pdf: "PDF",
    imageViewer: "Image viewer",
    close: "Close",
    editorFailedToLoad: "Rich text editor failed to load",
    shared: "Shared",
  },
  errors: {
    notFound: "Page not found",
    unauthorized: "Please sign in to continue",
    serverError: "Something went wrong",
    sessionExpired: "Please log in to send messages. Your session may have expired.",
    oauthFailed: "OAuth authentication failed. Please try again.",
    noCode: "No authentication code received. Please try again.",
    linkExpired: "This link has expired. Please request a new one.",
    linkInvalid: "This link is not valid. It may already have been used. Please request a new one.",
    loginFailed: "Login failed",
    registrationFailed: "Registration failed",
    unexpected: "An unexpected error occurred. Please try again.",
    dataNotFound: "Data not found. Please reload page.",
    initFailed: "Failed to initialize application",
    invalidCallback: "Invalid callback URL - must contain a code parameter",
    updateFailed: "Update download failed. Please try again later.",
    inputNotFound: "Input field not found",
    loginRequired: "Please log in to view your sessions.",
    loadSessionFailed: "Failed to load session",
  },
  language: {
    title: "Language",
    english: "English",
    german: "Deutsch",
  },
  update: {
    downloading: "Downloading update v{version}... {percentage}%",
    available: "A new version v{version} is available",
    later: "Later",
    updateRestart: "Update & Restart",
  },
  states: {
    loading: "Loading...",
    errorPrefix: "Error:",
    backToNewChat: "Back to New Chat",
    routeNotFound: "404 - Route not found",
    noSessionId: "No session ID provided",
    noSessionLoaded: "No session loaded. Please select a chat from the sidebar.",
    pasteCallbackUrl: "Please paste the callback URL",
  },
  environment: {
    test: "TEST",
    production: "PRODUCTION DATABASE",
    unknown: "ENVIRONMENT UNKNOWN",
  },
  dictation: {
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
};
