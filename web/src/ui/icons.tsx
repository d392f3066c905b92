/**
 * The mail interface's line icons: 24 × 24 drawings with round caps and
 * joins, stroke 2 in the current text colour, hidden from assistive
 * technology (the button or label next to them carries the meaning). Plus
 * the CRM connector's two-colour logo and the envelope brand mark.
 *
 * The drawings are plain path data in one table, so a view asks for an icon
 * by name and a missing name is a type error rather than an empty box.
 */
import './icons.css';

const PATHS = {
  mail: ['M3 6h18v12H3z', 'm3 7 9 6 9-6'],
  calendar: ['M4 5h16v15H4z', 'M4 10h16', 'M8 3v4', 'M16 3v4'],
  contacts: ['M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8z', 'M4 20c1.5-4 4.5-6 8-6s6.5 2 8 6'],
  paperclip: ['m20 11-8.5 8.5a5 5 0 0 1-7-7L13 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L14 7'],
  corvida: ['M5 12a7 7 0 0 1 12-5', 'M19 12a7 7 0 0 1-12 5', 'M12 9v6'],
  phone: ['M5 4h4l2 5-2.5 1.5a11 11 0 0 0 5 5L15 13l5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 6a2 2 0 0 1 2-2z'],
  cloud: ['M7 18h10a4 4 0 0 0 .5-8A6 6 0 0 0 6 9a4.5 4.5 0 0 0 1 9z'],
  printer: ['M7 9V3h10v6', 'M6 18H4v-7h16v7h-2', 'M7 14h10v7H7z'],
  chat: ['M4 5h16v11H9l-5 4z'],
  reminder: ['M6 16V11a6 6 0 0 1 12 0v5l2 2H4z', 'M10 21h4'],
  megaphone: ['M3 10v4h4l8 5V5L7 10z', 'M18 9a4 4 0 0 1 0 6'],
  sparkle: ['M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z', 'M19 3v4', 'M17 5h4'],
  settings: ['M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M19 12l2-1-1-3-2 .3-1.5-1.5.3-2-3-1-1 2h-1.6l-1-2-3 1 .3 2L6 8.3 4 8 3 11l2 1v1.6L3 15l1 3 2-.3 1.5 1.5-.3 2 3 1 1-2h1.6l1 2 3-1-.3-2 1.5-1.5 2 .3 1-3-2-1z'],
  command: ['M9 6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3z'],
  search: ['M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'm16 16 5 5'],
  flag: ['M5 21V4', 'M5 4h12l-2 4 2 4H5'],
  pin: ['M9 3h6l-1 6 4 4H6l4-4z', 'M12 13v8'],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13'],
  read: ['M3 10l9-6 9 6v10H3z', 'm3 10 9 6 9-6'],
  check: ['m5 12 5 5 9-10'],
  send: ['M21 3 3 10l7 3 3 7z', 'm10 13 11-10'],
  draft: ['M4 20h4L20 8l-4-4L4 16z', 'M14 6l4 4'],
  archive: ['M3 4h18v4H3z', 'M5 8v12h14V8', 'M10 12h4'],
  junk: ['M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z', 'M5.6 5.6l12.8 12.8'],
  folder: ['M3 6h6l2 2h10v11H3z'],
  home: ['M3 11 12 4l9 7', 'M5 10v10h14V10'],
  globe: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M3 12h18', 'M12 3c3 3.5 3 14.5 0 18', 'M12 3c-3 3.5-3 14.5 0 18'],
  eye: ['M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z', 'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z'],
  lock: ['M5 11h14v10H5z', 'M8 11V7a4 4 0 0 1 8 0v4'],
  link: ['M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1', 'M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1'],
  download: ['M12 4v11', 'm7 10 5 5 5-5', 'M5 20h14'],
  bold: ['M7 4h6a4 4 0 0 1 0 8H7z', 'M7 12h7a4 4 0 0 1 0 8H7z'],
  italic: ['M10 4h8', 'M6 20h8', 'M14 4 10 20'],
  underline: ['M7 4v7a5 5 0 0 0 10 0V4', 'M5 21h14'],
  listBullet: ['M9 6h12', 'M9 12h12', 'M9 18h12', 'M4 6h.01', 'M4 12h.01', 'M4 18h.01'],
  listNumber: ['M10 6h11', 'M10 12h11', 'M10 18h11', 'M4 4h1v4', 'M4 14h2l-2 3h2'],
  briefcase: ['M3 8h18v11H3z', 'M8 8V5h8v3', 'M3 13h18'],
  quote: ['M5 11h4v7H4v-5a6 6 0 0 1 3-5', 'M15 11h4v7h-5v-5a6 6 0 0 1 3-5'],
  alignLeft: ['M4 6h16', 'M4 10h10', 'M4 14h16', 'M4 18h10'],
  alignCenter: ['M4 6h16', 'M7 10h10', 'M4 14h16', 'M7 18h10'],
  alignRight: ['M4 6h16', 'M10 10h10', 'M4 14h16', 'M10 18h10'],
} as const satisfies Record<string, readonly string[]>;

export type IconName = keyof typeof PATHS;

/** Every icon name, in the table's order. */
export const ICONS: readonly IconName[] = Object.keys(PATHS) as IconName[];

export function Icon({ name, size = 20 }: { name: IconName; size?: number }) {
  return (
    <svg
      className={`icon icon-${name}`}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {PATHS[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

/** The CRM connector's logo: two interlocking arcs in its two colours. */
export function CorvidaLogo({ size = 28 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" fill="none" strokeWidth={3.2} strokeLinecap="round" aria-hidden="true" focusable="false">
      <path d="M6 16a10 10 0 0 1 17-7" stroke="#009FE3" />
      <path d="M26 16a10 10 0 0 1-17 7" stroke="#EF7D00" />
    </svg>
  );
}

/** The program's envelope mark next to its name. */
export function BrandMark() {
  return (
    <svg className="brand-mark" width={18} height={18} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2.2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      <path d="M3 6h18v12H3z" />
      <path d="m3 7 9 6 9-6" />
    </svg>
  );
}
