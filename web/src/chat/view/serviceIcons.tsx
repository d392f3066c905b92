/**
 * The names and small icons of the chat services, shared by the chat view,
 * the messenger connections and the settings. Self-hosted services get a
 * lettered rounded square, the others a simple drawn mark in their colour.
 */
export const CHAT_SERVICE_LABELS: Readonly<Record<string, string>> = {
  webex: 'Webex',
  msteams: 'Microsoft Teams',
  slack: 'Slack',
  discord: 'Discord',
  telegram: 'Telegram',
  matrix: 'Matrix',
  mattermost: 'Mattermost',
  rocketchat: 'Rocket.Chat',
  zulip: 'Zulip',
  nextcloud: 'Nextcloud Talk',
  googlechat: 'Google Chat',
};

const LETTERS: Record<string, [string, string]> = {
  matrix: ['#0dbd8b', 'M'],
  mattermost: ['#1e325c', 'Mm'],
  rocketchat: ['#f5455c', 'RC'],
  zulip: ['#6492fe', 'Z'],
  nextcloud: ['#0082c9', 'NC'],
};

const MARKS: Record<string, string> = {
  webex: '#07c160',
  msteams: '#5b5fc7',
  slack: '#611f69',
  googlechat: '#1e8e3e',
  discord: '#5865F2',
  telegram: '#27A7E7',
};

function Mark({ id }: { id: string }) {
  const colour = MARKS[id] ?? '#868e96';
  switch (id) {
    case 'webex':
      return <circle cx="12" cy="12" r="9" fill="none" stroke={colour} strokeWidth="4" />;
    case 'msteams':
      return (
        <>
          <rect x="2" y="5" width="14" height="14" rx="3" fill={colour} />
          <text x="9" y="16" textAnchor="middle" fontSize="10" fontWeight="bold" fill="#fff">T</text>
          <circle cx="19" cy="8" r="3" fill={colour} />
        </>
      );
    case 'slack':
      return (
        <g fill={colour}>
          <rect x="9" y="2" width="4" height="9" rx="2" />
          <rect x="11" y="13" width="4" height="9" rx="2" />
          <rect x="2" y="11" width="9" height="4" rx="2" />
          <rect x="13" y="9" width="9" height="4" rx="2" />
        </g>
      );
    case 'googlechat':
      return <path d="M4 4h16v12H9l-5 4z" fill={colour} />;
    case 'discord':
      return (
        <>
          <path d="M4 7c3-2 13-2 16 0l1 10c-3 2-5 2-6 1l-1-2h-4l-1 2c-1 1-3 1-6-1z" fill={colour} />
          <circle cx="9" cy="12" r="1.6" fill="#fff" />
          <circle cx="15" cy="12" r="1.6" fill="#fff" />
        </>
      );
    case 'telegram':
      return (
        <>
          <circle cx="12" cy="12" r="10" fill={colour} />
          <path d="M6 12l11-5-2 11-4-3-2 2v-3l6-5-7 4z" fill="#fff" />
        </>
      );
    default:
      return <circle cx="12" cy="12" r="10" fill={colour} />;
  }
}

/** The service's icon: a 24 × 24 picture named by the service's label. */
export function ChatServiceIcon({ id, size = 16, className }: { id: string; size?: number; className?: string }) {
  const label = CHAT_SERVICE_LABELS[id] ?? id;
  const letters = LETTERS[id];
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" role="img" aria-label={label} className={'chat-service ' + id + (className ? ' ' + className : '')}>
      <title>{label}</title>
      {letters ? (
        <>
          <rect width="24" height="24" rx="6" fill={letters[0]} />
          <text x="12" y={letters[1].length > 1 ? 15.5 : 16.5} textAnchor="middle" fontSize={letters[1].length > 1 ? 10 : 13} fontWeight="bold" fill="#fff">
            {letters[1]}
          </text>
        </>
      ) : (
        <Mark id={id} />
      )}
    </svg>
  );
}
