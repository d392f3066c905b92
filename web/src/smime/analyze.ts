/**
 * The S/MIME verdict on a received message: signed or encrypted, and for a
 * signed one whether the content is unchanged, who signed it and whether the
 * certificate fits the sender and e-mail use. The CMS and ASN.1 work and the
 * signature check are pkijs and asn1js on the platform's Web Crypto; this
 * module only judges their answers. It reads, never decrypts, and never
 * throws for bad input: every defect is "unverifiable" with a German reason.
 *
 * A signed part that is not the whole message (beside unsigned text, one
 * branch of an alternative, under a forwarding note) gets its verdict with
 * `coverage`: what it holds and what lies outside, so a display never lets
 * the verdict stand for the unsigned parts.
 *
 * A chain is checked only against trust anchors handed in (`trustAnchors`);
 * `chainValidated` says whether that happened and succeeded, so a display can
 * keep its reassuring tone for signers it can actually vouch for.
 */
import { fromBER } from 'asn1js';
import { Certificate, ContentInfo, CryptoEngine, SignedData, getCrypto, setEngine, type RelativeDistinguishedNames } from 'pkijs';
import { markText, type TextVars } from '../core/errors.ts';
import { parseEml } from '../mailtext/eml.ts';
import { isSmimeContainer } from './hints.ts';
import { bytesToBinary, canonicalCrlf, findSmimePart, partLabels, rawFromAddress, type PartLabel, type SmimePart } from './mime.ts';

export type SmimeStatusKind = 'valid' | 'invalid' | 'expired' | 'mismatch' | 'usage' | 'unverifiable' | 'encrypted';

export interface SmimeSigner {
  name: string;
  emails: string[];
  issuer: string;
  notBefore: string;
  notAfter: string;
  serial: string;
  selfSigned: boolean;
  issuerIncluded: boolean;
}

export interface SmimeResult {
  kind: 'signed' | 'encrypted';
  form?: 'detached' | 'opaque';
  status: SmimeStatusKind;
  reason?: string;
  reasonVars?: TextVars;
  signerCount?: number;
  inner?: { contentType: 'html' | 'text'; content: string; attachments: { name: string; contentType: string; bytes: Uint8Array }[] };
  digest?: string;
  signedAt?: string;
  expiredSince?: boolean;
  signer?: SmimeSigner;
  /** The signer's chain was validated against trust anchors handed in. */
  chainValidated: boolean;
  /**
   * Only when the S/MIME part is not the whole message: what it holds and
   * what lies outside it. The verdict then covers the `signed` parts alone.
   */
  coverage?: { signed: PartLabel[]; unsigned: PartLabel[] };
}

export interface SmimeOptions {
  from?: string;
  receivedAt?: string;
  now?: Date;
  /** Certificates the chain must end in; without them no chain is checked. */
  trustAnchors?: Certificate[];
}

const OID = {
  signedData: '1.2.840.113549.1.7.2',
  envelopedData: '1.2.840.113549.1.7.3',
  authEnvelopedData: '1.2.840.113549.1.9.16.1.23',
  signingTime: '1.2.840.113549.1.9.5',
  emailAddress: '1.2.840.113549.1.9.1',
  commonName: '2.5.4.3',
  organizationName: '2.5.4.10',
  subjectAltName: '2.5.29.17',
  keyUsage: '2.5.29.15',
  extKeyUsage: '2.5.29.37',
  emailProtection: '1.3.6.1.5.5.7.3.4',
  anyExtendedKeyUsage: '2.5.29.37.0',
};

const DIGESTS: Readonly<Record<string, string>> = {
  '1.3.14.3.2.26': 'SHA-1',
  '2.16.840.1.101.3.4.2.1': 'SHA-256',
  '2.16.840.1.101.3.4.2.2': 'SHA-384',
  '2.16.840.1.101.3.4.2.3': 'SHA-512',
  '2.16.840.1.101.3.4.2.4': 'SHA-224',
  '1.2.840.113549.2.5': 'MD5',
};

const TEXT_BROKEN = markText('Unterschrift unlesbar (beschädigte Daten)');
const TEXT_NO_CERT = markText('Zertifikat des Absenders fehlt in der Unterschrift');

let engineReady = false;
function ensureEngine(): void {
  if (engineReady) return;
  if (!getCrypto(false) && globalThis.crypto?.subtle) setEngine('webcrypto', new CryptoEngine({ name: 'webcrypto', crypto: globalThis.crypto }));
  engineReady = true;
}

function buffer(bytes: Uint8Array): ArrayBuffer {
  return bytes.slice().buffer as ArrayBuffer;
}

function attribute(names: RelativeDistinguishedNames, oid: string): string {
  const found = names.typesAndValues.find((tv) => tv.type === oid);
  return found ? String(found.value.valueBlock.value ?? '').trim() : '';
}

export function distinguishedName(names: RelativeDistinguishedNames): string {
  const cn = attribute(names, OID.commonName);
  const org = attribute(names, OID.organizationName);
  if (cn && org && cn !== org) return `${cn}, ${org}`;
  return cn || org || attribute(names, OID.emailAddress);
}

