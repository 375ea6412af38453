// The service's web page: identify from the microphone or a file, and
// browse the catalogue. Every text from the catalogue is set with
// textContent: titles come from users' files and may hold markup.
'use strict';

const CLIP_SECONDS = 11;
const RATE = 8000;            // what the phone sends: 8 kHz, 16-bit, mono
const IMAGE_HEADER = 4096;    // the phone's image: a fixed header, then the samples
const PAGE = 20;
const $ = (id) => document.getElementById(id);

// ---- The recording the phone sends ---------------------------------------

// The phone's WAV image: RIFF size most-significant byte first, a
// bits-per-sample field of 1, a padding chunk up to offset 4088 and a data
// chunk of size 0 that runs to the end; 11 s of samples from offset 4096.
function wavImage(samples) {
  const count = CLIP_SECONDS * RATE;
  const buffer = new ArrayBuffer(IMAGE_HEADER + count * 2);
  const view = new DataView(buffer);
  const tag = (at, text) => { for (let i = 0; i < 4; i++) view.setUint8(at + i, text.charCodeAt(i)); };
  tag(0, 'RIFF');
  view.setUint32(4, buffer.byteLength - 8, false);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, RATE, true);
  view.setUint32(28, RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 1, true);
  tag(36, 'PAD ');
  view.setUint32(40, IMAGE_HEADER - 44 - 8, true);
  tag(4088, 'data');
  for (let i = 0; i < count && i < samples.length; i++) {
    const value = Math.max(-1, Math.min(32767 / 32768, samples[i]));
    view.setInt16(IMAGE_HEADER + 2 * i, Math.round(value * 32768), true);
  }
  return buffer;
}

// Resamples mono samples to 8 kHz with the browser's own resampler (an
// offline audio graph rendered at 8 kHz filters before it decimates).
async function to8k(samples, rate) {
  const length = Math.max(1, Math.round(samples.length * RATE / rate));
  const offline = new OfflineAudioContext(1, length, RATE);
  const buffer = offline.createBuffer(1, samples.length, rate);
  buffer.copyToChannel(samples, 0);
  const source = offline.createBufferSource();
  source.buffer = buffer;
  source.connect(offline.destination);
  source.start();
  const rendered = await offline.startRendering();
  return rendered.getChannelData(0);
}

// ---- Showing the answer ----------------------------------------------------

function setStatus(text, bad) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('bad', Boolean(bad));
}

function clearAnswer() {
  $('answer-audio').pause();
  $('answer').hidden = true;
  $('again').hidden = true;
  $('answer-links').replaceChildren();
  setStatus('');
}

// Focus that would be lost (on a button just disabled or hidden, or on
// nothing) goes to `element`, so the keyboard carries on from there.
function keepFocus(element) {
  const now = document.activeElement;
  if (!now || now === document.body || now.disabled || !now.checkVisibility()) element.focus();
}

function offerAgain() {
  $('again').hidden = false;
  keepFocus($('again'));
}

