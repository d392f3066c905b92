/**
 * The main screen's part of the telephony: the signed-in mailbox becomes
 * the owner of the pairing, dialling goes through the caller-ID service
 * while the screen is up, and the service's notices show as toasts.
 * `usePhoneAccount` is the current pairing for a view, re-read whenever it
 * or the owner changes.
 */
import { useEffect, useState } from 'react';
import { setDialler } from '../core/callNumber.ts';
import { callNumber, PHONE_EVENT, PHONE_NOTICE, phoneAccount, setPhoneOwner, type PhoneAccount } from './model/phone.ts';

export function usePhoneLine(address: string, notify: (text: string) => void): void {
  useEffect(() => {
    setPhoneOwner(address);
  }, [address]);
  useEffect(() => setDialler(callNumber), []);
  useEffect(() => {
    const show = (event: Event) => {
      const text = (event as CustomEvent<unknown>).detail;
      if (typeof text === 'string' && text !== '') notify(text);
    };
    window.addEventListener(PHONE_NOTICE, show);
    return () => window.removeEventListener(PHONE_NOTICE, show);
  }, [notify]);
}

export function usePhoneAccount(): PhoneAccount | null {
  const [account, setAccount] = useState(phoneAccount);
  useEffect(() => {
    const reread = () => setAccount(phoneAccount());
    reread();
    window.addEventListener(PHONE_EVENT, reread);
    return () => window.removeEventListener(PHONE_EVENT, reread);
  }, []);
  return account;
}
