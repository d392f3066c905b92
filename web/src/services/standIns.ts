/**
 * The device and Odoo calendars the services wiring chooses, re-exported so
 * that the wiring names one module for them.
 *
 * The Exchange and Graph calendars and address books are not re-exported
 * here: the per-kind builders import them, so only the account that needs
 * them loads them.
 */

// The device calendar's code loads on its first use, not with the services.
export { LazyLocalCalendar as LocalCalendar } from '../calendar/model/lazyLocalCalendar.ts';
export { OdooCalendar } from '../calendar/model/odooCalendar.ts';
