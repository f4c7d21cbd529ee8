// The live page: everything arrives on one stream of Server-Sent Events
// (/events): a snapshot ("hello": settings, stations, recent frames,
// status), then each frame and station as they come and the status every
// second. Text from the air is only ever set as text, never as markup.
'use strict';

const kMaxFrames = 500;
const kMeterFloor = -60;  // dBFS at the meter's left end
// Where a receiver's audio should sit: RMS in this band, peaks below 0 dBFS.
const kBand = { low: -30, high: -10 };
const kSymbols = {
  '/!': 'police', '/#': 'digipeater', '/$': 'phone', '/&': 'gateway', "/'": 'aircraft', '/-': 'house',
  '/.': 'cross', '/<': 'motorcycle', '/=': 'train', '/>': 'car', '/O': 'balloon', '/R': 'RV', '/U': 'bus',
  '/X': 'helicopter', '/Y': 'yacht', '/[': 'person', '/^': 'aircraft', '/_': 'weather station',
  '/a': 'ambulance', '/b': 'bicycle', '/f': 'fire truck', '/j': 'jeep', '/k': 'truck', '/r': 'repeater',
  '/s': 'ship', '/u': 'truck', '/v': 'van', '/y': 'house with yagi', '\\#': 'digipeater', '\\&': 'gateway',
  '\\-': 'house', '\\>': 'car', '\\_': 'weather station', '\\k': 'SUV',
};

const state = {
  config: {},
  frames: [],        // newest first
  stations: new Map(),
  paused: false,
  held: [],          // frames that came while paused
  sortKey: 'last_heard_us',
  sortDown: true,
  clockOffsetMs: 0,  // the server's clock less this browser's
};

const $ = (id) => document.getElementById(id);

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function call(a) {
  if (!a) return '';
  return a.ssid ? a.callsign + '-' + a.ssid : a.callsign;
}

// The frame as a TNC2 line, the star after the last digipeater that
// repeated it.
function tnc2(f) {
  if (!f.source) return f.info_text || '';
  const path = f.path || [];
  let last = -1;
  path.forEach((p, i) => { if (p.h) last = i; });
  const via = path.map((p, i) => call(p) + (i === last ? '*' : '')).join(',');
  return call(f.source) + '>' + call(f.destination) + (via ? ',' + via : '') + ':' + (f.info_text || '');
}

function fixed(v, digits) { return typeof v === 'number' ? v.toFixed(digits) : ''; }

function symbolName(symbol) {
  if (!symbol || symbol.length < 2) return '';
  // An overlay character in place of the table stands for the alternate table.
  const table = symbol.charAt(0) === '/' ? '/' : '\\';
  return kSymbols[table + symbol.charAt(1)] || '';
}

// One line on what an APRS frame means.
function summary(f) {
  const a = f.aprs;
  if (!a) return f.type && f.type !== 'UI' ? f.type : '';
  const parts = [];
  const where = typeof a.latitude === 'number' ? fixed(a.latitude, 4) + ' ' + fixed(a.longitude, 4) : '';
  switch (a.type) {
    case 'message':
      parts.push('message to ' + (a.addressee || '?') + ': ' + (a.text || (a.ack ? 'ack ' + a.ack : a.rej ? 'rej ' + a.rej : '')));
      break;
    case 'status': parts.push('status: ' + (a.text || a.comment || '')); break;
    case 'object': case 'item':
      parts.push(a.type + ' ' + (a.name || '') + (a.alive === false ? ' (killed)' : '') + (where ? ' at ' + where : ''));
      break;
    case 'weather': {
      const w = a.weather || {};
      parts.push('weather' + (where ? ' at ' + where : ''));
      if (typeof w.temperature === 'number') parts.push(fixed(w.temperature, 1) + ' °C');
      if (typeof w.wind_speed === 'number') parts.push('wind ' + fixed(w.wind_speed, 1) + ' m/s' +
        (typeof w.wind_direction === 'number' ? ' ' + w.wind_direction + '°' : ''));
      if (typeof w.humidity === 'number') parts.push(w.humidity + ' %');
      if (typeof w.pressure === 'number') parts.push(fixed(w.pressure, 1) + ' hPa');
      break;
    }
    case 'telemetry': parts.push('telemetry' + (a.telemetry ? ' #' + a.telemetry.sequence : '')); break;
    case 'position': parts.push('position ' + where); break;
    default: parts.push(a.type || 'APRS');
  }
  if (a.type === 'position' || a.type === 'object' || a.type === 'item') {
    const name = symbolName(a.symbol);
    if (name) parts.push(name);
    if (typeof a.speed === 'number') parts.push(Math.round(a.speed) + ' km/h' +
      (typeof a.course === 'number' ? ' ' + Math.round(a.course) + '°' : ''));
    if (typeof a.altitude === 'number') parts.push(Math.round(a.altitude) + ' m');
  }
  if (a.mic_e) parts.push(a.mic_e);
  if (a.error) parts.push('(' + a.error + ')');
  return parts.join(', ');
}

