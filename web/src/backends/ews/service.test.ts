// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { NotFoundError, TransientError, UnsupportedError } from '../../core/errors.ts';
import {
  EwsError,
  ewsResponseError,
  ewsServerLabel,
  EwsService,
  isEwsSchemaProblem,
  readEwsAnswer,
  TEXT_NO_EWS_HERE,
} from './service.ts';
import type { EwsHttpAnswer, EwsHttpRequest, EwsTransport } from './transport.ts';
import { parseXml, xmlEscape, xmlFind, XmlError } from './xml.ts';

const soap = (body: string, header = '') =>
  `<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Header>${header}</s:Header><s:Body>${body}</s:Body></s:Envelope>`;
const fault = (code: string) => soap(`<s:Fault><faultcode>${code}</faultcode><faultstring>kaputt</faultstring></s:Fault>`);
const getFolderOk = (header = '') =>
  soap(
    '<m:GetFolderResponse xmlns:m="m"><m:ResponseMessages><m:GetFolderResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode></m:GetFolderResponseMessage></m:ResponseMessages></m:GetFolderResponse>',
    header,
  );
const versionInfo = (build: number) =>
  `<h:ServerVersionInfo xmlns:h="t" MajorVersion="15" MinorVersion="2" MajorBuildNumber="${build}"/>`;

describe('parseXml', () => {
  it('reads local names, attributes without namespace declarations and own text', () => {
    const root = parseXml('<?xml version="1.0"?><!-- c --><a:Root xmlns:a="x" a:Id="1&amp;2">vor<b>in</b>nach<![CDATA[ &amp; ]]></a:Root>');
    expect(root).toMatchObject({ name: 'Root', attrs: { Id: '1&2' }, text: 'vornach &amp; ' });
    expect(root.children.map((c) => [c.name, c.text])).toEqual([['b', 'in']]);
  });

  it.each([
    ['&#0;a&#x110000;b', 'ab'],
    ['&nbsp;&lt;&#x41;&#66;', '&nbsp;<AB'],
  ])('entities in %j', (text, decoded) => {
    expect(parseXml(`<a>${text}</a>`).text).toBe(decoded);
  });

  it.each([
    ['<a><!-- x</a>', 'Kommentar nicht geschlossen'],
    ['<a><![CDATA[x</a>', 'CDATA nicht geschlossen'],
    ['<?xml version="1.0"', 'Verarbeitungsanweisung nicht geschlossen'],
    ['<!DOCTYPE html><html></html>', 'DOCTYPE wird nicht unterstützt'],
    ['<a></a', 'Endmarke nicht geschlossen'],
    ['<a></b>', 'Unerwartete Endmarke </b>'],
    ['< a/>', 'Leerer Elementname'],
    ['<a x="1"', 'Startmarke nicht geschlossen'],
    ['<a x>', 'Attribut ohne Wert'],
    ['<a x=1>', 'Attributwert ohne Anführungszeichen'],
    ['<a x="1>', 'Attributwert nicht geschlossen'],
    ['<a><b></b>', 'Element <a> nicht geschlossen'],
    ['nur Text', 'Leeres Dokument'],
  ])('%j fails with %j', (text, message) => {
    expect(() => parseXml(text)).toThrow(new XmlError(message));
  });

  it('xmlEscape drops characters XML cannot carry and escapes the rest', () => {
    expect(xmlEscape('a\u0000\u0008\u000b\t\n<&>"\'\ufffe')).toBe('a\t\n&lt;&amp;&gt;&quot;&apos;');
  });
});

describe('readEwsAnswer', () => {
  const html = '<!DOCTYPE html><html><body>Not found</body></html>';

  it.each([
    ['404 HTML page', 404, html, Error, TEXT_NO_EWS_HERE],
    ['500 HTML page', 500, html, TransientError, 'Exchange-Fehler 500'],
    ['200 garbage', 200, '<a>', Error, 'Unerwartete Antwort des Servers (Element <a> nicht geschlossen)'],
    ['parsable HTML', 200, '<html><body><p>x</p></body></html>', EwsError, 'HTTP 200'],
    ['prefixed schema fault', 500, fault('a:ErrorSchemaValidation'), UnsupportedError, 'unsupported: GetFolder:a:ErrorSchemaValidation'],
    ['busy fault', 500, fault('ErrorServerBusy'), TransientError, 'Exchange ist gerade überlastet – neuer Versuch in 10 Sekunden'],
    ['other fault', 500, fault('ErrorAccessDenied'), EwsError, 'kaputt'],
  ])('%s', (_name, status, body, kind, message) => {
    const error = (() => {
      try {
        readEwsAnswer(status, body, 'GetFolder');
      } catch (err) {
        return err;
      }
    })();
    expect(error).toBeInstanceOf(kind);
    expect((error as Error).message).toBe(message);
    if (error instanceof EwsError && message === 'HTTP 200') expect(error.code).toBe('ErrorEmptyResponse');
    if (_name === 'busy fault') expect((error as TransientError).retryAfterMs).toBe(10_000);
  });

  it.each([
    [2562, 'Exchange Server Subscription Edition'],
    [1748, 'Exchange Server 2019'],
  ])('ServerVersionInfo 15.2.%i is %j', (build, label) => {
    expect(readEwsAnswer(200, getFolderOk(versionInfo(build)), 'GetFolder').serverVersion).toEqual({ major: 15, minor: 2, build, label });
  });

  it('labels other versions', () => {
    expect([ewsServerLabel(15, 1, 0), ewsServerLabel(15, 0, 0), ewsServerLabel(14, 3, 0), ewsServerLabel(16, 0, 1)]).toEqual([
      'Exchange Server 2016',
      'Exchange Server 2013',
      'Exchange Server 2010',
      'Exchange 16.0',
    ]);
  });
});

