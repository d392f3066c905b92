/**
 * The main screen's part of the telephony: the signed-in mailbox becomes
 * the owner of the pairing and dialling goes through the caller-ID service
 * while the screen is up (its notices reach the toasts as page events, which
 * the toast layer shows).
 * `usePhoneAccount` is the current pairing for a view, re-read whenever it
 * or the owner changes.
 */
import { useEffect, useState } from 'react';
import { setDialler } from '../core/callNumber.ts';
import { callNumber, PHONE_EVENT, phoneAccount, setPhoneOwner, type PhoneAccount } from './model/phone.ts';

export function usePhoneLine(address: string): void {
  useEffect(() => {
    setPhoneOwner(address);
  }, [address]);
  useEffect(() => setDialler(callNumber), []);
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