// ---- frames

function frameRow(f) {
  const tr = el('tr');
  if (f.fcs_ok === false) tr.className = 'failed';
  tr.dataset.id = f.id;
  const t = (f.time || '').replace(/^.*T/, '').replace(/\.\d+Z$/, '');
  tr.append(el('td', 'time', t), el('td', 'channel', String(f.channel)));
  const line = el('td', 'line');
  if (f.fcs_ok === false) line.append(el('span', 'mark failed', 'FCS failed'));
  if (f.fx25_corrected !== undefined) line.append(el('span', 'mark fx25', 'FX.25 ' + f.fx25_corrected));
  if (f.repaired_bits) line.append(el('span', 'mark repaired', 'repaired ' + f.repaired_bits));
  line.append(document.createTextNode(tnc2(f)));
  tr.append(line, el('td', 'meaning', summary(f)));
  return tr;
}

function frameMatches(f, filter) {
  if (!filter) return true;
  return (tnc2(f) + ' ' + summary(f)).toLowerCase().includes(filter);
}

function renderFrames() {
  const filter = $('frame-filter').value.trim().toLowerCase();
  const body = el('tbody');
  for (const f of state.frames) {
    if (frameMatches(f, filter)) body.append(frameRow(f));
  }
  $('frames').replaceChild(body, $('frames').tBodies[0]);
  $('frame-count').textContent = state.frames.length;
}

function addFrame(f) {
  if (state.paused) {
    state.held.push(f);
    $('paused-note').textContent = state.held.length + ' new while paused';
    return;
  }
  state.frames.unshift(f);
  if (state.frames.length > kMaxFrames) state.frames.length = kMaxFrames;
  const filter = $('frame-filter').value.trim().toLowerCase();
  if (frameMatches(f, filter)) {
    const body = $('frames').tBodies[0];
    body.insertBefore(frameRow(f), body.firstChild);
    while (body.rows.length > kMaxFrames) body.deleteRow(-1);
  }
  $('frame-count').textContent = state.frames.length;
}

// ---- stations

function ago(us) {
  const s = Math.max(0, Math.round((Date.now() + state.clockOffsetMs - us / 1000) / 1000));
  if (s < 60) return s + ' s ago';
  if (s < 3600) return Math.floor(s / 60) + ' min ago';
  if (s < 86400) return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min ago';
  return Math.floor(s / 86400) + ' d ago';
}

function stationRow(s) {
  const tr = el('tr');
  tr.dataset.callsign = s.callsign;
  const heard = s.last_direct ? 'direct' : 'via ' + (s.via || '?');
  tr.append(
    el('td', 'callsign', s.callsign),
    el('td', 'ago', ago(s.last_heard_us)),
    el('td', 'frames', String(s.frames)),
    el('td', s.last_direct ? 'direct' : 'via', heard),
    el('td', 'path', s.path || ''),
    el('td', 'symbol', s.symbol ? s.symbol + ' ' + symbolName(s.symbol) : ''),
    el('td', 'comment', s.comment || s.status || ''),
    el('td', 'location distance', typeof s.distance_km === 'number' ? s.distance_km.toFixed(1) + ' km' : ''),
    el('td', 'location bearing', typeof s.bearing === 'number' ? s.bearing + '°' : ''));
  tr.querySelector('.ago').dataset.us = s.last_heard_us;
  tr.addEventListener('click', () => focusStation(s.callsign));
  return tr;
}