// Only web addresses become links; anything else (javascript:, data:) from
// a stored song is left out.
function safeLink(address) {
  try {
    const url = new URL(address, window.location.href);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch (error) {
    return null;
  }
}

const LINK_NAMES = [
  ['fullSong', 'Buy the full song'],
  ['ringer', 'Ringtone'],
  ['wallpaper', 'Wallpaper'],
  ['recommend', 'You may also like'],
];

function fillLinks(list, song) {
  list.replaceChildren();
  for (const [key, name] of LINK_NAMES) {
    const address = song.links && song.links[key] ? safeLink(song.links[key]) : null;
    if (!address) continue;
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = address;
    link.rel = 'noopener noreferrer';
    link.target = '_blank';
    link.textContent = name;
    item.append(link);
    list.append(item);
  }
}

function showCover(picture, song) {
  picture.hidden = !song.cover;
  if (song.cover) {
    picture.src = song.cover + '?size=400';
    picture.alt = 'Cover of ' + (song.album || song.title);
  }
}

// Plays a song in the browser's own player, from `from` seconds (a media
// fragment, so the player starts there without fetching the beginning).
function play(player, song, from) {
  player.src = song.audio + (from > 0 ? '#t=' + from.toFixed(1) : '');
  player.hidden = false;
  player.play().catch(() => {});
}

function showSong(song, offsetSeconds, foundAt) {
  $('answer-title').textContent = song.title;
  $('answer-artist').textContent = song.artist ? 'by ' + song.artist : '';
  $('answer-album').textContent = song.album;
  $('answer-album-line').hidden = !song.album;
  showCover($('answer-cover'), song);
  fillLinks($('answer-links'), song);
  const from = Math.max(0, offsetSeconds || 0);
  const button = $('answer-play');
  button.textContent = 'Play from ' + minutes(from);
  button.onclick = () => play($('answer-audio'), song, from);
  $('answer-audio').hidden = true;
  $('answer-audio').removeAttribute('src');
  $('answer').hidden = false;
  setStatus('Found it: ' + song.title + (song.artist ? ' by ' + song.artist : '')
    + (foundAt === undefined ? '' : ', found at ' + minutes(foundAt) + ' in the file'));
  remember(song);
  // While listening on, the focus stays on the switch that stops it.
  if (!$('keep').checked) $('answer-title').focus();
}

// Posts an image: the service's answer, or why there is none (`trouble`).
async function ask(image) {
  let reply;
  try {
    reply = await fetch('/api/identify', { method: 'POST', body: image, headers: { 'Content-Type': 'audio/wav' } });
  } catch (error) {
    return { trouble: 'The service could not be reached. Check the connection and try again.' };
  }
  let answer = null;
  try {
    answer = await reply.json();
  } catch (error) {
    answer = null;
  }
  if (!reply.ok || !answer) {
    const why = answer && answer.error ? answer.error : 'status ' + reply.status;
    return { trouble: 'The service could not identify the recording (' + why + ').' };
  }
  return { answer };
}

// Shows what ask() gave; true when the service answered. `foundAt`: where
// in a file the song was found.
function showAnswer(result, foundAt) {
  const answer = result.answer;
  if (result.trouble) {
    setStatus(result.trouble, true);
  } else if (answer.matched) {
    showSong(answer.song, answer.offsetSeconds, foundAt);
  } else if (answer.heard === false) {
    setStatus('Heard nothing: the recording is silent. Hold the device nearer the music and try again.');
  } else {
    setStatus('This song is not in the catalogue.');
  }
  offerAgain();
  return !result.trouble;
}

// Posts an image and shows what the service says; true when it answered.
async function identify(image) {
  setStatus('Identifying…');
  return showAnswer(await ask(image));
}

// ---- The microphone -------------------------------------------------------

let recording = null; // { stream, context, timer, cancel }

function stopRecording() {
  if (!recording) return;
  clearInterval(recording.timer);
  recording.stream.getTracks().forEach((track) => track.stop());
  recording.context.close();
  recording = null;
  $('recording').hidden = true;
  $('listen').disabled = false;
}

function microphoneTrouble(error) {
  if (error.name === 'NotAllowedError' || error.name === 'SecurityError') {
    return 'The browser was not allowed to use the microphone. Allow it in the site settings and try again.';
  }
  if (error.name === 'NotFoundError' || error.name === 'OverconstrainedError') {
    return 'No microphone was found on this device.';
  }
  if (error.name === 'NotReadableError') {
    return 'The microphone is in use by another program or cannot be opened.';
  }
  return 'The microphone could not be opened (' + error.message + ').';
}

// `continuing`: the next clip of keep-listening mode, which leaves the last
// answer in view until there is a new one.
async function listen(continuing) {
  if (!continuing) clearAnswer();
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    setStatus(window.isSecureContext
      ? 'This browser cannot record sound. Identify a file instead.'
      : 'Browsers lend the microphone only to secure (https) pages or to pages of this same computer. Open the service’s https address (serve --https), identify a file instead, or open the page on the computer that runs the service.', true);
    offerAgain();
    return;
  }
  $('listen').disabled = true;
  setStatus('Asking for the microphone…');
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (error) {
    $('listen').disabled = false;
    $('keep').checked = false;
    setStatus(microphoneTrouble(error), true);
    offerAgain();
    return;
  }
  const context = new AudioContext();
  await context.resume();
  const source = context.createMediaStreamSource(stream);
  const analyser = context.createAnalyser();
  analyser.fftSize = 2048;
  // A script processor hands over every block as it comes; the whole clip
  // is kept in one buffer sized for 11 s at the device's rate.
  const processor = context.createScriptProcessor(4096, 1, 1);
  const needed = Math.ceil(CLIP_SECONDS * context.sampleRate);
  const clip = new Float32Array(needed);
  let filled = 0;
  const level = new Float32Array(analyser.fftSize);
  recording = { stream, context, timer: 0 };
  $('recording').hidden = false;
  keepFocus($('cancel'));
  $('countdown').textContent = String(CLIP_SECONDS);
  setStatus('Listening for 11 seconds…');
  const done = new Promise((resolve) => {
    processor.onaudioprocess = (event) => {
      const input = event.inputBuffer.getChannelData(0);
      const take = Math.min(input.length, needed - filled);
      clip.set(input.subarray(0, take), filled);
      filled += take;
      if (filled >= needed) resolve(true);
    };
    recording.cancel = () => resolve(false);
  });
  recording.timer = setInterval(() => {
    const left = Math.ceil((needed - filled) / context.sampleRate);
    $('countdown').textContent = String(Math.max(0, left));
    analyser.getFloatTimeDomainData(level);
    let sum = 0;
    for (const v of level) sum += v * v;
    $('level').value = Math.min(1, Math.sqrt(Math.sqrt(sum / level.length)) * 1.5);
  }, 100);
  source.connect(analyser);
  source.connect(processor);
  processor.connect(context.destination); // it runs only when connected; its output is silence
  const complete = await done;
  const rate = context.sampleRate;
  processor.onaudioprocess = null;
  stopRecording();
  if (!complete) {
    $('keep').checked = false;
    setStatus('Stopped listening.');
    offerAgain();
    return;
  }
  const answered = await identify(wavImage(await to8k(clip, rate)));
  // Listening on: the next clip starts as soon as this one is answered; a
  // service that does not answer ends it.
  if (!answered) $('keep').checked = false;
  if ($('keep').checked) {
    $('again').hidden = true;
    listen(true);
  }
}

