/**
 * The mail settings block "Umzug zu einem EU-Anbieter": one sentence on
 * what the move does and the button that opens its wizard through the
 * guide, so the settings need not load the wizard to show the block.
 */
import { t } from '../../core/i18n.ts';
import { openEuMove } from '../../guide/guideEvent.ts';
import { Block, Note } from '../../ui/controls.tsx';

export function EuMoveBox() {
  return (
    <Block title={t('Umzug zu einem EU-Anbieter')} id="eu-umzug">
      <Note>{t('Das ganze Postfach aus Microsoft 365 oder Google zu einem Anbieter in Europa kopieren – mit Kalender, Kontakten, Regeln und Abwesenheitsnotiz. Das alte Postfach wird nur gelesen.')}</Note>
      <div className="settings-row">
        <button type="button" onClick={() => openEuMove()}>{t('Umzug zu einem EU-Anbieter …')}</button>
      </div>
    </Block>
  );
}
