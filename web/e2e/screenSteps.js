// The steps that bring the demo program's page to each screen a person
// looks at (main screen, reader, rule dialog, composer, settings, IMAP
// sign-in form) and the check that no element lies outside the window. The
// same text runs in Chromium (web/e2e/looks.e2e.ts) and in the GTK window
// (tests/gtk/looks.sh, through the host's test-hook page scripts), so both
// hosts show the same screens. It is the body of an async function: the
// caller puts `const STEP = '<name>';` (and `const ARG = …;`) in front.

const SUBJECT = 'Frage zu Ihrem Angebot 2024-117';

async function until(test, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error('not reached: ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** The name a person reads: the label, else the text without hidden signs. */
function textOf(el) {
  const label = el.getAttribute('aria-label');
  if (label) return label.trim();
  const parts = [...el.childNodes].filter((node) => !(node.nodeType === 1 && node.getAttribute('aria-hidden') === 'true'));
  return parts.map((node) => node.textContent).join('').replace(/\s+/g, ' ').trim();
}

function button(name, root = document) {
  return [...root.querySelectorAll('button')].find((b) => b.offsetParent !== null && textOf(b) === name);
}

async function click(name, root) {
  const found = await until(() => button(name, typeof root === 'function' ? root() : root), 'button ' + name);
  found.click();
}

/** Types into a field the way React notices it. */
function type(input, value) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function closeDialogs() {
  // A reminder that fell due (the demo's events follow the clock) is closed first.
  const reminders = document.querySelector('.reminder-window');
  if (reminders) {
    button('Alle schließen', reminders)?.click();
    await until(() => !document.querySelector('.reminder-window'), 'the reminders closed');
  }
  for (let i = 0; i < 6; i++) {
    const close = [...document.querySelectorAll('.overlay .modal-head .icon')].pop();
    if (!close) return;
    const count = document.querySelectorAll('.overlay').length;
    close.click();
    await until(() => document.querySelectorAll('.overlay').length < count, 'dialog closed');
  }
}

const dialog = (name) => [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].find((d) => d.getAttribute('aria-label') === name);

const TEST_HOOK_HOSTS = '#cm-demo-host, #imap-signin-test, #calendar-test, #compose-test';

/**
 * Elements whose visible part lies outside the window: the box of each
 * element, cut by every scrolling or clipping box around it (a part that a
 * list or bar scrolls to is reachable), must lie within the window.
 */
function outsideWindow() {
  const out = [];
  const width = window.innerWidth;
  const height = window.innerHeight;
  for (const el of document.body.querySelectorAll('*')) {
    // What the end-to-end harness's test hooks add to the page is no part of the program.
    if (el.closest(TEST_HOOK_HOSTS)) continue;
    const rect = el.getBoundingClientRect();
    if (rect.width < 1 || rect.height < 1) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'contents') continue;
    let { left, top, right, bottom } = rect;
    for (let parent = el.parentElement; parent && parent !== document.body; parent = parent.parentElement) {
      const s = getComputedStyle(parent);
      const box = parent.getBoundingClientRect();
      if (s.overflowX !== 'visible') {
        left = Math.max(left, box.left);
        right = Math.min(right, box.right);
      }
      if (s.overflowY !== 'visible') {
        top = Math.max(top, box.top);
        bottom = Math.min(bottom, box.bottom);
      }
      if (s.position === 'fixed') break;
    }
    if (right - left < 1 || bottom - top < 1) continue;
    if (left < -1 || top < -1 || right > width + 1 || bottom > height + 1) {
      const name = el.className && typeof el.className === 'string' ? '.' + el.className.split(' ')[0] : el.tagName.toLowerCase();
      const where = [left, top, right, bottom].map(Math.round).join(',');
      out.push(`${name} "${textOf(el).slice(0, 30)}" at ${where} in ${el.parentElement?.className || el.parentElement?.tagName}`);
    }
  }
  return out;
}

const steps = {
  /** Chooses the design (and German, whatever the host's language) and starts the page anew on the main screen (no mail open). */
  async theme(value) {
    localStorage.setItem('quorvel.pref.theme', value);
    localStorage.setItem('quorvel.language', 'de');
    sessionStorage.removeItem('tarvik-mail.selected');
    location.reload();
    return 'reloading';
  },
  async main() {
    await closeDialogs();
    await until(() => document.querySelector('.msg-row'), 'mail in the list');
    // A reminder due now comes up shortly after the start; it is no part of the main screen.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await closeDialogs();
    await new Promise((resolve) => setTimeout(resolve, 300));
    return 'ok';
  },
  async reader() {
    await closeDialogs();
    const row = await until(() => [...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(SUBJECT)), 'the row');
    row.click();
    await until(() => document.querySelector('.reader-title'), 'the reader');
    await new Promise((resolve) => setTimeout(resolve, 600));
    return 'ok';
  },
  async rule() {
    await closeDialogs();
    await click('Regel erstellen', () => document.querySelector('.commandbar'));
    await until(() => document.querySelector('.rule-dialog'), 'the rule dialog');
    return 'ok';
  },
  async compose() {
    await closeDialogs();
    await click('Neue E-Mail');
    await until(() => document.querySelector('.rte-area'), 'the composer');
    await new Promise((resolve) => setTimeout(resolve, 300));
    return 'ok';
  },
  async settings() {
    await closeDialogs();
    await click('Einstellungen');
    await until(() => document.querySelector('.settings-dialog'), 'the settings');
    return 'ok';
  },
  async signin() {
    if (!document.querySelector('.settings-dialog')) await steps.settings();
    await click('E-Mail', () => document.querySelector('.settings-nav'));
    await click('IMAP-Postfach hinzufügen');
    const form = await until(() => dialog('IMAP-Postfach hinzufügen'), 'the sign-in form');
    type(await until(() => form.querySelector('input[type="email"]'), 'the address field'), 'anna@beispiel.invalid');
    await click('Weiter', form);
    await until(() => form.querySelector('.signin-server-row'), 'the server settings', 20000);
    return 'ok';
  },
  async outside() {
    return JSON.stringify(outsideWindow());
  },
  async visibleRows() {
    const list = document.querySelector('.list-viewport').getBoundingClientRect();
    return String([...document.querySelectorAll('.msg-row')].filter((r) => {
      const box = r.getBoundingClientRect();
      return box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
    }).length);
  },
};

return await steps[STEP](typeof ARG === 'undefined' ? undefined : ARG);
