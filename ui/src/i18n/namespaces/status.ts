import type { Bilingual } from '../bilingual';

export const status: Bilingual = {
  en: {
    title: 'System status',
    operational: 'All systems operational',
    degraded: 'Degraded performance',
    outage: 'Outage',
    uptimeDescription: 'Uptime over the last 90 days',
    pastIncidents: 'Past incidents',
    poweredBy: 'Powered by {provider}',
    ninetyDaysAgo: '90 days ago',
    uptimePercent: '{percent}% uptime',
    today: 'Today',
  },
  de: {
    title: 'Systemstatus',
    operational: 'Alle Systeme funktionieren',
    degraded: 'Eingeschränkte Leistung',
    outage: 'Ausfall',
    uptimeDescription: 'Verfügbarkeit der letzten 90 Tage',
    pastIncidents: 'Frühere Störungen',
    poweredBy: 'Bereitgestellt von {provider}',
    ninetyDaysAgo: 'Vor 90 Tagen',
    uptimePercent: '{percent} % Verfügbarkeit',
    today: 'Heute',
  },
};