function compare(a, b) {
  const k = state.sortKey;
  const x = a[k], y = b[k];
  let r;
  if (x === undefined || x === null) r = (y === undefined || y === null) ? 0 : 1;
  else if (y === undefined || y === null) r = -1;
  else if (typeof x === 'number' && typeof y === 'number') r = x - y;
  else r = String(x).localeCompare(String(y));
  if (x !== undefined && x !== null && y !== undefined && y !== null && state.sortDown) r = -r;
  return r !== 0 ? r : a.callsign.localeCompare(b.callsign);
}

function renderStations() {
  const filter = $('station-filter').value.trim().toLowerCase();
  const directOnly = $('direct-only').checked;
  const list = [...state.stations.values()].filter((s) =>
    (!directOnly || s.direct) &&
    (!filter || [s.callsign, s.path, s.comment, s.status, s.symbol].join(' ').toLowerCase().includes(filter)));
  list.sort(compare);
  const body = el('tbody');
  for (const s of list) body.append(stationRow(s));
  $('stations').replaceChild(body, $('stations').tBodies[0]);
  $('station-count').textContent = state.stations.size;
  for (const th of $('stations').tHead.rows[0].cells) {
    th.classList.toggle('sorted-up', th.dataset.key === state.sortKey && !state.sortDown);
    th.classList.toggle('sorted-down', th.dataset.key === state.sortKey && state.sortDown);
  }
}

function tickAgo() {
  for (const td of document.querySelectorAll('#stations td.ago')) td.textContent = ago(Number(td.dataset.us));
}

// ---- map

const map = { leaflet: null, markers: new Map(), tracks: new Map(), fitted: false };

// A plain grid for a map with no network: lines every few degrees,
// labelled, drawn here on each tile.
function gridLayer() {
  const Grid = L.GridLayer.extend({
    createTile(coords) {
      const tile = document.createElement('canvas');
      const size = this.getTileSize();
      tile.width = size.x;
      tile.height = size.y;
      const g = tile.getContext('2d');
      g.fillStyle = '#eef1f5';
      g.fillRect(0, 0, size.x, size.y);
      const map = this._map;
      const origin = coords.scaleBy(size);
      const corner = (dx, dy) => map.unproject(origin.add([dx, dy]), coords.z);
      const nw = corner(0, 0);
      const se = corner(size.x, size.y);
      // Degrees between lines: some four to a tile.
      const span = Math.max(se.lng - nw.lng, 1e-6);
      const step = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 45].find((s) => s >= span / 4) || 90;
      g.strokeStyle = '#c5ccd6';
      g.fillStyle = '#98a2b3';
      g.font = '10px sans-serif';
      const digits = step < 0.1 ? 2 : step < 1 ? 1 : 0;
      for (let lng = Math.ceil(nw.lng / step) * step; lng <= se.lng; lng += step) {
        const x = map.project([nw.lat, lng], coords.z).x - origin.x;
        g.beginPath(); g.moveTo(x + 0.5, 0); g.lineTo(x + 0.5, size.y); g.stroke();
        // Labels whole inside the tile only: a neighbour's would cut them.
        if (x < size.x - 44) g.fillText(lng.toFixed(digits) + '°', x + 2, size.y - 3);
      }
      for (let lat = Math.ceil(se.lat / step) * step; lat <= nw.lat; lat += step) {
        const y = map.project([lat, nw.lng], coords.z).y - origin.y;
        g.beginPath(); g.moveTo(0, y + 0.5); g.lineTo(size.x, y + 0.5); g.stroke();
        if (y > 12 && y < size.y - 16) g.fillText(lat.toFixed(digits) + '°', 2, y - 2);
      }
      return tile;
    },
  });
  return new Grid();
}

