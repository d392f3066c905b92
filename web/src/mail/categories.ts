/**
 * The category names and colours the main screen offers until categories
 * can be edited: the command bar, the row menu and the list's colour chips
 * all read this one table, so a name always shows in the same colour.
 */
export const DEFAULT_CATEGORIES = [
  { name: 'Wichtig', color: '#e74856' },
  { name: 'Kunde', color: '#f7630c' },
  { name: 'Rechnung', color: '#ffb900' },
  { name: 'Erledigt', color: '#16c60c' },
  { name: 'Privat', color: '#0063b1' },
  { name: 'Später', color: '#8764b8' },
];

/** The colour of a category by name (any case); grey for names outside the table. */
export function categoryColor(name: string): string {
  return DEFAULT_CATEGORIES.find((c) => c.name.toLowerCase() === name.toLowerCase())?.color ?? '#7a7574';
}