export function certificateEmails(certificate: Certificate): string[] {
  const emails: string[] = [];
  const add = (value: unknown) => {
    const text = String(value ?? '').trim().toLowerCase();
    if (text && !emails.includes(text)) emails.push(text);
  };
  const san = certificate.extensions?.find((e) => e.extnID === OID.subjectAltName)?.parsedValue as { altNames?: { type: number; value: unknown }[] } | undefined;
  for (const name of san?.altNames ?? []) if (name.type === 1) add(name.value);
  for (const tv of certificate.subject.typesAndValues) if (tv.type === OID.emailAddress) add(tv.value.valueBlock.value);
  return emails;
}

function hexSerial(certificate: Certificate): string {
  return Array.from(certificate.serialNumber.valueBlock.valueHexView, (b) => b.toString(16).padStart(2, '0').toUpperCase()).join(':');
}

async function signedBy(certificate: Certificate, issuer: Certificate): Promise<boolean> {
  try {
    return await certificate.verify(issuer);
  } catch {
    return false;
  }
}

function usageFits(certificate: Certificate): boolean {
  const keyUsage = certificate.extensions?.find((e) => e.extnID === OID.keyUsage)?.parsedValue as { valueBlock?: { valueHexView?: Uint8Array } } | undefined;
  const bits = keyUsage?.valueBlock?.valueHexView;
  if (bits && bits.length > 0 && (bits[0]! & 0xc0) === 0) return false;
  const eku = certificate.extensions?.find((e) => e.extnID === OID.extKeyUsage)?.parsedValue as { keyPurposes?: string[] } | undefined;
  if (eku?.keyPurposes && !eku.keyPurposes.some((p) => p === OID.emailProtection || p === OID.anyExtendedKeyUsage)) return false;
  return true;
}

function unverifiable(form: 'detached' | 'opaque' | undefined, reason: string, reasonVars?: TextVars): SmimeResult {
  return { kind: 'signed', ...(form ? { form } : {}), status: 'unverifiable', reason, ...(reasonVars ? { reasonVars } : {}), chainValidated: false };
}

function innerOf(content: Uint8Array): SmimeResult['inner'] | undefined {
  try {
    const parsed = parseEml(content);
    return {
      contentType: parsed.html ? 'html' : 'text',
      content: parsed.html ?? parsed.text ?? '',
      attachments: parsed.attachments.filter((a) => !isSmimeContainer(a)).map((a) => ({ name: a.name, contentType: a.contentType, bytes: a.bytes })),
    };
  } catch {
    return undefined;
  }
}

interface VerifyAnswer {
  code?: number;
  signatureVerified?: boolean | null;
  signerCertificate?: Certificate;
  message?: string;
}

export async function analyzeSmime(raw: Uint8Array | string, options: SmimeOptions = {}): Promise<SmimeResult | null> {
  const part = findSmimePart(raw);
  if (!part) return null;
  const seen: { content?: Uint8Array } = {};
  const result = await judge(part, raw, options, seen);
  if (part.whole) return result;
  const content = part.form === 'detached' ? part.signedContent : seen.content;
  return { ...result, coverage: { signed: content ? partLabels(bytesToBinary(content)) : [], unsigned: part.outside } };
}

