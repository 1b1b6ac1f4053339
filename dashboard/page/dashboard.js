// The dashboard page: fetches /api/progress every 2 s and puts it in the page. Everything from the journal goes
// in as text (textContent, attributes of SVG shapes as numbers): never as markup.
'use strict';

(function () {
  const refreshMs = 2000;
  let texts = {};

  function t(key) {
    return Object.prototype.hasOwnProperty.call(texts, key) ? texts[key] : key;
  }

  // The controls that turn the order of what follows them around: shown as their escapes, so that a name cannot
  // pose as another ("evil\u202Eenil" as "evilline").
  const bidiControl = /[\u200E\u200F\u202A-\u202E\u2066-\u2069]/;

  // Puts `value` into `element` as text, each bidirectional control as a marked "\uXXXX".
  function putText(element, value) {
    while (element.firstChild) element.removeChild(element.firstChild);
    const text = value === null || value === undefined ? '' : String(value);
    let plain = '';
    for (const c of text) {
      if (!bidiControl.test(c)) {
        plain += c;
        continue;
      }
      if (plain) element.appendChild(document.createTextNode(plain));
      plain = '';
      const esc = document.createElement('span');
      esc.className = 'esc';
      esc.textContent = '\\u' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
      element.appendChild(esc);
    }
    if (plain || !element.firstChild) element.appendChild(document.createTextNode(plain));
    return element;
  }

  function element(tag, className, value) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (value !== undefined) putText(e, value);
    return e;
  }

  function cell(row, value, className) {
    const td = element('td', className, value);
    row.appendChild(td);
    return td;
  }

  function number(n) {
    return typeof n === 'number' && isFinite(n) ? n.toLocaleString(document.documentElement.lang) : t('unknown');
  }

  function rate(perMinute) {
    return typeof perMinute === 'number' && isFinite(perMinute)
      ? (Math.round(perMinute * 10) / 10).toLocaleString(document.documentElement.lang) + ' ' + t('perMinute')
      : t('unknown');
  }

  function duration(seconds) {
    if (typeof seconds !== 'number' || !isFinite(seconds) || seconds < 0) return t('unknown');
    const h = Math.floor(seconds / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    const s = Math.floor(seconds % 60);
    return h > 0 ? t('hoursMinutes').replace('%1', h).replace('%2', String(m).padStart(2, '0'))
                 : t('minutesSeconds').replace('%1', m).replace('%2', String(s).padStart(2, '0'));
  }

  function chart(perMinute) {
    const ns = 'http://www.w3.org/2000/svg';
    const width = 180;
    const height = 32;
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('class', 'chart');
    svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
    svg.setAttribute('preserveAspectRatio', 'none');
    svg.setAttribute('height', '1em');
    const values = Array.isArray(perMinute) ? perMinute.map(Number).filter(isFinite) : [];
    const top = Math.max(1, ...values);
    const bar = width / Math.max(1, values.length);
    values.forEach(function (v, i) {
      const h = Math.round((v / top) * (height - 2));
      const rect = document.createElementNS(ns, 'rect');
      rect.setAttribute('x', String(i * bar));
      rect.setAttribute('y', String(height - h));
      rect.setAttribute('width', String(Math.max(1, bar - 1)));
      rect.setAttribute('height', String(h));
      svg.appendChild(rect);
    });
    return svg;
  }

  function replaceChildren(parent, children) {
    while (parent.firstChild) parent.removeChild(parent.firstChild);
    children.forEach(function (c) { parent.appendChild(c); });
  }

  function figure(kind, value) {
    const f = element('div', 'figure ' + kind);
    f.appendChild(element('span', 'label', t(kind)));
    f.appendChild(element('span', 'big', value));
    return f;
  }

  function orderCards(lists) {
    if (!lists.length) return [element('p', 'empty', t('noLists'))];
    return lists.map(function (l) {
      const card = element('div', 'order list');
      card.dataset.id = String(l.id);
      const head = element('div', 'order-head');
      head.appendChild(element('span', 'name', l.name));
      const pace = element('span', 'pace');
      pace.appendChild(element('span', 'rate', rate(l.ratePerMinute)));
      pace.appendChild(document.createTextNode(' · ' + t('timeLeft') + ' '));
      pace.appendChild(element('span', 'left', duration(l.secondsLeft)));
      head.appendChild(pace);
      card.appendChild(head);
      const figures = element('div', 'figures');
      figures.appendChild(figure('written', number(l.written)));
      figures.appendChild(figure('void', number(l.void)));
      figures.appendChild(figure('remaining', l.remaining === null ? t('unknown') : number(l.remaining)));
      card.appendChild(figures);
      const bar = element('div', 'bar');
      const done = element('div');
      bar.setAttribute('role', 'progressbar');
      if (typeof l.rows === 'number' && l.rows > 0) {
        const part = Math.min(l.rows, l.written + l.void) / l.rows;
        done.style.width = (Math.round(part * 1000) / 10) + '%';
        bar.setAttribute('aria-valuemin', '0');
        bar.setAttribute('aria-valuemax', String(l.rows));
        bar.setAttribute('aria-valuenow', String(Math.min(l.rows, l.written + l.void)));
      } else {
        done.style.width = '0';
      }
      bar.appendChild(done);
      card.appendChild(bar);
      return card;
    });
  }

  // A reason the station recorded as a kind is said in the page's language; one without (an older station) as
  // the station wrote it.
  function reason(kind, text, prefix) {
    const key = prefix + '.' + kind;
    return kind && Object.prototype.hasOwnProperty.call(texts, key) ? texts[key] : (text || '');
  }

  const states = { writing: true, paused: true, nocontact: true, idle: true, alarm: true };

  function stationRows(stations) {
    return stations.map(function (s) {
      const tr = element('tr', 'station');
      cell(tr, s.name, 'name');
      const key = Object.prototype.hasOwnProperty.call(states, s.state) ? s.state : 'idle';
      const state = cell(tr, t(key), 'state state-' + key);
      if (key === 'alarm') putText(state, t('alarm') + ': ' + reason(s.alarmKind, s.alarm, 'alarm'));
      cell(tr, number(s.written), 'n written');
      cell(tr, rate(s.ratePerMinute), 'n rate');
      cell(tr, '', 'chart').appendChild(chart(s.perMinute));
      const v = s.lastVoid;
      const last = cell(tr, v ? reason(v.kind, v.text, 'void') : t('none'), 'void-reason');
      // The tag a station has in hand: with no contact, the one a supervisor goes to look at.
      if (typeof s.pendingEpc === 'string' && s.pendingEpc) {
        last.appendChild(element('div', 'in-hand', t('inHand') + ': ' + s.pendingEpc));
      }
      return tr;
    });
  }

  // The tags written by scan, a row per product: its GTIN, and its name where a station's products file gave one.
  function productRows(products) {
    return products.map(function (p) {
      const tr = element('tr', 'product');
      cell(tr, p.gtin, 'gtin');
      cell(tr, p.name || '', 'name');
      cell(tr, number(p.written), 'n written');
      cell(tr, number(p.void), 'n void');
      return tr;
    });
  }

  // How old the figures are, beside their time: the journal is read beside the server, which answers at once.
  function showAge(seconds) {
    document.getElementById('age').textContent =
      typeof seconds === 'number' && isFinite(seconds) ? '(' + number(Math.round(seconds)) + ' ' + t('secondsAgo') + ')' : '';
  }

  function showUnreachable(error, seconds) {
    document.getElementById('slow').hidden = true;
    document.getElementById('unreachable').hidden = false;
    showAge(seconds);
    putText(document.getElementById('error'), error ? '(' + error + ')' : '');
    document.querySelector('main').classList.add('stale');
    // The banner takes room of its own.
    fit();
  }

  function render(data) {
    document.getElementById('unreachable').hidden = true;
    document.getElementById('slow').hidden = data.journal !== 'slow';
    showAge(data.ageSeconds);
    document.querySelector('main').classList.remove('stale');
    const at = document.getElementById('at');
    at.dateTime = data.at;
    at.textContent = new Date(data.at).toLocaleString(document.documentElement.lang);
    // A product's serials are no order: they are counted in the products' table, not as a card each.
    const lists = (data.lists || []).filter(function (l) { return l.kind !== 'gtin'; });
    const products = data.products || [];
    replaceChildren(document.querySelector('#lists .orders'),
                    lists.length || !products.length ? orderCards(lists) : []);
    document.getElementById('products').hidden = !products.length;
    replaceChildren(document.querySelector('#products tbody'), productRows(products));
    // Few orders and stations get larger type, so that the board fills the screen; many orders go in two
    // columns (see the style sheet).
    const orders = lists.length;
    document.body.dataset.orders = orders <= 2 ? String(orders) : 'many';
    document.body.dataset.stations = (data.stations || []).length <= 4 ? 'few' : 'many';
    replaceChildren(document.querySelector('#stations tbody'), stationRows(data.stations || []));
    fit();
    document.body.dataset.shown = data.at;
  }

  // The figures as large as the style sheet makes them, unless then the board would run past the screen's foot
  // or a figure past its column: then as large as fits, down to a floor kept readable across the hall (past
  // which the page scrolls rather than shrink them further).
  const floorVh = 4.5;

  function fits() {
    const sections = document.querySelectorAll('main > section');
    const foot = sections.length ? sections[sections.length - 1].getBoundingClientRect().bottom : 0;
    if (foot > window.innerHeight || document.documentElement.scrollWidth > window.innerWidth) return false;
    for (const e of document.querySelectorAll('.figure .big, .figures'))
      if (e.scrollWidth > e.clientWidth) return false;
    return true;
  }

  function fit() {
    const style = document.body.style;
    style.removeProperty('--big');
    const first = document.querySelector('.figure .big');
    if (first && !fits()) {
      // Halved in turn between a size that fits and one that does not: a few layouts, all before the next paint.
      let low = floorVh * window.innerHeight / 100;
      let high = parseFloat(getComputedStyle(first).fontSize);
      for (let i = 0; i < 12 && high - low > 0.5; ++i) {
        const mid = (low + high) / 2;
        style.setProperty('--big', mid + 'px');
        if (fits()) low = mid;
        else high = mid;
      }
      style.setProperty('--big', Math.floor(low) + 'px');
    }
    document.body.dataset.fitted = window.innerWidth + 'x' + window.innerHeight;
  }

  window.addEventListener('resize', fit);

  async function loadTexts() {
    const answer = await fetch('/api/texts', { credentials: 'same-origin', cache: 'no-store' });
    const data = await answer.json();
    texts = data.texts || {};
    document.documentElement.lang = data.lang === 'en' ? 'en' : 'zh';
    document.querySelectorAll('[data-text]').forEach(function (e) { e.textContent = t(e.dataset.text); });
    document.title = t('title');
  }

  async function refresh() {
    try {
      if (!Object.keys(texts).length) await loadTexts();
      const answer = await fetch('/api/progress', { credentials: 'same-origin', cache: 'no-store' });
      const data = await answer.json();
      if (data.journal === 'ok' || data.journal === 'slow') render(data);
      else showUnreachable(data.error, data.ageSeconds);
    } catch (e) {
      showUnreachable(String(e));
    } finally {
      setTimeout(refresh, refreshMs);
    }
  }

  refresh();
})();
