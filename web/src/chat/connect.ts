/**
 * Connecting further chat services and building the hub over what is
 * connected. `connectChat` turns what the user typed into a `ChatAccount`,
 * proves it with the provider's own profile call and only then stores it:
 * a failing check leaves nothing behind. Server addresses must be https
 * (loopback excepted), checked before any credential leaves.
 */
import { withText } from '../core/errors.ts';
import { chatAccounts, saveChatAccount } from './accounts.ts';
import { ChatHub } from './hub.ts';
import { getWebexToken, webexConnected } from './webex/auth.ts';
import { WebexClient } from './webex/client.ts';
import { webexFileDecryptor, webexKeyProvider } from './webex/sdk.ts';
import { TEAMS_CHAT_SCOPES, TEAMS_PHOTO_SCOPES, TEAMS_PRESENCE_SCOPES, teamsToken } from './teams/channels.ts';
import { TeamsChatClient } from './teams/client.ts';
import { discordAccount, DiscordProvider } from './providers/discord.ts';
import { googleChatAccount, GoogleChatProvider } from './providers/googleChat.ts';
import { matrixLogin, MatrixProvider } from './providers/matrix.ts';
import { mattermostLogin, MattermostProvider } from './providers/mattermost.ts';
import { NextcloudTalkProvider } from './providers/nextcloud.ts';
import { normalizeChatBaseUrl, proxyFetch, type ChatFetch } from './providers/http.ts';
import { rocketChatLogin, RocketChatProvider } from './providers/rocketchat.ts';
import { SlackProvider } from './providers/slack.ts';
import { TelegramProvider } from './providers/telegram/provider.ts';
import { zulipApiKey, ZulipProvider } from './providers/zulip.ts';
import type { ChatAccount, ChatProvider, ChatService } from './types.ts';

/** The names the user knows the services by. */
export const CHAT_SERVICE_NAMES: Readonly<Record<ChatService, string>> = {
  matrix: 'Matrix',
  mattermost: 'Mattermost',
  rocketchat: 'Rocket.Chat',
  zulip: 'Zulip',
  nextcloud: 'Nextcloud Talk',
  telegram: 'Telegram',
  slack: 'Slack',
  discord: 'Discord',
  googlechat: 'Google Chat',
};

export const TEXT_SERVICE_LATER = 'Dieser Dienst lässt sich in dieser Version noch nicht verbinden.';

// The Google sign-in loads with the first Google Chat request, not with the hub.
const googleToken = (address: string) => import('../backends/gmail/googleSignIn.ts').then((signIn) => signIn.googleChatToken(address));

/**
 * The provider of a stored account; undefined for a service this version
 * cannot talk to yet. Slack, Matrix and Google Chat answer cross-origin requests
 * themselves and keep the page's own fetch unless a test gives one.
 */
export function createProvider(account: ChatAccount, given?: ChatFetch): ChatProvider | undefined {
  const fetcher = given ?? proxyFetch;
  switch (account.service) {
    case 'mattermost':
      return new MattermostProvider(account, fetcher);
    case 'rocketchat':
      return new RocketChatProvider(account, fetcher);
    case 'zulip':
      return new ZulipProvider(account, fetcher);
    case 'nextcloud':
      return new NextcloudTalkProvider(account, fetcher);
    case 'slack':
      return new SlackProvider(account, given);
    case 'discord':
      return new DiscordProvider(account, fetcher);
    case 'matrix':
      return new MatrixProvider(account, given);
    case 'googlechat':
      return new GoogleChatProvider(account, googleToken, given);
    case 'telegram':
      return new TelegramProvider(account);
    default:
      return undefined;
  }
}

export interface ConnectInput {
  baseUrl: string;
  user?: string;
  secret: string;
  isToken?: boolean;
}

/** The account for what the user typed; logs in where a password was given. */
async function buildAccount(service: ChatService, input: ConnectInput, given?: ChatFetch): Promise<ChatAccount> {
  if (service === 'discord') return discordAccount(input.secret);
  const fetcher = given ?? proxyFetch;
  const baseUrl = normalizeChatBaseUrl(input.baseUrl);
  const user = (input.user ?? '').trim();
  switch (service) {
    case 'mattermost':
      return { service, baseUrl, token: input.isToken ? input.secret.trim() : await mattermostLogin(fetcher, baseUrl, user, input.secret) };
    case 'rocketchat': {
      if (input.isToken) return { service, baseUrl, token: input.secret.trim(), user };
      const login = await rocketChatLogin(fetcher, baseUrl, user, input.secret);
      return { service, baseUrl, token: login.token, user: login.userId };
    }
    case 'zulip':
      return { service, baseUrl, user, token: input.isToken ? input.secret.trim() : await zulipApiKey(fetcher, baseUrl, user, input.secret) };
    case 'nextcloud':
      return { service, baseUrl, user, token: input.secret.trim() };
    case 'matrix':
      return { service, baseUrl, token: input.isToken ? input.secret.trim() : await matrixLogin(baseUrl, user, input.secret, given) };
    default:
      throw withText(new Error(''), TEXT_SERVICE_LATER);
  }
}

/** Connects a further service: checks it with me(), stores it in place of the old one, answers the display name. */
export async function connectChat(service: ChatService, input: ConnectInput, fetcher?: ChatFetch): Promise<string> {
  const account = await buildAccount(service, input, fetcher);
  const provider = createProvider(account, fetcher);
  if (!provider) throw withText(new Error(''), TEXT_SERVICE_LATER);
  const person = await provider.me();
  await saveChatAccount(account);
  return person.displayName;
}

/** Connects a Discord bot: the pasted token (a leading "Bot " removed) is checked with me() and stored. */
export function connectDiscordBot(token: string, fetcher?: ChatFetch): Promise<string> {
  return connectChat('discord', { baseUrl: '', secret: token }, fetcher);
}

/** Connects Google Chat for a Google address whose chat sign-in is done. */
export function saveGoogleChatAccount(address: string): Promise<void> {
  return saveChatAccount(googleChatAccount(address));
}

/** Whether the messenger has anything to show for this account kind: a Microsoft 365 mailbox always has its Teams chats. */
export function chatAvailable(accountKind: string): boolean {
  return accountKind === 'graph' || webexConnected() || chatAccounts().length > 0;
}

/** The Teams client of a Microsoft 365 mailbox, with the sign-in's tokens for chats, presences and photos. */
function teamsClient(): TeamsChatClient {
  return new TeamsChatClient(
    () => teamsToken(TEAMS_CHAT_SCOPES),
    undefined,
    () => teamsToken(TEAMS_PRESENCE_SCOPES),
    () => teamsToken(TEAMS_PHOTO_SCOPES),
  );
}

/** The Webex client with the encryption SDK's keys and file decryption attached. */
function webexClient(): WebexClient {
  const client = new WebexClient(getWebexToken);
  client.keyProvider = webexKeyProvider(getWebexToken);
  client.fileDecryptor = webexFileDecryptor(getWebexToken);
  return client;
}

/** The hub over every connected service: Webex once signed in, Teams for a Microsoft 365 mailbox, and the further services. */
export function createChatHub(accountKind: string): ChatHub {
  const extras = chatAccounts()
    .map((account) => createProvider(account))
    .filter((provider): provider is ChatProvider => provider !== undefined);
  return new ChatHub({
    extras,
    ...(webexConnected() ? { webex: webexClient() } : {}),
    ...(accountKind === 'graph' ? { teams: teamsClient() } : {}),
  });
}
