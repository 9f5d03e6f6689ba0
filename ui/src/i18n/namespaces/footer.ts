import type { Bilingual } from '../bilingual';

export const footer: Bilingual = {
  en: {
    newsletter: {
      title: 'Stay up to date',
      description: 'News about corvella, now and then in your inbox.',
      placeholder: 'Your email',
    },
    desktopApp: {
      title: 'corvella for Mac',
      description: 'Get the desktop app.',
      button: 'Download',
    },
    brand: {
      tagline: "Your team's knowledge, one assistant.",
    },
    columns: {
      product: 'Product',
      resources: 'Resources',
      company: 'Company',
      legal: 'Legal',
    },
    links: {
      features: 'Features',
      download: 'Download',
      status: 'Status',
      documentation: 'Documentation',
      helpCenter: 'Help center',
      about: 'About',
      contact: 'Contact',
      privacyPolicy: 'Privacy policy',
      termsOfUse: 'Terms of use',
      gdpr: 'GDPR',
    },
    copyright: '© {year} corvella. All rights reserved.',
  },
  de: {
    newsletter: {
      title: 'Bleib auf dem Laufenden',
      description: 'Neuigkeiten zu corvella, ab und zu in deinem Posteingang.',
      placeholder: 'Deine E-Mail',
    },
    desktopApp: {
      title: 'corvella für Mac',
      description: 'Hol dir die Desktop-App.',
      button: 'Herunterladen',
    },
    brand: {
      tagline: 'Das Wissen deines Teams, ein Assistent.',
    },
    columns: {
      product: 'Produkt',
      resources: 'Ressourcen',
      company: 'Unternehmen',
      legal: 'Rechtliches',
    },
    links: {
      features: 'Funktionen',
      download: 'Download',
      status: 'Status',
      documentation: 'Dokumentation',
      helpCenter: 'Hilfe-Center',
      about: 'Über uns',
      contact: 'Kontakt',
      privacyPolicy: 'Datenschutzerklärung',
      termsOfUse: 'Nutzungsbedingungen',
      gdpr: 'DSGVO',
    },
    copyright: '© {year} corvella. Alle Rechte vorbehalten.',
  },
};
