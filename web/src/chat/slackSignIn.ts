/**
 * The Slack sign-in: an OAuth user-token grant. The page goes to Slack's
 * authorization page with a one-time state kept in the session; on the
 * return the gateway's route "slack" (which holds the client secret)
 * exchanges the code for the user token. The desktop hands the sign-in to
 * the web application in the system browser, whose settings sync brings the
 * account over. The token only ever lands in the secrets store.
 */
import { markText, withText } from '../core/errors.ts';
import { endpoint } from '../core/endpoints.ts';
import { connectViaBrowser } from '../core/gateway.ts';
import { AppConfig } from '../core/prefs.ts';
import { saveChatAccount } from './accounts.ts';
import { dropReturnParams, exchangeAtGateway, returnAddress, session, takeState } from './signInReturn.ts';

export const SLACK_STATE_KEY = 'tarvik-mail.slack-oauth-state';
export const TEXT_SLACK_NOT_SET_UP = markText('Slack ist noch nicht eingerichtet.');
export const TEXT_SLACK_OTHER_WINDOW = markText('Die Slack-Anmeldung wurde in einem anderen Fenster begonnen. Bitte noch einmal „Mit Slack verbinden“ wählen.');
export const TEXT_SLACK_FAILED = markText('Slack-Anmeldung fehlgeschlagen.');

const USER_SCOPES = [
  'channels:read', 'channels:history', 'groups:read', 'groups:history', 'im:read', 'im:history', 'mpim:read', 'mpim:history',
  'chat:write', 'users:read', 'users:read.email', 'channels:write', 'groups:write', 'im:write', 'mpim:write', 'reactions:write',
  'files:write', 'search:read',
];

export function slackConfigured(): boolean {
  return AppConfig.slackClientId !== '';
}

/** Starts the sign-in: in the system browser on the desktop, else on Slack's authorization page. */
export async function signInSlack(): Promise<void> {
  if (connectViaBrowser('slack')) return;
  if (!slackConfigured()) throw withText(new Error(''), TEXT_SLACK_NOT_SET_UP);
  const state = 'slack-' + crypto.randomUUID();
  session()?.setItem(SLACK_STATE_KEY, state);
  const query = new URLSearchParams({ client_id: AppConfig.slackClientId, user_scope: USER_SCOPES.join(','), redirect_uri: returnAddress(), state });
  window.location.assign(endpoint('slack') + '/oauth/v2/authorize?' + query.toString());
}

/** Finishes a Slack return: the user token, or null when the address carries no Slack return. */
export async function handleSlackRedirect(): Promise<string | null> {
  const url = new URL(window.location.href);
  const code = url.searchParams.get('code');
  const state = url.searchParams.get('state') ?? '';
  if (!code || !state.startsWith('slack-')) return null;
  const stored = takeState(SLACK_STATE_KEY);
  dropReturnParams();
  if (stored === null || stored !== state) throw withText(new Error(''), TEXT_SLACK_OTHER_WINDOW);
  const answer = await exchangeAtGateway<{ token?: unknown }>('slack', { code, redirectUri: returnAddress() }, TEXT_SLACK_FAILED);
  if (typeof answer.token !== 'string' || answer.token === '') throw withText(new Error(''), TEXT_SLACK_FAILED);
  return answer.token;
}

/** Stores the Slack account of a finished sign-in. */
export function saveSlackToken(token: string): Promise<void> {
  return saveChatAccount({ service: 'slack', baseUrl: endpoint('slack'), token });
}
