import type { Bilingual } from '../bilingual';

export const landing: Bilingual = {
  en: {
    hero: {
      line1: "Your team's knowledge.",
      line2: 'One assistant.',
      description: 'corvella brings your chats, notes and documents together and connects them to the tools your practice already uses.',
      cta: 'Get started',
      downloadApp: 'Download the app',
    },
    features: {
      title: 'Everything your team needs',
      teamKnowledge: {
        title: 'Team knowledge',
        description: 'Save answers and documents once and find them again in every chat.',
      },
      streamline: {
        title: 'Streamlined work',
        description: 'Dictate, write and ask in one place instead of switching between tools.',
      },
      customConnectors: {
        title: 'Custom connectors',
        description: 'Connect corvella to your practice system, such as Vireon, and work with your own data.',
      },
    },
    howItWorks: {
      title: 'How it works',
      step1: {
        title: 'Download corvella',
        description: 'Install the desktop app on your Mac.',
      },
      step2: {
        title: 'Invite your team',
        description: 'Create an organization and invite your colleagues.',
      },
      step3: {
        title: 'Start working',
        description: 'Ask questions, save knowledge and connect your tools.',
      },
    },
    trust: {
      title: 'Built for trust',
      euData: {
        title: 'EU data storage',
        subtitle: 'Your data stays in Europe.',
      },
      gdpr: {
        title: 'GDPR compliant',
        subtitle: 'Built with data protection in mind.',
      },
      signed: {
        title: 'Signed releases',
        subtitle: 'Every update is signed and verified.',
      },
      sync: {
        title: 'Real-time sync',
        subtitle: 'Your work is up to date on every device.',
      },
    },
    cta: {
      title: 'Ready to get started?',
      description: "Bring your team's knowledge together with corvella.",
      button: 'Get started',
    },
    download: {
      title: 'Download corvella',
      subtitle: 'The desktop app for macOS.',
    },
  },
  de: {
    hero: {
      line1: 'Das Wissen deines Teams.',
      line2: 'Ein Assistent.',
      description: 'corvella bringt deine Chats, Notizen und Dokumente zusammen und verbindet sie mit den Werkzeugen, die deine Praxis schon nutzt.',
      cta: 'Jetzt starten',
      downloadApp: 'App herunterladen',
    },
    features: {
      title: 'Alles, was dein Team braucht',
      teamKnowledge: {
        title: 'Teamwissen',
        description: 'Speichere Antworten und Dokumente einmal und finde sie in jedem Chat wieder.',
      },
      streamline: {
        title: 'Einfacher arbeiten',
        description: 'Diktiere, schreibe und frage an einem Ort, statt zwischen Werkzeugen zu wechseln.',
      },
      customConnectors: {
        title: 'Eigene Anbindungen',
        description: 'Verbinde corvella mit deinem Praxissystem, etwa Vireon, und arbeite mit deinen eigenen Daten.',
      },
    },
    howItWorks: {
      title: 'So funktioniert es',
      step1: {
        title: 'corvella herunterladen',
        description: 'Installiere die Desktop-App auf deinem Mac.',
      },
      step2: {
        title: 'Lade dein Team ein',
        description: 'Erstelle eine Organisation und lade deine Kolleginnen und Kollegen ein.',
      },
      step3: {
        title: 'Leg los',
        description: 'Stelle Fragen, speichere Wissen und verbinde deine Werkzeuge.',
      },
    },
    trust: {
      title: 'Auf Vertrauen gebaut',
      euData: {
        title: 'Datenspeicherung in der EU',
        subtitle: 'Deine Daten bleiben in Europa.',
      },
      gdpr: {
        title: 'DSGVO-konform',
        subtitle: 'Mit Blick auf den Datenschutz entwickelt.',
      },
      signed: {
        title: 'Signierte Versionen',
        subtitle: 'Jedes Update ist signiert und geprüft.',
      },
      sync: {
        title: 'Synchronisierung in Echtzeit',
        subtitle: 'Deine Arbeit ist auf jedem Gerät aktuell.',
      },
    },
    cta: {
      title: 'Bereit loszulegen?',
      description: 'Bring das Wissen deines Teams mit corvella zusammen.',
      button: 'Jetzt starten',
    },
    download: {
      title: 'corvella herunterladen',
      subtitle: 'Die Desktop-App für macOS.',
    },
  },
};