function startMap() {
  if (typeof L === 'undefined' || map.leaflet) return;
  map.leaflet = L.map('map', { worldCopyJump: true });
  const loc = state.config.location;
  map.leaflet.setView(loc ? [loc.latitude, loc.longitude] : [20, 0], loc ? 9 : 2);
  const tiles = state.config.map_tiles;
  if (tiles && tiles !== 'none') {
    gridLayer().addTo(map.leaflet);
    L.tileLayer(tiles, {
      maxZoom: 19,
      attribution: tiles.includes('openstreetmap') ? '© OpenStreetMap contributors' : '',
    }).addTo(map.leaflet);
  } else {
    gridLayer().addTo(map.leaflet);
  }
  if (loc) {
    L.circleMarker([loc.latitude, loc.longitude], { radius: 5, color: '#1d2330', fillOpacity: 1 })
      .bindTooltip('this station').addTo(map.leaflet);
  }
}

function popupFor(s) {
  const box = el('div', 'popup');
  box.append(el('b', '', s.callsign), el('br'));
  box.append(document.createTextNode(s.last_heard || ''), el('br'));
  if (s.comment || s.status) box.append(document.createTextNode(s.comment || s.status), el('br'));
  box.append(document.createTextNode(s.path ? 'path ' + s.path : 'direct, no path'));
  return box;
}

function placeStation(s) {
  if (!map.leaflet || typeof s.latitude !== 'number' || typeof s.longitude !== 'number') return;
  const at = [s.latitude, s.longitude];
  let m = map.markers.get(s.callsign);
  if (!m) {
    m = L.circleMarker(at, { radius: 7, color: '#175cd3', weight: 2, fillOpacity: 0.6 }).addTo(map.leaflet);
    m.bindTooltip(s.callsign, { permanent: true, direction: 'right', offset: [8, 0] });
    map.markers.set(s.callsign, m);
  } else {
    m.setLatLng(at);
  }
  m.bindPopup(popupFor(s));
  const points = (s.track || []).map((p) => [p[0], p[1]]);
  let t = map.tracks.get(s.callsign);
  if (points.length > 1) {
    if (!t) {
      t = L.polyline(points, { color: '#175cd3', weight: 2, opacity: 0.6 }).addTo(map.leaflet);
      map.tracks.set(s.callsign, t);
    } else {
      t.setLatLngs(points);
    }
  }
  if (!map.fitted && !state.config.location) {
    map.fitted = true;
    map.leaflet.setView(at, 9);
  }
}

function focusStation(callsign) {
  const s = state.stations.get(callsign);
  const m = map.markers.get(callsign);
  if (!s || !m || !map.leaflet) return;
  map.leaflet.setView(m.getLatLng(), Math.max(map.leaflet.getZoom(), 11), { animate: false });
  m.openPopup();
}

function updateStation(s) {
  state.stations.set(s.callsign, s);
  placeStation(s);
}

// ---- levels, counters, chart

function position(dbfs) {
  const v = Math.min(0, Math.max(kMeterFloor, dbfs));
  return ((v - kMeterFloor) / -kMeterFloor * 100).toFixed(1) + '%';
}

function renderLevels(channels) {
  const box = $('levels');
  const withLevel = channels.filter((c) => 'peak_dbfs' in c);
  box.replaceChildren();
  if (withLevel.length === 0) {
    box.append(el('p', 'none', 'no audio input'));
    return;
  }
  for (const c of withLevel) {
    const meter = el('div', 'meter');
    meter.dataset.channel = c.channel;
    const peak = c.peak_dbfs === null ? -Infinity : c.peak_dbfs;
    const rms = c.rms_dbfs === null ? -Infinity : c.rms_dbfs;
    const text = (v) => (v === -Infinity ? '-inf' : v.toFixed(1));
    const label = el('div', 'label');
    label.append(el('span', '', 'channel ' + c.channel),
      el('span', 'reading', 'peak ' + text(peak) + ' / RMS ' + text(rms) + ' dBFS'));
    const bar = el('div', 'bar');
    const band = el('div', 'band');
    band.style.left = position(kBand.low);
    band.style.width = 'calc(' + position(kBand.high) + ' - ' + position(kBand.low) + ')';
    const r = el('div', 'rms');
    r.style.width = position(rms);
    const p = el('div', 'peak');
    p.style.left = 'calc(' + position(peak) + ' - 2px)';
    bar.append(band, r, p);
    meter.append(label, bar);
    meter.dataset.peak = peak;
    meter.dataset.rms = rms;
    box.append(meter);
  }
}