/** The verdict on the part itself; `seen.content` receives the signed content once it is known. */
async function judge(part: SmimePart, raw: Uint8Array | string, options: SmimeOptions, seen: { content?: Uint8Array }): Promise<SmimeResult> {
  ensureEngine();
  const form = part.form;
  const der = part.form === 'detached' ? part.signature : part.cms;
  let info: ContentInfo;
  try {
    const asn1 = fromBER(buffer(der));
    if (asn1.offset === -1) throw new Error(asn1.result.error);
    info = new ContentInfo({ schema: asn1.result });
  } catch {
    if (part.form === 'opaque' && (part.smimeType ?? '').includes('enveloped')) return { kind: 'encrypted', form, status: 'encrypted', chainValidated: false };
    return unverifiable(form, TEXT_BROKEN);
  }
  if (info.contentType === OID.envelopedData || info.contentType === OID.authEnvelopedData) {
    return { kind: 'encrypted', form: 'opaque', status: 'encrypted', chainValidated: false };
  }
  if (info.contentType !== OID.signedData) return unverifiable(form, markText('Unbekanntes S/MIME-Format ({details})'), { details: info.contentType });
  let signed: SignedData;
  try {
    signed = new SignedData({ schema: info.content });
  } catch {
    return unverifiable(form, TEXT_BROKEN);
  }
  if (signed.signerInfos.length === 0) return unverifiable(form, markText('Die Nachricht enthält keine Unterschrift'));

  let tries: Uint8Array[];
  let content: Uint8Array;
  if (part.form === 'detached') {
    content = part.signedContent;
    const canonical = canonicalCrlf(content);
    tries = canonical === content ? [content] : [canonical, content];
  } else {
    const encapsulated = signed.encapContentInfo.eContent;
    if (!encapsulated) return unverifiable(form, markText('Die signierte Nachricht enthält keinen Inhalt'));
    content = new Uint8Array(encapsulated.getValue());
    tries = [new Uint8Array(0)];
  }
  seen.content = content;
  const inner = innerOf(content);
  const signerInfo = signed.signerInfos[0]!;
  const digestOid = signerInfo.digestAlgorithm.algorithmId;

  let verified: boolean | undefined;
  let certificate: Certificate | undefined;
  let otherFailure: string | undefined;
  for (const data of tries) {
    let answer: VerifyAnswer;
    try {
      answer = (await signed.verify({ signer: 0, data: buffer(data), checkChain: false, extendedMode: true })) as VerifyAnswer;
    } catch (error) {
      answer = error as VerifyAnswer;
    }
    if (answer.signerCertificate) certificate = answer.signerCertificate;
    if (answer.code === 14) {
      if (answer.signatureVerified) {
        verified = true;
        break;
      }
      verified = false;
      continue;
    }
    if (answer.code === 2 || answer.code === 3) return unverifiable(form, TEXT_NO_CERT);
    if (answer.code === 7) return unverifiable(form, markText('Verfahren wird nicht unterstützt ({details})'), { details: digestOid });
    if (answer.code === 15 && /digest doesn't match/i.test(answer.message ?? '')) {
      verified = false;
      continue;
    }
    otherFailure ??= String(answer.message ?? answer);
  }
  if (verified === undefined) return unverifiable(form, markText('Fehler bei der Prüfung: {details}'), { details: (otherFailure ?? '').slice(0, 200) });

  const now = options.now ?? new Date();
  const signingTime = signerInfo.signedAttrs?.attributes.find((a) => a.type === OID.signingTime)?.values[0] as { toDate?: () => Date } | undefined;
  const attributeDate = signingTime?.toDate?.();
  const signedAtDate =
    attributeDate && !Number.isNaN(attributeDate.getTime())
      ? attributeDate
      : options.receivedAt && !Number.isNaN(Date.parse(options.receivedAt))
        ? new Date(options.receivedAt)
        : now;
  const result: SmimeResult = {
    kind: 'signed',
    form,
    signerCount: signed.signerInfos.length,
    ...(inner ? { inner } : {}),
    status: 'valid',
    signedAt: signedAtDate.toISOString(),
    ...(DIGESTS[digestOid] ? { digest: DIGESTS[digestOid] } : {}),
    chainValidated: false,
  };
  if (certificate) {
    const emails = certificateEmails(certificate);
    const selfSigned = certificate.issuer.isEqual(certificate.subject);
    let issuerIncluded = false;
    if (selfSigned) issuerIncluded = await signedBy(certificate, certificate);
    else {
      for (const other of signed.certificates ?? []) {
        if (other instanceof Certificate && other !== certificate && (await signedBy(certificate, other))) {
          issuerIncluded = true;
          break;
        }
      }
    }
    result.signer = {
      name: distinguishedName(certificate.subject) || emails[0] || '',
      emails,
      issuer: distinguishedName(certificate.issuer),
      notBefore: certificate.notBefore.value.toISOString(),
      notAfter: certificate.notAfter.value.toISOString(),
      serial: hexSerial(certificate),
      selfSigned,
      issuerIncluded,
    };
  }
  if (!verified) return { ...result, status: 'invalid' };
  if (!certificate || !result.signer) return unverifiable(form, TEXT_NO_CERT);
  if (options.trustAnchors && options.trustAnchors.length > 0) {
    try {
      const chained = (await signed.verify({ signer: 0, data: buffer(tries[0]!), checkChain: true, trustedCerts: options.trustAnchors, checkDate: signedAtDate, extendedMode: true })) as VerifyAnswer;
      result.chainValidated = chained.code === 14 && chained.signatureVerified === true;
    } catch {
      result.chainValidated = false;
    }
  }
  const notBefore = certificate.notBefore.value;
  const notAfter = certificate.notAfter.value;
  if (signedAtDate < notBefore || signedAtDate > notAfter) return { ...result, status: 'expired' };
  if (now > notAfter) result.expiredSince = true;
  const sender = (options.from || rawFromAddress(raw)).trim().toLowerCase();
  const emails = result.signer.emails;
  if (!emails.includes(sender)) {
    return emails.length > 0
      ? { ...result, status: 'mismatch', reason: markText('Zertifikat gilt für {cert}, Absender ist {from}'), reasonVars: { cert: emails.join(', '), from: sender } }
      : { ...result, status: 'mismatch', reason: markText('Zertifikat enthält keine E-Mail-Adresse (Absender: {from})'), reasonVars: { from: sender } };
  }
  if (!usageFits(certificate)) return { ...result, status: 'usage', reason: markText('Das Zertifikat ist nicht für E-Mail-Unterschriften vorgesehen') };
  return result;
}
