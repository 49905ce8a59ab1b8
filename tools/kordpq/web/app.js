// Status pages of kordpq: reads the page from the address, asks the JSON API,
// and redraws the page from the answer every two seconds. Every text from
// the daemon goes into the page as text (textContent), never as markup.
'use strict';

(function () {
  const REFRESH_MS = 2000;
  const app = document.getElementById('app');
  const daemonBadge = document.getElementById('daemon');
  let openDetails = false;
  // What the server lets this page do: {actions: [...], token}, from /api/status.
  let rights = { actions: [], token: '' };
  let message = null;  // the outcome of the last action, shown until the next one
  let queueNames = [];  // for the move target list

  // An element with attributes and children (strings become text nodes).
  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === null || v === undefined) continue;
      if (k === 'class') e.className = v;
      else if (k.startsWith('data-')) e.setAttribute(k, String(v));
      else e[k] = v;
    }
    for (const c of children) {
      if (c === null || c === undefined) continue;
      e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return e;
  }

  const enc = encodeURIComponent;
  const queueUrl = (q) => '/queues/' + enc(q);
  const jobUrl = (q, j) => '/queues/' + enc(q) + '/jobs/' + enc(j);

  function stateTag(text) {
    return el('span', { class: 'state state-' + String(text).replace(/[^a-z]+/gi, '-').toLowerCase() }, text);
  }

  function table(headers, rows, empty) {
    if (rows.length === 0) return el('p', { class: 'muted' }, empty);
    const head = el('tr', {}, ...headers.map((h) => el('th', { class: h.num ? 'num' : null }, h.label)));
    return el('table', {}, el('thead', {}, head), el('tbody', {}, ...rows));
  }

  function row(attrs, cells) {
    return el('tr', attrs, ...cells.map((c) =>
      (c !== null && typeof c === 'object' && !(c instanceof Node)) ? el('td', { class: 'num' }, c.num)
        : el('td', {}, c)));
  }

  function fields(pairs) {
    const dl = el('dl', { class: 'fields' });
    for (const [k, v] of pairs) dl.append(el('dt', {}, k), el('dd', {}, v));
    return dl;
  }

  function holdText(q) { return q.hold ? 'held' : 'no'; }
  function autoRunText(q) { return q.auto_run === 0 ? 'no' : q.auto_run === 1 ? 'yes' : 'stopped'; }

  // ---- actions --------------------------------------------------------------

  function may(word) { return rights.actions.includes(word); }

  async function act(url, body, what) {
    message = { text: what + '\u2026', bad: false };
    try {
      const r = await fetch(url, {
        method: 'POST', cache: 'no-store',
        headers: { 'Content-Type': 'application/json', 'X-Kordpq-Token': rights.token },
        body: JSON.stringify(body || {}),
      });
      const data = await r.json();
      message = r.ok ? { text: what + ': done', bad: false } : { text: what + ': ' + data.error, bad: true };
    } catch (e) {
      message = { text: what + ': the status server did not answer', bad: true };
    }
    refreshNow();
  }

  function button(label, word, url, body, confirmText) {
    if (!may(word)) return null;
    const b = el('button', { type: 'button', 'data-action': word }, label);
    b.addEventListener('click', () => {
      if (confirmText && !window.confirm(confirmText)) return;
      act(url, body, label);
    });
    return b;
  }

  function actionBar(...buttons) {
    const present = buttons.filter((b) => b !== null);
    if (present.length === 0 && !message) return null;
    return el('div', { class: 'actions' }, ...present,
      message ? el('span', { class: message.bad ? 'message bad' : 'message' }, message.text) : null);
  }

  function queueActions(q) {
    const base = '/api/queues/' + enc(q.name) + '/';
    return actionBar(
      q.hold ? button('Release the hold', 'queue:release', base + 'release') : button('Hold the queue', 'queue:hold', base + 'hold'),
      q.despooler === 'not running' ? button('Start the despooler', 'queue:start', base + 'start')
        : button('Stop the despooler', 'queue:stop', base + 'stop'));
  }

  function jobActions(q, j) {
    const base = '/api/queues/' + enc(q.name) + '/jobs/' + enc(j.job) + '/';
    let move = null;
    if (may('job:move')) {
      const targets = queueNames.filter((n) => n !== q.name);
      if (targets.length > 0) {
        const select = el('select', { 'data-target': '' }, ...targets.map((n) => el('option', { value: n }, n)));
        const b = el('button', { type: 'button', 'data-action': 'job:move' }, 'Move to');
        b.addEventListener('click', () => act(base + 'move', { target: select.value }, 'Move to ' + select.value));
        move = el('span', {}, b, ' ', select);
      }
    }
    return actionBar(
      j.state === 0 ? button('Release', 'job:release', base + 'release') : button('Hold', 'job:hold', base + 'hold'),
      button('Delete', 'job:delete', base + 'delete', {}, 'Delete job ' + j.job + ' of ' + q.name + '?'),
      move);
  }

  // ---- pages ----------------------------------------------------------------

  function overview(data) {
    const rows = data.queues.map((q) => row({ 'data-queue': q.name }, [
      el('a', { href: queueUrl(q.name) }, q.name),
      { num: q.number },
      stateTag(q.despooler),
      holdText(q),
      autoRunText(q),
      { num: q.waiting },
      q.job_load_status ? el('span', { class: 'state state-failed', title: q.job_load_text }, 'not loaded')
        : { num: q.jobs },
      q.in_hand ? el('a', { href: jobUrl(q.name, q.in_hand.job), 'data-job': q.in_hand.job },
        q.in_hand.job + ' ' + q.in_hand.name) : '',
      q.in_hand ? { num: q.in_hand.copies } : '',
    ]));
    return [
      el('h1', {}, 'Queues'),
      table([{ label: 'Queue' }, { label: 'Number', num: true }, { label: 'Despooler' }, { label: 'Hold' },
        { label: 'Auto-run' }, { label: 'Waiting', num: true }, { label: 'Jobs', num: true },
        { label: 'Job in hand' }, { label: 'Copies left', num: true }], rows, 'The daemon has no queues.'),
    ];
  }

  function jobRows(queue, jobs) {
    return jobs.map((j) => row({ 'data-job': j.job }, [
      el('a', { href: jobUrl(queue, j.job) }, j.job),
      j.name, j.owner, { num: j.priority }, { num: j.copies }, stateTag(j.state_text), j.reason,
    ]));
  }

  function queuePage(data) {
    const q = data.queue;
    const def = el('details', { open: openDetails },
      el('summary', {}, 'Definition'),
      fields(Object.entries(data.definition).filter(([k]) => !['qustat', 'despooler', 'job_load_status', 'job_load_text'].includes(k))
        .map(([k, v]) => [k, String(v)])));
    def.addEventListener('toggle', () => { openDetails = def.open; });
    const history = data.history.map((h) => row({}, [
      h.time, h.job, h.name, h.owner, { num: h.copies }, stateTag(h.result), h.reason, h.output,
    ]));
    return [
      el('h1', { 'data-queue': q.name }, 'Queue ' + q.name),
      queueActions(q),
      fields([['Number', String(q.number)], ['Despooler', stateTag(q.despooler)], ['Hold', holdText(q)],
        ['Auto-run', autoRunText(q)], ['Jobs', String(q.jobs)], ['Waiting', String(q.waiting)],
        ['Jobs loaded', el('span', { class: q.job_load_status ? 'state state-failed' : null }, q.job_load_text)]]),
      def,
      el('h2', {}, 'Jobs'),
      table([{ label: 'Job' }, { label: 'Name' }, { label: 'Owner' }, { label: 'Priority', num: true },
        { label: 'Copies', num: true }, { label: 'State' }, { label: 'Reason' }],
      jobRows(q.name, data.jobs), 'No jobs are queued.'),
      el('h2', {}, 'History'),
      table([{ label: 'Ended' }, { label: 'Job' }, { label: 'Name' }, { label: 'Owner' },
        { label: 'Copies', num: true }, { label: 'Result' }, { label: 'Reason' }, { label: 'Output' }],
      history, 'No finished jobs are recorded.'),
    ];
  }

  function jobPage(data) {
    const q = data.queue, j = data.job, p = data.preview;
    let preview;
    if (p.state === 'ready') {
      preview = el('img', { src: p.url, alt: 'First page of job ' + j.job });
    } else if (p.state === 'failed') {
      preview = el('p', { class: 'muted' }, 'No preview: ' + p.error);
    } else {
      preview = el('p', { class: 'muted' }, 'The preview is being made\u2026');
    }
    return [
      el('h1', { 'data-queue': q.name, 'data-job': j.job }, 'Job ' + j.job + ' of ',
        el('a', { href: queueUrl(q.name) }, q.name)),
      jobActions(q, j),
      fields([['Name', j.name], ['Owner', j.owner], ['Text', j.text], ['State', stateTag(j.state_text)],
        ['Reason', j.reason], ['Priority', String(j.priority)], ['Copies left', String(j.copies)],
        ['Media', String(j.media)], ['File', j.path]]),
      el('div', { class: 'preview', 'data-preview': p.state }, el('h2', {}, 'Preview'), preview),
    ];
  }

  function connectionsPage(data) {
    const rows = data.connections.map((c) => row({ 'data-kind': c.kind_text }, [c.kind_text, c.node, c.status]));
    return [
      el('h1', {}, 'Connections'),
      table([{ label: 'Kind' }, { label: 'Node' }, { label: 'Program' }], rows, 'No connections.'),
    ];
  }

  // ---- the loop -------------------------------------------------------------

  function route() {
    const parts = location.pathname.split('/').filter((s) => s !== '').map(decodeURIComponent);
    if (parts.length === 0) return { api: '/api/queues', draw: overview, title: 'Queues' };
    if (parts.length === 1 && parts[0] === 'connections') {
      return { api: '/api/connections', draw: connectionsPage, title: 'Connections' };
    }
    if (parts[0] === 'queues' && parts.length === 2) {
      return { api: '/api/queues/' + enc(parts[1]), draw: queuePage, title: 'Queue ' + parts[1] };
    }
    if (parts[0] === 'queues' && parts.length === 4 && parts[2] === 'jobs') {
      return { api: '/api/queues/' + enc(parts[1]) + '/jobs/' + enc(parts[3]), draw: jobPage,
        title: 'Job ' + parts[3] + ' of ' + parts[1] };
    }
    return null;
  }

  function showDaemon(d) {
    const when = d.taken ? new Date(d.taken * 1000).toLocaleTimeString() : '';
    daemonBadge.textContent = d.ok ? 'daemon answering, ' + when : 'daemon not answering: ' + d.error +
      (when ? ' (data of ' + when + ')' : '');
    daemonBadge.className = d.ok ? 'daemon' : 'daemon down';
  }

  let timer = null;
  let current = null;
  function refreshNow() {
    if (timer !== null) clearTimeout(timer);
    if (current) refresh(current);
  }

  async function loadRights() {
    try {
      const r = await fetch('/api/status', { cache: 'no-store' });
      const s = await r.json();
      rights = { actions: s.actions || [], token: s.token || '' };
    } catch (e) {
      rights = { actions: [], token: '' };
    }
    if (rights.actions.includes('job:move')) {
      try {
        const r = await fetch('/api/queues', { cache: 'no-store' });
        queueNames = (await r.json()).queues.map((q) => q.name);
      } catch (e) {
        queueNames = [];
      }
    }
  }

  async function refresh(page) {
    timer = null;
    try {
      const r = await fetch(page.api, { cache: 'no-store', headers: { Accept: 'application/json' } });
      const data = await r.json();
      if (!r.ok) {
        app.replaceChildren(el('h1', {}, page.title), el('p', { class: 'muted' }, data.error || r.statusText));
        app.dataset.state = 'error';
      } else {
        showDaemon(data.daemon);
        app.replaceChildren(...page.draw(data));
        app.dataset.state = 'ready';
      }
    } catch (e) {
      daemonBadge.textContent = 'status server not answering';
      daemonBadge.className = 'daemon down';
    }
    timer = setTimeout(() => refresh(page), REFRESH_MS);
  }

  const page = route();
  if (page) {
    document.title = 'kordpq: ' + page.title;
    current = page;
    loadRights().then(() => refresh(page));
  }
})();
