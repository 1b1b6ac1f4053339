// The dashboard page: fetches /api/progress every 2 s and puts it in the page. Everything from the journal goes
// in as text (textContent, attributes of SVG shapes as numbers): never as markup.
'use strict';

(function () {
  const refreshMs = 2000;
  let texts = {};

  function t(key) {
    return Object.prototype.hasOwnProperty.call(texts, key) ? texts[key] : key;
  }

  function cell(row, value, className) {
    const td = document.createElement('td');
    if (className) td.className = className;
    td.textContent = value === null || value === undefined ? '' : String(value);
    row.appendChild(td);
    return td;
  }

  function number(n) {
    return typeof n === 'number' && isFinite(n) ? n.toLocaleString(document.documentElement.lang) : t('unknown');
  }

  function duration(seconds) {
    if (typeof seconds !== 'number' || seconds < 0) return t('unknown');
    const h = Math.floor(seconds / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    const s = Math.floor(seconds % 60);
    return h + ':' + String(m).padStart(2, '0') + ':' + String(s).padStart(2, '0');
  }

  function chart(perMinute) {
    const ns = 'http://www.w3.org/2000/svg';
    const width = 180;
    const height = 32;
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('class', 'chart');
    svg.setAttribute('width', String(width));
    svg.setAttribute('height', String(height));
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

  function replaceRows(tbody, rows) {
    while (tbody.firstChild) tbody.removeChild(tbody.firstChild);
    rows.forEach(function (r) { tbody.appendChild(r); });
  }

  function listRows(lists) {
    if (!lists.length) {
      const tr = document.createElement('tr');
      cell(tr, t('noLists'), 'empty').colSpan = 8;
      return [tr];
    }
    return lists.map(function (l) {
      const tr = document.createElement('tr');
      tr.className = 'list';
      cell(tr, l.name, 'name');
      cell(tr, number(l.written), 'n written');
      cell(tr, number(l.void), 'n void');
      cell(tr, number(l.failed), 'n failed');
      cell(tr, l.remaining === null ? t('unknown') : number(l.remaining), 'n remaining');
      const bar = document.createElement('progress');
      if (typeof l.rows === 'number' && l.rows > 0) {
        bar.max = l.rows;
        bar.value = Math.min(l.rows, l.written + l.void);
      }
      cell(tr, '', 'bar').appendChild(bar);
      cell(tr, (Math.round(l.ratePerMinute * 10) / 10) + ' ' + t('perMinute'), 'n rate');
      cell(tr, duration(l.secondsLeft), 'n left');
      return tr;
    });
  }

  function stationRows(stations) {
    return stations.map(function (s) {
      const tr = document.createElement('tr');
      tr.className = 'station';
      cell(tr, s.name, 'name');
      const known = ['writing', 'paused', 'idle', 'alarm', 'nocontact'].indexOf(s.state) >= 0 ? s.state : 'idle';
      const state = cell(tr, t(known), 'state state-' + known);
      if (known === 'alarm') state.textContent = t('alarm') + ': ' + s.alarm;
      cell(tr, number(s.written), 'n written');
      cell(tr, '', 'chart').appendChild(chart(s.perMinute));
      cell(tr, number(s.heldRows), 'n held');
      const last = s.lastEvent;
      const lastCell = cell(tr, last ? t(last.result) + ' ' + last.epc + ' · ' + number(last.secondsAgo) + ' ' +
                                      t('secondsAgo')
                                    : t('none'), 'last');
      // The tag a station has in hand: with no contact, the one a supervisor goes to look at.
      if (typeof s.pendingEpc === 'string' && s.pendingEpc) {
        const hand = document.createElement('div');
        hand.className = 'in-hand';
        hand.textContent = t('inHand') + ': ' + s.pendingEpc;
        lastCell.appendChild(hand);
      }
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
    document.getElementById('error').textContent = error ? '(' + error + ')' : '';
    document.querySelectorAll('table').forEach(function (table) { table.classList.add('stale'); });
  }

  function render(data) {
    document.getElementById('unreachable').hidden = true;
    document.getElementById('slow').hidden = data.journal !== 'slow';
    showAge(data.ageSeconds);
    document.querySelectorAll('table').forEach(function (table) { table.classList.remove('stale'); });
    const at = document.getElementById('at');
    at.dateTime = data.at;
    at.textContent = new Date(data.at).toLocaleString(document.documentElement.lang);
    replaceRows(document.querySelector('#lists tbody'), listRows(data.lists || []));
    replaceRows(document.querySelector('#stations tbody'), stationRows(data.stations || []));
  }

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