// ---- A file ----------------------------------------------------------------

let chosen = null; // { samples (mono), rate, name }

function minutes(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
}

async function openFile(file) {
  clearAnswer();
  $('stretch').hidden = true;
  $('file-progress').hidden = true;
  chosen = null;
  if (!file) return;
  setStatus('Reading ' + file.name + '…');
  let decoded;
  const context = new AudioContext();
  try {
    decoded = await context.decodeAudioData(await file.arrayBuffer());
  } catch (error) {
    setStatus('This browser cannot read ' + file.name + ' as audio.', true);
    offerAgain();
    return;
  } finally {
    context.close();
  }
  const samples = new Float32Array(decoded.length);
  for (let c = 0; c < decoded.numberOfChannels; c++) {
    const channel = decoded.getChannelData(c);
    for (let i = 0; i < channel.length; i++) samples[i] += channel[i] / decoded.numberOfChannels;
  }
  chosen = { samples, rate: decoded.sampleRate, name: file.name };
  const latest = Math.max(0, decoded.duration - CLIP_SECONDS);
  const start = $('start');
  start.max = String(Math.floor(latest * 2) / 2);
  start.value = String(Math.floor(latest / 2));
  start.disabled = latest === 0;
  showStart();
  $('file-name').textContent = file.name + ' (' + minutes(decoded.duration) + ')';
  $('stretch').hidden = false;
  $('long-file').hidden = decoded.duration < LONG_FILE_SECONDS;
  $('tracklist').hidden = true;
  $('tracklist-downloads').hidden = true;
  $('tracklist-progress').value = 0;
  $('tracklist-status').textContent = '';
  $('send-file').disabled = decoded.duration < 2;
  setStatus(decoded.duration < 2 ? 'This file is too short: at least 2 seconds are needed.' : 'Choose where the 11 seconds start, then identify.', decoded.duration < 2);
}

function showStart() {
  const from = Number($('start').value);
  $('start-text').textContent = minutes(from) + ' to ' + minutes(from + CLIP_SECONDS);
}

// At most this many stretches of a file are sent before it is called not in
// the catalogue: each is another chance of an outside song scoring high by
// chance, and another wait. Eight stretches of a 20-minute mix land about
// 3 minutes apart, in different songs of a mix of ordinary songs.
const MAX_FILE_WINDOWS = 8;

// Where the stretches sent start, in the order they are tried: the chosen
// place, then places spread evenly from the start to the last whole
// stretch, in file order, leaving out those that would mostly repeat the
// chosen one.
function windowStarts(chosenStart, latest) {
  const starts = [chosenStart];
  const spread = Math.min(MAX_FILE_WINDOWS - 1, Math.ceil(latest / CLIP_SECONDS) + 1);
  for (let k = 0; k < spread; k++) {
    const at = spread === 1 ? 0 : latest * k / (spread - 1);
    if (Math.abs(at - chosenStart) >= CLIP_SECONDS / 2) starts.push(at);
  }
  return starts;
}

