import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StationerySettings, type StationeryValue } from './StationerySettings.tsx';

afterEach(() => {
  cleanup();
});

describe('StationerySettings', () => {
  it.each([
    ['unchecking copies the new-mail style', { new: '{"size":12}', reply: '' }, { new: '{"size":12}', reply: '{"size":12}' }],
    ['unchecking without a new-mail style stores "{}"', { new: '', reply: '' }, { new: '', reply: '{}' }],
    ['checking stores an empty reply style', { new: '', reply: '{"size":16}' }, { new: '', reply: '' }],
  ])('%s', (_label, value: StationeryValue, expected) => {
    const onChange = vi.fn();
    render(<StationerySettings value={value} onChange={onChange} />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Antworten und Weiterleitungen wie neue Mails' }));
    expect(onChange).toHaveBeenCalledWith(expected);
  });

  it('a font choice is stored as JSON and shown in the sample label', () => {
    const onChange = vi.fn();
    const { rerender } = render(<StationerySettings value={{ new: '', reply: '' }} onChange={onChange} />);
    const row = screen.getByRole('group', { name: 'Neue Mails' });
    fireEvent.change(row.querySelector('select')!, { target: { value: 'georgia' } });
    expect(onChange).toHaveBeenCalledWith({ new: '{"font":"georgia"}', reply: '' });
    expect(row.textContent).toContain('Keine Vorgabe – Schrift des Mailprogramms');
    rerender(<StationerySettings value={{ new: '{"font":"georgia","color":"red;x"}', reply: '' }} onChange={onChange} />);
    expect(screen.getByRole('group', { name: 'Neue Mails' }).textContent).toContain('Georgia');
    expect(screen.getByText('Guten Tag, so sieht Ihr Text beim Empfänger aus.').getAttribute('style')).not.toContain('red');
  });
});