function renderCounters(status) {
  const sum = (k) => status.channels.reduce((n, c) => n + (c[k] || 0), 0);
  $('count-good').textContent = sum('good');
  $('count-crc').textContent = sum('crc_errors');
  $('count-fx25').textContent = sum('fx25');
  $('count-repaired').textContent = sum('repaired');
  $('count-overloads').textContent = status.overloads;
  $('count-lost').textContent = status.lost_transitions;
}

function renderChart(perMinute) {
  const canvas = $('chart');
  const width = canvas.clientWidth || canvas.width;
  canvas.width = width;
  const g = canvas.getContext('2d');
  const h = canvas.height;
  g.clearRect(0, 0, width, h);
  const top = Math.max(1, ...perMinute);
  const w = width / perMinute.length;
  g.fillStyle = '#175cd3';
  perMinute.forEach((n, i) => {
    const bar = (n / top) * (h - 14);
    g.fillRect(i * w + 1, h - bar, Math.max(1, w - 2), bar);
  });
  g.fillStyle = '#6b7280';
  g.font = '11px sans-serif';
  g.fillText('max ' + top + '/min', 4, 11);
  canvas.dataset.values = perMinute.join(',');
}

function applyStatus(status) {
  state.clockOffsetMs = status.now_us / 1000 - Date.now();
  renderCounters(status);
  renderLevels(status.channels);
  renderChart(status.per_minute);
}

// ---- the stream

function hello(data) {
  state.config = data.config;
  $('version').textContent = data.config.version;
  document.body.classList.toggle('hidden-location', !data.config.location);
  startMap();
  state.stations.clear();
  for (const m of map.markers.values()) m.remove();
  for (const t of map.tracks.values()) t.remove();
  map.markers.clear();
  map.tracks.clear();
  for (const s of data.stations) updateStation(s);
  state.frames = data.frames.slice().reverse();
  state.held = [];
  renderFrames();
  renderStations();
  applyStatus(data.status);
}

function connect() {
  const source = new EventSource('/events');
  const live = (on) => {
    $('connection').textContent = on ? 'live' : 'reconnecting';
    $('connection').classList.toggle('live', on);
  };
  source.addEventListener('open', () => live(true));
  source.addEventListener('error', () => live(false));
  source.addEventListener('hello', (e) => hello(JSON.parse(e.data)));
  source.addEventListener('frame', (e) => {
    const f = JSON.parse(e.data);
    f.arrived = Date.now();  // when it reached the page, beside its time of decoding
    addFrame(f);
  });
  source.addEventListener('station', (e) => {
    updateStation(JSON.parse(e.data));
    renderStations();
  });
  source.addEventListener('status', (e) => applyStatus(JSON.parse(e.data)));
}

function setUp() {
  $('pause').addEventListener('click', () => {
    state.paused = !state.paused;
    $('pause').textContent = state.paused ? 'Resume' : 'Pause';
    if (!state.paused) {
      for (const f of state.held) state.frames.unshift(f);
      if (state.frames.length > kMaxFrames) state.frames.length = kMaxFrames;
      state.held = [];
      $('paused-note').textContent = '';
      renderFrames();
    }
  });
  $('frame-filter').addEventListener('input', renderFrames);
  $('station-filter').addEventListener('input', renderStations);
  $('direct-only').addEventListener('change', renderStations);
  for (const th of $('stations').tHead.rows[0].cells) {
    th.addEventListener('click', () => {
      if (state.sortKey === th.dataset.key) {
        state.sortDown = !state.sortDown;
      } else {
        state.sortKey = th.dataset.key;
        state.sortDown = th.dataset.key === 'last_heard_us' || th.dataset.key === 'frames';
      }
      renderStations();
    });
  }
  setInterval(tickAgo, 1000);
  connect();
}

// For tests and scripts that look at the page: the map and its markers.
window.quorvelPage = { map, state };

setUp();