// Sends the chosen stretch, then, while none is answered, the other places
// of the file; stops at the first answer or when the service fails.
async function sendFile() {
  if (!chosen) return;
  const file = chosen;
  clearAnswer();
  const latest = Math.max(0, file.samples.length / file.rate - CLIP_SECONDS);
  const starts = windowStarts(Number($('start').value), latest);
  const progress = $('file-progress');
  progress.max = starts.length;
  progress.value = 0;
  progress.hidden = starts.length === 1;
  $('send-file').disabled = true;
  let heard = false;
  let last = null;
  try {
    for (let n = 0; n < starts.length; n++) {
      setStatus(starts.length === 1 ? 'Identifying…'
        : 'Identifying: place ' + (n + 1) + ' of ' + starts.length + ' in the file (from ' + minutes(starts[n]) + ')…');
      const from = Math.floor(starts[n] * file.rate);
      const stretch = file.samples.subarray(from, Math.min(file.samples.length, from + CLIP_SECONDS * file.rate));
      last = await ask(wavImage(await to8k(stretch, file.rate)));
      progress.value = n + 1;
      // Another file was chosen meanwhile: its own answer is what counts.
      if (chosen !== file) return;
      if (last.trouble || last.answer.matched) {
        // Found where the song itself begins when that is inside the
        // stretch (its offset in the song is then negative).
        const foundAt = last.trouble ? 0 : starts[n] + Math.max(0, -(last.answer.offsetSeconds || 0));
        showAnswer(last, starts.length === 1 ? undefined : foundAt);
        return;
      }
      heard = heard || last.answer.heard !== false;
    }
    showAnswer({ answer: { matched: false, heard } });
  } finally {
    progress.hidden = true;
    $('send-file').disabled = false;
  }
}

// ---- What played (kept in this browser) -------------------------------------

const HISTORY_KEY = 'melodex.history';
const HISTORY_LIMIT = 1000; // the oldest go first

function readHistory() {
  try {
    const stored = JSON.parse(window.localStorage.getItem(HISTORY_KEY) || '[]');
    return Array.isArray(stored) ? stored : [];
  } catch (error) {
    return [];
  }
}

function writeHistory(entries) {
  try {
    window.localStorage.setItem(HISTORY_KEY, JSON.stringify(entries.slice(-HISTORY_LIMIT)));
  } catch (error) {
    // Storage full or refused (a private window): the list lives until the page closes.
  }
}

// A song found: a new line, or, when it is the song of the last line (heard
// again while listening on), that line's last time moves on.
function remember(song) {
  const entries = readHistory();
  const now = new Date().toISOString();
  const last = entries[entries.length - 1];
  if (last && last.id === song.id) {
    last.until = now;
  } else {
    entries.push({ at: now, until: now, id: song.id, title: song.title, artist: song.artist, album: song.album });
  }
  writeHistory(entries);
  showHistory();
}

function clock(iso) {
  const at = new Date(iso);
  return at.toLocaleDateString() + ' ' + at.toLocaleTimeString();
}

function showHistory() {
  const entries = readHistory();
  const list = $('history');
  list.replaceChildren(...entries.slice().reverse().map((entry) => {
    const item = document.createElement('li');
    const when = document.createElement('time');
    when.dateTime = entry.at;
    when.textContent = clock(entry.at);
    const what = document.createElement('span');
    what.textContent = entry.title + (entry.artist ? ' by ' + entry.artist : '');
    item.append(when, what);
    return item;
  }));
  $('export').disabled = entries.length === 0;
  $('clear-history').disabled = entries.length === 0;
}

