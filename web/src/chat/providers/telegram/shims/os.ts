/**
 * The part of Node's os module the Telegram protocol client asks when no
 * device and system names are given; the provider always gives both.
 */
export const type = (): string => 'Browser';
export const release = (): string => '1.0';
export default { type, release };
