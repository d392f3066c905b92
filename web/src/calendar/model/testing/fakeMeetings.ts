/**
 * Small fakes of the three meeting services' REST APIs, as Request ->
 * Response handlers for tests: Webex "/meetings" (create, list with from,
 * to and max), Google Meet "/v2/spaces" and Zoom "/v2/users/me/meetings".
 * Each checks the bearer token (401 with the service's own error body),
 * keeps every request body, and can be told to answer the next requests
 * with 403, 429 (with Retry-After) or a 5xx. The answers carry the fields
 * the services document (webLink, meetingNumber, password, sipAddress;
 * meetingUri and meetingCode; id, join_url, password).
 */
export type MeetingService = 'webex' | 'meet' | 'zoom';

export class FakeMeetings {
  token = 'meeting-token';
  /** Every request: method, path with query, parsed body. */
  readonly requests: { method: string; path: string; body: unknown }[] = [];
  /** Answered before the next requests. */
  readonly failNext: { status: number; retryAfter?: string }[] = [];
  /** Webex meetings listed by GET /meetings. */
  readonly webexMeetings: Record<string, unknown>[] = [];
  /** The id the next Zoom meeting gets. */
  zoomId = 84512345678;
  private serial = 0;

  constructor(readonly service: MeetingService) {}

  readonly fetch = (input: string | URL | Request, init?: RequestInit): Promise<Response> =>
    this.handle(input instanceof Request ? input : new Request(String(input), init));

  async handle(request: Request): Promise<Response> {
    const url = new URL(request.url);
    const text = request.method === 'GET' ? '' : await request.text();
    this.requests.push({ method: request.method, path: url.pathname + url.search, body: text ? JSON.parse(text) : undefined });
    if (request.headers.get('Authorization') !== 'Bearer ' + this.token) return this.error(401, 'The request requires a valid access token.');
    const failure = this.failNext.shift();
    if (failure) {
      const response = this.error(failure.status, 'injected');
      if (failure.retryAfter) response.headers.set('Retry-After', failure.retryAfter);
      return response;
    }
    const id = ++this.serial;
    const input = (text ? JSON.parse(text) : {}) as Record<string, unknown>;
    if (this.service === 'webex' && url.pathname.endsWith('/meetings')) {
      if (request.method === 'GET') {
        const from = url.searchParams.get('from') ?? '';
        const to = url.searchParams.get('to') ?? '';
        const items = this.webexMeetings.filter((m) => String(m.start) < to && String(m.end) > from);
        return json(200, { items });
      }
      const meeting = {
        id: 'wm' + id,
        title: input.title,
        start: input.start,
        end: input.end,
        webLink: `https://example.webex.com/example/j.php?MTID=m${id}`,
        meetingNumber: '2650000000' + id,
        password: 'Pw' + id,
        sipAddress: `2650000000${id}@example.webex.com`,
      };
      this.webexMeetings.push(meeting);
      return json(200, meeting);
    }
    if (this.service === 'meet' && url.pathname.endsWith('/v2/spaces') && request.method === 'POST') {
      return json(200, { name: 'spaces/s' + id, meetingUri: 'https://meet.google.com/abc-mnop-xyz', meetingCode: 'abc-mnop-xyz' });
    }
    if (this.service === 'zoom' && url.pathname.endsWith('/v2/users/me/meetings') && request.method === 'POST') {
      return json(201, { id: this.zoomId, topic: input.topic, join_url: `https://us02web.zoom.us/j/${this.zoomId}?pwd=x`, password: 'z1y2' });
    }
    return this.error(404, 'Not found');
  }

  private error(status: number, message: string): Response {
    if (this.service === 'meet') return json(status, { error: { code: status, message, status: status === 401 ? 'UNAUTHENTICATED' : 'FAILED' } });
    if (this.service === 'zoom') return json(status, { code: status === 401 ? 124 : status, message });
    return json(status, { message, errors: [{ description: message }], trackingId: 'FAKE_' + status });
  }
}

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
}