// One CSV field (RFC 4180). A text that a spreadsheet would take for a
// formula (=, +, - or @ first) is written with a leading apostrophe, so a
// title from someone's file cannot run one.
function csvField(text) {
  let value = String(text == null ? '' : text);
  if (/^[=+\-@\t\r]/.test(value)) value = "'" + value;
  return /[",\r\n]/.test(value) ? '"' + value.replace(/"/g, '""') + '"' : value;
}

function exportHistory() {
  const lines = ['start,last heard,title,artist,album'];
  for (const e of readHistory()) lines.push([e.at, e.until, e.title, e.artist, e.album].map(csvField).join(','));
  // A data: address, not a blob: one: the page's policy lets it fetch only
  // from the service, and a download needs no fetch.
  const link = $('export-link');
  link.href = 'data:text/csv;charset=utf-8,' + encodeURIComponent(lines.join('\r\n') + '\r\n');
  link.click();
}

// ---- The tracklist of a long file ------------------------------------------

const LONG_FILE_SECONDS = 60; // a file this long is offered its tracklist
const STEP_SECONDS = 10;      // one clip every so many seconds of the file

// Consecutive clips of one song make one stretch; a clip between two of the
// same song that says otherwise (a crossfade, a quiet bar) is taken as theirs.
function stretchesOf(clips) {
  const named = clips.map((clip, i) => {
    const before = clips[i - 1], after = clips[i + 1];
    if (before && after && before.id !== null && before.id === after.id && clip.id !== before.id) return { ...clip, id: before.id, song: before.song };
    return clip;
  });
  const stretches = [];
  for (const clip of named) {
    const last = stretches[stretches.length - 1];
    if (last && last.id === clip.id) last.end = clip.end;
    else stretches.push({ id: clip.id, song: clip.song, start: clip.start, end: clip.end });
  }
  return stretches;
}

function cueTime(seconds) {
  const frames = Math.round(seconds * 75);
  const mm = Math.floor(frames / (75 * 60)), ss = Math.floor(frames / 75) % 60, ff = frames % 75;
  return [mm, ss, ff].map((n) => String(n).padStart(2, '0')).join(':');
}

// A CUE string: quotes and line breaks cannot be in one.
function cueText(text) {
  return '"' + String(text).replace(/"/g, "'").replace(/[\r\n]+/g, ' ') + '"';
}

function offerTracklist(stretches, name) {
  const csv = ['start,end,title,artist,album'];
  const cue = ['TITLE ' + cueText(name.replace(/\.[^.]*$/, '')), 'FILE ' + cueText(name) + ' WAVE'];
  stretches.forEach((s, i) => {
    const title = s.song ? s.song.title : 'unknown';
    csv.push([s.start.toFixed(1), s.end.toFixed(1), title, s.song ? s.song.artist : '', s.song ? s.song.album : '']
      .map(csvField).join(','));
    cue.push('  TRACK ' + String(i + 1).padStart(2, '0') + ' AUDIO', '    TITLE ' + cueText(title));
    if (s.song && s.song.artist) cue.push('    PERFORMER ' + cueText(s.song.artist));
    cue.push('    INDEX 01 ' + cueTime(s.start));
  });
  $('tracklist-csv').href = 'data:text/csv;charset=utf-8,' + encodeURIComponent(csv.join('\r\n') + '\r\n');
  $('tracklist-cue').href = 'data:application/x-cue;charset=utf-8,' + encodeURIComponent(cue.join('\n') + '\n');
  $('tracklist-downloads').hidden = false;
}

function showStretches(stretches) {
  const body = $('tracklist').tBodies[0];
  body.replaceChildren(...stretches.map((s) => {
    const row = document.createElement('tr');
    const cells = [minutes(s.start), minutes(s.end), s.song ? s.song.title + (s.song.artist ? ' by ' + s.song.artist : '') : 'not in the catalogue'];
    for (const text of cells) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    if (!s.song) row.cells[2].className = 'unknown';
    return row;
  }));
  $('tracklist').hidden = false;
}

// Sends one clip every STEP_SECONDS of the chosen file, in order, and builds
// the tracklist as the answers come.
async function tracklistOfFile() {
  if (!chosen) return;
  const file = chosen;
  const button = $('tracklist-file');
  button.disabled = true;
  $('tracklist-downloads').hidden = true;
  const duration = file.samples.length / file.rate;
  const starts = [];
  for (let at = 0; at + 2 <= duration; at += STEP_SECONDS) starts.push(at);
  const clips = [];
  const progress = $('tracklist-progress');
  progress.max = starts.length;
  try {
    for (const at of starts) {
      const from = Math.floor(at * file.rate);
      const stretch = file.samples.subarray(from, Math.min(file.samples.length, from + CLIP_SECONDS * file.rate));
      const reply = await fetch('/api/identify', { method: 'POST', body: wavImage(await to8k(stretch, file.rate)), headers: { 'Content-Type': 'audio/wav' } });
      const answer = await reply.json();
      if (!reply.ok) throw new Error(answer.error || 'status ' + reply.status);
      const song = answer.matched ? answer.song : null;
      clips.push({ id: song ? song.id : null, song, start: at, end: Math.min(duration, at + STEP_SECONDS) });
      progress.value = clips.length;
      $('tracklist-status').textContent = 'Listened to ' + minutes(clips[clips.length - 1].end) + ' of ' + minutes(duration) + '…';
      showStretches(stretchesOf(clips));
    }
  } catch (error) {
    $('tracklist-status').textContent = 'The tracklist stopped: ' + (error.message || 'the service could not be reached') + '.';
    button.disabled = false;
    return;
  }
  const stretches = stretchesOf(clips);
  showStretches(stretches);
  const songs = stretches.filter((s) => s.song).length;
  $('tracklist-status').textContent = 'Done: ' + songs + (songs === 1 ? ' song' : ' songs') + ' in ' + minutes(duration) + '.';
  offerTracklist(stretches, file.name);
  button.disabled = false;
}

// ---- The catalogue ------------------------------------------------------

let query = '';
let offset = 0;
let asked = 0; // answers to older requests are dropped

function songItem(song) {
  const item = document.createElement('li');
  let picture;
  if (song.cover) {
    picture = document.createElement('img');
    picture.src = song.cover + '?size=112';
    picture.alt = '';
    picture.loading = 'lazy';
    picture.width = 56;
    picture.height = 56;
  } else {
    picture = document.createElement('span');
    picture.className = 'nocover';
  }
  const text = document.createElement('div');
  const title = document.createElement('div');
  title.className = 'title';
  const open = document.createElement('a');
  open.href = '#song=' + song.id;
  open.textContent = song.title;
  open.title = song.title; // whole, where the line ends in an ellipsis
  title.append(open);
  const meta = document.createElement('div');
  meta.className = 'meta';
  meta.textContent = [song.artist, song.album].filter(Boolean).join(' · ');
  meta.title = meta.textContent;
  text.append(title, meta);
  const length = document.createElement('span');
  length.className = 'length';
  length.textContent = minutes(song.seconds);
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'play';
  button.textContent = 'Play';
  button.setAttribute('aria-label', 'Play ' + song.title);
  button.addEventListener('click', () => play($('player'), song, 0));
  item.append(picture, text, length, button);
  return item;
}

async function loadSongs() {
  const mine = ++asked;
  const address = '/api/songs?q=' + encodeURIComponent(query) + '&offset=' + offset + '&limit=' + PAGE;
  let page;
  try {
    const reply = await fetch(address);
    page = await reply.json();
    if (!reply.ok) throw new Error(page.error || 'status ' + reply.status);
  } catch (error) {
    if (mine === asked) $('list-status').textContent = 'The catalogue cannot be shown: ' + error.message;
    return;
  }
  if (mine !== asked) return;
  // The list keeps the room of a full page once there is more than one
  // page, else of the songs there are, so that nothing below it moves.
  if (query === '' && offset === 0) $('songs').style.setProperty('--rows', String(Math.min(PAGE, Math.max(1, page.total))));
  $('songs').replaceChildren(...page.songs.map(songItem));
  const last = offset + page.songs.length;
  $('list-status').textContent = page.total === 0
    ? (query ? 'No song matches “' + query + '”.' : 'The catalogue is empty.')
    : 'Songs ' + (offset + 1) + ' to ' + last + ' of ' + page.total + (query ? ' matching “' + query + '”' : '');
  // The button just pressed may now be disabled (the last or first page):
  // the keyboard goes on from the other one, or else the search box.
  const pressed = document.activeElement;
  $('previous').disabled = offset === 0;
  $('next').disabled = last >= page.total;
  for (const [button, other] of [[$('next'), $('previous')], [$('previous'), $('next')]]) {
    if (pressed === button && button.disabled) (other.disabled ? $('search') : other).focus();
  }
}

// ---- A song's own page (#song=ID) -------------------------------------------

async function showSongPage() {
  const wanted = /^#song=(\d+)$/.exec(window.location.hash);
  const page = $('song-page');
  $('identify-card').hidden = Boolean(wanted);
  $('browse-card').hidden = Boolean(wanted);
  page.hidden = !wanted;
  $('song-audio').pause();
  if (!wanted) return;
  $('song-status').textContent = 'Loading…';
  let song;
  try {
    const reply = await fetch('/api/songs/' + wanted[1]);
    song = await reply.json();
    if (!reply.ok) throw new Error(song.error || 'status ' + reply.status);
  } catch (error) {
    $('song-heading').textContent = 'Song ' + wanted[1];
    $('song-status').textContent = 'This song cannot be shown: ' + error.message;
    $('song-heading').focus();
    return;
  }
  $('song-status').textContent = '';
  $('song-heading').textContent = song.title;
  $('song-artist').textContent = song.artist;
  $('song-album').textContent = song.album;
  $('song-length').textContent = minutes(song.seconds);
  $('song-id').textContent = String(song.id);
  showCover($('song-cover'), song);
  fillLinks($('song-links'), song);
  $('song-audio').src = song.audio;
  document.title = song.title + ' · Melodex';
  $('song-heading').focus();
}

async function loadStats() {
  try {
    const reply = await fetch('/api/stats');
    const stats = await reply.json();
    if (!reply.ok) return;
    const hours = stats.hours < 10 ? stats.hours.toFixed(1) : Math.round(stats.hours).toString();
    $('stats').textContent = stats.songs + (stats.songs === 1 ? ' song, ' : ' songs, ') + hours + ' hours of music';
  } catch (error) {
    $('stats').textContent = '';
  }
}

// ---- Wiring ----------------------------------------------------------------

// ---- Songs held twice ------------------------------------------------------

function duplicateItem(pair) {
  const item = document.createElement('li');
  const text = (song) => song.title + (song.artist ? ' by ' + song.artist : '') + ' (' + minutes(song.seconds) + ')';
  item.textContent = Math.round(pair.share * 100) + ' % of the peaks alike: ' + text(pair.first) + ' and ' +
    text(pair.second);
  return item;
}

// The service looks for them once per state of the catalogue, which may
// take minutes in a large one: the page asks again until they are found.
async function findDuplicates() {
  $('find-duplicates').disabled = true;
  $('duplicates').replaceChildren();
  $('duplicates-status').textContent = 'Looking for songs held twice...';
  try {
    for (;;) {
      const reply = await fetch('/api/duplicates');
      const body = await reply.json();
      if (reply.status === 202) {
        await new Promise((done) => setTimeout(done, 2000));
        continue;
      }
      if (!reply.ok)
        throw new Error(body.error || 'the service did not answer');
      $('duplicates').replaceChildren(...body.pairs.map(duplicateItem));
      $('duplicates-status').textContent = body.pairs.length === 0 ? 'No song is held twice.' :
        body.pairs.length + (body.pairs.length === 1 ? ' pair' : ' pairs') + ' of songs hold the same recording.';
      break;
    }
  } catch (error) {
    $('duplicates-status').textContent = 'Could not look: ' + error.message;
  }
  $('find-duplicates').disabled = false;
}

function start() {
  $('listen').addEventListener('click', () => listen(false));
  $('keep').addEventListener('change', () => {
    if ($('keep').checked && !recording) listen(false);
    if (!$('keep').checked && recording) recording.cancel();
  });
  $('export').addEventListener('click', exportHistory);
  $('clear-history').addEventListener('click', () => {
    writeHistory([]);
    showHistory();
    keepFocus($('listen'));
  });
  showHistory();
  $('find-duplicates').addEventListener('click', findDuplicates);
  $('cancel').addEventListener('click', () => recording && recording.cancel());
  $('again').addEventListener('click', () => {
    clearAnswer();
    $('listen').focus();
  });
  $('file').addEventListener('change', () => openFile($('file').files[0]));
  $('start').addEventListener('input', showStart);
  $('send-file').addEventListener('click', sendFile);
  $('tracklist-file').addEventListener('click', tracklistOfFile);
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer.files.length > 0) openFile(event.dataTransfer.files[0]);
  });
  let typing = 0;
  $('search').addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(() => {
      query = $('search').value.trim();
      offset = 0;
      loadSongs();
    }, 150);
  });
  $('previous').addEventListener('click', () => {
    offset = Math.max(0, offset - PAGE);
    loadSongs();
  });
  $('next').addEventListener('click', () => {
    offset += PAGE;
    loadSongs();
  });
  window.addEventListener('hashchange', () => {
    if (!/^#song=/.test(window.location.hash)) document.title = 'Melodex';
    showSongPage();
  });
  loadStats();
  loadSongs();
  showSongPage();
}

start();
