/*
 * The booking embed script, served as "/buchen/einbetten.js" by the same
 * front end as the booking page. An owner's website loads it with one
 * script tag; it turns elements marked data-qvl-buchung into an inline
 * frame of the booking page and elements marked data-qvl-buchung-fenster
 * into a button that opens the page in an overlay dialog. Plain script
 * without dependencies, cookies or tracking: it runs in a stranger's page.
 *
 * The frames talk back with three window messages (height, booked, close).
 * A message counts only when it comes from this script's own origin and
 * from one of the frames this script made, so neither the host page nor
 * another frame can resize a frame, fire the booked event or send the host
 * somewhere; the booked message's address is followed only when it is
 * https and no listener cancelled the event. The file stays ASCII: other
 * characters are written as escapes.
 */
(function () {
  'use strict';
  var w = window;
  var d = document;
  // A second load of the script only looks for new elements.
  if (w.qvlBuchung && typeof w.qvlBuchung.scan === 'function') {
    w.qvlBuchung.scan(d);
    return;
  }

  var PUBLIC_ORIGIN = 'https://web.quorvel.app';
  var PAGE_ID = /^[a-z0-9]{16,40}$/;
  var SLUG = /^[a-z0-9-]{1,40}$/;
  var COLOR = /^#[0-9a-fA-F]{6}$/;
  var PAGE_PATH = /^\/buchen\/[a-z0-9]{16,40}(\/[a-z0-9-]{1,40}){0,3}\/?$/;
  var DEFAULT_ACCENT = '#e67e00';
  var REDIRECT_MS = 2500;
  var LABEL = 'Termin buchen';

  function scriptOrigin() {
    var script = d.currentScript;
    try {
      if (script && script.src) return new URL(script.src, w.location.href).origin;
    } catch (e) {
      // falls through to the public address
    }
    return PUBLIC_ORIGIN;
  }
  var ORIGIN = scriptOrigin();

  /** Every frame this script made: {frame, host, overlay}. */
  var frames = [];
  var overlay = null;

  function attr(el, name) {
    var value = el.getAttribute(name);
    return value === null ? '' : value.trim();
  }

  function color(value) {
    return COLOR.test(value) ? value.toLowerCase() : '';
  }

  /** The page path from a link to the page on this origin, or ''. */
  function pathFromHref(el) {
    var href = el.getAttribute('href');
    if (!href) return '';
    var url;
    try {
      url = new URL(href, w.location.href);
    } catch (e) {
      return '';
    }
    return url.origin === ORIGIN && PAGE_PATH.test(url.pathname) ? url.pathname : '';
  }

  /** The page address for an element, or '' when the element is not ours to handle. */
  function pageAddress(el, dialog, idAttr) {
    var path = pathFromHref(el);
    if (!path) {
      var id = attr(el, idAttr);
      if (!PAGE_ID.test(id)) return '';
      path = '/buchen/' + id;
      var type = attr(el, 'data-terminart');
      var person = attr(el, 'data-person');
      if (SLUG.test(type)) path += '/' + type;
      if (SLUG.test(person)) path += '/mit/' + person;
    }
    var query = new URLSearchParams();
    query.set('einbettung', '1');
    if (dialog) query.set('fenster', '1');
    var accent = color(attr(el, 'data-akzent'));
    var text = color(attr(el, 'data-text'));
    var background = attr(el, 'data-hintergrund');
    var mode = attr(el, 'data-darstellung');
    if (accent) query.set('akzent', accent);
    if (text) query.set('text', text);
    if (background === 'transparent') query.set('hintergrund', 'transparent');
    else if (color(background)) query.set('hintergrund', color(background));
    if (mode === 'hell' || mode === 'dunkel' || mode === 'auto') query.set('darstellung', mode);
    var hash = new URLSearchParams();
    var name = attr(el, 'data-name');
    var email = attr(el, 'data-email');
    if (name) hash.set('name', name);
    if (email) hash.set('email', email);
    var fragment = hash.toString();
    return ORIGIN + path + '?' + query.toString() + (fragment ? '#' + fragment : '');
  }

  function makeFrame(src, height) {
    var frame = d.createElement('iframe');
    frame.src = src;
    frame.title = 'Terminbuchung';
    frame.style.display = 'block';
    frame.style.width = '100%';
    frame.style.border = '0';
    frame.style.background = 'transparent';
    frame.style.height = height;
    frame.setAttribute('allowtransparency', 'true');
    return frame;
  }

  function embedInline(el) {
    var src = pageAddress(el, false, 'data-qvl-buchung');
    if (!src) return;
    el.setAttribute('data-qvl-fertig', '1');
    while (el.firstChild) el.removeChild(el.firstChild);
    var frame = makeFrame(src, '640px');
    el.appendChild(frame);
    frames.push({ frame: frame, host: el, overlay: false });
  }

  /** WCAG relative luminance of "#rrggbb". */
  function luminance(hex) {
    var channels = [1, 3, 5].map(function (i) {
      var c = parseInt(hex.slice(i, i + 2), 16) / 255;
      return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
  }

  function styleButton(el, accent, floating) {
    var L = luminance(accent);
    var s = el.style;
    s.display = 'inline-flex';
    s.alignItems = 'center';
    s.justifyContent = 'center';
    s.minHeight = '48px';
    s.padding = '0 22px';
    s.borderRadius = '999px';
    s.border = '0';
    s.background = accent;
    s.color = (L + 0.05) / 0.05 > 1.05 / (L + 0.05) ? '#111' : '#fff';
    s.font = '600 16px/1.2 system-ui, sans-serif';
    s.textDecoration = 'none';
    s.cursor = 'pointer';
    s.boxShadow = '0 2px 8px rgba(0,0,0,.2)';
    if (floating) {
      s.position = 'fixed';
      s.right = '20px';
      s.bottom = '20px';
      s.zIndex = '2147482000';
    }
  }

  function prepareOverlay(el) {
    var src = pageAddress(el, true, 'data-qvl-buchung-fenster');
    if (!src) return;
    el.setAttribute('data-qvl-fertig', '1');
    el.setAttribute('aria-haspopup', 'dialog');
    var look = attr(el, 'data-stil');
    if (look === 'knopf' || look === 'schwebend') styleButton(el, color(attr(el, 'data-akzent')) || DEFAULT_ACCENT, look === 'schwebend');
    el.addEventListener('click', function (event) {
      // Ctrl-, Shift- or middle-click keep the link's own behaviour.
      if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
      event.preventDefault();
      openOverlay(el, src);
    });
  }

  function guard(onFocus) {
    var span = d.createElement('span');
    span.tabIndex = 0;
    span.addEventListener('focus', onFocus);
    return span;
  }

  function onKey(event) {
    if (event.key === 'Escape' && overlay) {
      event.preventDefault();
      close();
    }
  }

  function openOverlay(el, src) {
    close();
    var layer = d.createElement('div');
    layer.setAttribute('data-qvl-overlay', '1');
    var ls = layer.style;
    ls.position = 'fixed';
    ls.left = ls.top = ls.right = ls.bottom = '0';
    ls.background = 'rgba(10,12,16,.6)';
    ls.zIndex = '2147483000';
    ls.display = 'flex';
    ls.alignItems = 'center';
    ls.justifyContent = 'center';
    ls.padding = '16px';
    var box = d.createElement('div');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-label', (el.textContent || '').trim() || LABEL);
    var bs = box.style;
    bs.position = 'relative';
    bs.width = '100%';
    bs.maxWidth = '960px';
    bs.borderRadius = '16px';
    bs.overflow = 'hidden';
    bs.background = '#fff';
    bs.boxShadow = '0 10px 40px rgba(0,0,0,.35)';
    var button = d.createElement('button');
    button.type = 'button';
    button.textContent = '\u00d7';
    button.setAttribute('aria-label', 'Schlie\u00dfen');
    var cs = button.style;
    cs.position = 'absolute';
    cs.top = '8px';
    cs.right = '8px';
    cs.width = cs.height = '40px';
    cs.border = '0';
    cs.borderRadius = '50%';
    cs.background = 'rgba(0,0,0,.55)';
    cs.color = '#fff';
    cs.font = '24px/1 system-ui, sans-serif';
    cs.cursor = 'pointer';
    button.addEventListener('click', close);
    var frame = makeFrame(src, '80vh');
    // Two guards keep the focus inside the box.
    box.appendChild(guard(function () { frame.focus(); }));
    box.appendChild(button);
    box.appendChild(frame);
    box.appendChild(guard(function () { button.focus(); }));
    layer.appendChild(box);
    layer.addEventListener('click', function (event) {
      if (event.target === layer) close();
    });
    var entry = { frame: frame, host: el, overlay: true };
    frames.push(entry);
    overlay = { layer: layer, entry: entry, host: el, overflow: d.documentElement.style.overflow };
    d.documentElement.style.overflow = 'hidden';
    d.body.appendChild(layer);
    d.addEventListener('keydown', onKey);
    button.focus();
  }

  function close() {
    if (!overlay) return;
    var open = overlay;
    overlay = null;
    d.removeEventListener('keydown', onKey);
    if (open.layer.parentNode) open.layer.parentNode.removeChild(open.layer);
    frames = frames.filter(function (f) { return f !== open.entry; });
    d.documentElement.style.overflow = open.overflow;
    if (typeof open.host.focus === 'function') open.host.focus();
  }

  function isHttps(address) {
    if (typeof address !== 'string' || !/^https:\/\//i.test(address)) return false;
    try {
      return new URL(address).protocol === 'https:';
    } catch (e) {
      return false;
    }
  }

  w.addEventListener('message', function (event) {
    if (event.origin !== ORIGIN) return;
    var entry = null;
    for (var i = 0; i < frames.length; i++) if (frames[i].frame.contentWindow === event.source) entry = frames[i];
    var data = event.data;
    if (!entry || !data || typeof data !== 'object' || typeof data.type !== 'string') return;
    if (data.type === 'qvl-buchung:hoehe') {
      var height = Number(data.hoehe);
      if (!entry.overlay && height > 0 && height < 20000) entry.frame.style.height = Math.ceil(height) + 'px';
      if (data.schema === 'light' || data.schema === 'dark' || data.schema === 'light dark') entry.frame.style.colorScheme = data.schema;
    } else if (data.type === 'qvl-buchung:gebucht') {
      var booked = new CustomEvent('qvl-buchung:gebucht', {
        bubbles: true,
        cancelable: true,
        detail: { terminart: data.terminart, terminartName: data.terminartName, start: data.start, minuten: data.minuten },
      });
      var go = entry.host.dispatchEvent(booked);
      var next = data.weiter;
      if (go && isHttps(next)) {
        w.setTimeout(function () {
          w.location.href = next;
        }, REDIRECT_MS);
      }
    } else if (data.type === 'qvl-buchung:schliessen') {
      if (overlay && overlay.entry === entry) close();
    }
  });

  function scan(root) {
    var base = root && typeof root.querySelectorAll === 'function' ? root : d;
    var found = base.querySelectorAll('[data-qvl-buchung],[data-qvl-buchung-fenster]');
    for (var i = 0; i < found.length; i++) {
      var el = found[i];
      if (el.hasAttribute('data-qvl-fertig')) continue;
      if (el.hasAttribute('data-qvl-buchung')) embedInline(el);
      else prepareOverlay(el);
    }
  }

  w.qvlBuchung = { scan: scan, close: close };
  if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', function () { scan(d); });
  else scan(d);
})();