describe('ewsResponseError', () => {
  const message = (code: string, extra = '') =>
    parseXml(`<M ResponseClass="Error"><MessageText>Text</MessageText><ResponseCode>${code}</ResponseCode>${extra}</M>`);

  it.each([
    ['ErrorServerBusy', '<MessageXml><t:Value Name="BackOffMilliseconds">1500</t:Value></MessageXml>', TransientError, 'Exchange ist gerade überlastet – neuer Versuch in 2 Sekunden'],
    ['ErrorTimeoutExpired', '', TransientError, 'Exchange ist gerade überlastet – neuer Versuch in 10 Sekunden'],
    ['ErrorItemNotFound', '', NotFoundError, 'ErrorItemNotFound: Text'],
    ['ErrorAccessDenied', '', EwsError, 'Kein Zugriff – das Postfach oder der Ordner ist für Sie nicht freigegeben (ErrorAccessDenied).'],
    ['ErrorNonExistentMailbox', '', EwsError, 'Postfach nicht gefunden (ErrorNonExistentMailbox).'],
    ['ErrorQuotaExceeded', '', EwsError, 'Das Postfach ist voll.'],
    ['ErrorCorruptData', '', EwsError, 'Text'],
  ])('%s', (code, extra, kind, text) => {
    const error = ewsResponseError(message(code, extra));
    expect(error).toBeInstanceOf(kind);
    expect(error.message).toBe(text);
    if (code === 'ErrorServerBusy') expect((error as TransientError).retryAfterMs).toBe(1500);
  });

  it('schema problems for callers that fall back', () => {
    expect(isEwsSchemaProblem(ewsResponseError(message('ErrorInvalidPropertyRequest')))).toBe(true);
    expect(isEwsSchemaProblem(new UnsupportedError('x'))).toBe(true);
    expect(isEwsSchemaProblem(ewsResponseError(message('ErrorCorruptData')))).toBe(false);
  });
});

describe('EwsService', () => {
  function service(answers: string[]) {
    const sent: EwsHttpRequest[] = [];
    const passwords: string[] = [];
    const transport: EwsTransport = {
      kind: 'direct',
      async send(request, credentials): Promise<EwsHttpAnswer> {
        sent.push(request);
        passwords.push(credentials?.password ?? '');
        return { status: 200, headers: {}, body: answers.shift() ?? '' };
      },
    };
    let n = 0;
    const svc = new EwsService('https://mail.firma.de/EWS/Exchange.asmx', transport, () => ({ auth: 'ntlm', user: 'u', password: 'pw' + ++n }));
    return { sent, passwords, svc };
  }
  const versionOf = (request: EwsHttpRequest) => /Version="([^"]+)"/.exec(request.body ?? '')?.[1];

  it('falls back once to Exchange2010_SP2 and keeps it; credentials are read per attempt', async () => {
    const { sent, passwords, svc } = service([fault('ErrorInvalidServerVersion'), getFolderOk(versionInfo(1748)), getFolderOk()]);
    await svc.callOk('GetFolder', '<m:GetFolder/>');
    await svc.call('GetFolder', '<m:GetFolder/>');
    expect(sent.map(versionOf)).toEqual(['Exchange2013_SP1', 'Exchange2010_SP2', 'Exchange2010_SP2']);
    expect(passwords).toEqual(['pw1', 'pw2', 'pw3']);
    expect(svc.serverVersion?.label).toBe('Exchange Server 2019');
    expect(sent[0]).toMatchObject({ method: 'POST', headers: { 'Content-Type': 'text/xml; charset=utf-8', Accept: 'text/xml' } });
    expect(xmlFind(parseXml(sent[0]!.body!), 'Body')?.children[0]?.name).toBe('GetFolder');
  });

  it('does not fall back twice, nor on a schema validation fault', async () => {
    const twice = service([fault('ErrorInvalidServerVersion'), fault('ErrorInvalidServerVersion')]);
    await expect(twice.svc.call('GetFolder', '')).rejects.toBeInstanceOf(UnsupportedError);
    expect(twice.sent).toHaveLength(2);
    const schema = service([fault('ErrorSchemaValidation')]);
    await expect(schema.svc.call('GetFolder', '')).rejects.toBeInstanceOf(UnsupportedError);
    expect(schema.sent).toHaveLength(1);
  });

  it('callOk throws for an Error message and accepts a Warning; the time zone goes into the header', async () => {
    const withClass = (cls: string) => getFolderOk().replace('ResponseClass="Success"', `ResponseClass="${cls}"`);
    const { sent, svc } = service([withClass('Warning'), withClass('Error')]);
    await expect(svc.callOk('GetFolder', '', { timeZoneId: 'W. Europe Standard Time' })).resolves.toHaveLength(1);
    expect(sent[0]!.body).toContain('<t:TimeZoneContext><t:TimeZoneDefinition Id="W. Europe Standard Time"/></t:TimeZoneContext>');
    await expect(svc.callOk('GetFolder', '')).rejects.toBeInstanceOf(EwsError);
  });
});
