// The player: a camera's recordings from any moment of its days, decoded on
// the station and sent as pictures that carry their time. Pause closes the
// stream; play, a seek or a speed opens a new one from the time shown.
"use strict";

var BOUNDARY = "--vistrelframe";
var DAY_SECONDS = 86400;
// The station keeps the proportions within this size; a phone needs no more.
var PICTURE_BOUNDS = "&w=720&h=576";

var picture = document.getElementById("picture");
var notice = document.getElementById("notice");
var bar = document.getElementById("bar");
var barFilms = document.getElementById("barFilms");
var cursor = document.getElementById("cursor");
var positionOutput = document.getElementById("position");
var playPause = document.getElementById("playPause");
var cameraSelect = document.getElementById("camera");
var jumpTime = document.getElementById("jumpTime");

var state = {
  camera: 0,
  day: "",        // "YYYY-MM-DD" of the position
  seconds: 0,     // of that day, to the millisecond
  speed: 1,
  playing: false,
  films: [],      // the camera's films of that day
  days: [],       // the camera's days with films, newest first
  span: DAY_SECONDS, // what the bar shows: the whole day, or a stretch of it around the position
  from: 0,           // the bar's first second
  stream: null,   // the AbortController of the open stream
  generation: 0,  // a stream's pictures count only while it is the newest
};

function pad(number, width) { return String(number).padStart(width || 2, "0"); }

function clockText(seconds) {
  var whole = Math.floor(seconds);
  return pad(Math.floor(whole / 3600)) + ":" + pad(Math.floor(whole % 3600 / 60)) + ":" + pad(whole % 60);
}

function instantText(day, seconds) {
  var milliseconds = Math.round(seconds * 1000);
  return day + "T" + clockText(milliseconds / 1000) + "." + pad(milliseconds % 1000, 3);
}

// "YYYY-MM-DDTHH:MM[:SS[.mmm]]" as { day, seconds }; null for anything else.
function parseInstant(text) {
  var match = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/.exec(text || "");
  if (!match) return null;
  var seconds = Number(match[2]) * 3600 + Number(match[3]) * 60 + Number(match[4] || 0)
    + Number(((match[5] || "") + "00").slice(0, 3)) / 1000;
  return seconds < DAY_SECONDS ? { day: match[1], seconds: seconds } : null;
}

// The camera and start a film's name carries.
function parseFilmName(name) {
  var match = /^(?:Kam|Cam)(\d+)(?: \(.*\))? (\d{4})_(\d{2})_(\d{2}) (\d{2})_(\d{2})_(\d{2})\.avi$/.exec(name || "");
  if (!match) return null;
  return { camera: Number(match[1]), day: match[2] + "-" + match[3] + "-" + match[4],
    seconds: Number(match[5]) * 3600 + Number(match[6]) * 60 + Number(match[7]) };
}

function filmStart(film) { return parseInstant(film.day + "T" + film.time).seconds; }

function todayText() {
  var now = new Date();
  return now.getFullYear() + "-" + pad(now.getMonth() + 1) + "-" + pad(now.getDate());
}

function say(message) {
  notice.textContent = message || "";
  notice.hidden = !message;
}

// The bar's place of a second of the day, in per cent.
function barPercent(seconds) { return (seconds - state.from) / state.span * 100; }

// A zoomed bar follows the position, a little ahead of it.
function placeBar(force) {
  var ahead = state.seconds - state.from;
  if (!force && ahead >= 0 && ahead <= state.span * 0.9) return;
  var from = Math.min(Math.max(state.seconds - state.span / 2, 0), DAY_SECONDS - state.span);
  if (from === state.from && !force) return;
  state.from = from;
  drawFilms();
  drawHours();
}

function showPosition() {
  placeBar(false);
  cursor.style.left = barPercent(state.seconds) + "%";
  bar.setAttribute("aria-valuenow", String(Math.floor(state.seconds)));
  positionOutput.textContent = state.day + " " + clockText(state.seconds);
  positionOutput.setAttribute("data-instant", instantText(state.day, state.seconds));
}

function showControls() {
  document.getElementById("playPauseText").textContent = state.playing ? text("pause") : text("play");
  playPause.setAttribute("data-playing", state.playing ? "1" : "0");
  Array.prototype.forEach.call(document.querySelectorAll("#speeds button"), function (button) {
    button.className = Number(button.getAttribute("data-speed")) === state.speed ? "chosen" : "";
  });
}

// Where this position can be found again: a reload, a bookmark, a link sent on.
function rememberPosition() {
  var at = instantText(state.day, state.seconds).slice(0, 19);
  history.replaceState(null, "", "?camera=" + state.camera + "&at=" + at);
  jumpTime.value = at;
}

function drawFilms() {
  barFilms.textContent = "";
  var now = new Date();
  var nowSeconds = now.getHours() * 3600 + now.getMinutes() * 60 + now.getSeconds();
  state.films.forEach(function (film) {
    var start = filmStart(film);
    var length = film.lengthSeconds;
    // A film being written has no length yet: up to now when it is today's.
    if (film.open) length = state.day === todayText() ? Math.max(1, nowSeconds - start) : 60;
    barFilms.appendChild(element("div", { className: "film " + film.kind, "data-name": film.name,
      style: "left:" + barPercent(start) + "%;width:" + (Math.max(length, 1) / state.span * 100) + "%" }));
  });
}

function drawHours() {
  var hours = document.getElementById("hours");
  hours.textContent = "";
  var step = { 86400: 10800, 3600: 600, 600: 120 }[state.span] || state.span / 8;
  for (var second = state.from; second <= state.from + state.span; second += step)
    hours.appendChild(element("span", { text: second >= DAY_SECONDS ? "24:00" : clockText(second).slice(0, 5),
      style: "left:" + barPercent(second) + "%" }));
}

function loadFilms(camera, day) {
  return ask("api/films?camera=" + camera + "&day=" + encodeURIComponent(day), { cache: "no-store" })
    .then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); })
    .then(function (answer) {
      if (camera === state.camera) state.days = (answer.days && answer.days[camera]) || [];
      return answer.films.filter(function (film) { return film.camera === camera; });
    });
}

function loadDay() {
  var camera = state.camera, day = state.day;
  return loadFilms(camera, day).then(function (films) {
    if (camera !== state.camera || day !== state.day) return;
    state.films = films;
    drawFilms();
  }, function () { say(text("error")); });
}

function setDay(day) {
  if (day === state.day) return Promise.resolve();
  state.day = day;
  state.films = [];
  drawFilms();
  return loadDay();
}

function stopStream() {
  state.generation++;
  if (state.stream) state.stream.abort();
  state.stream = null;
}

function showPicture(jpeg, time) {
  var old = picture.src;
  picture.src = URL.createObjectURL(new Blob([jpeg], { type: "image/jpeg" }));
  if (old.startsWith("blob:")) URL.revokeObjectURL(old);
  var at = parseInstant(time);
  if (!at) return;
  if (at.day !== state.day) setDay(at.day);
  state.seconds = at.seconds;
  showPosition();
}

function startsWith(bytes, prefix) {
  if (bytes.length < prefix.length) return false;
  for (var i = 0; i < prefix.length; i++)
    if (bytes[i] !== prefix.charCodeAt(i)) return false;
  return true;
}

function headEnd(bytes) {
  for (var i = 0; i + 3 < bytes.length; i++)
    if (bytes[i] === 13 && bytes[i + 1] === 10 && bytes[i + 2] === 13 && bytes[i + 3] === 10) return i;
  return -1;
}

// Reads the stream's parts: a head with the picture's length and time, then the JPEG.
function readParts(reader, generation, once) {
  var buffer = new Uint8Array(0);
  var wanted = null;
  var decoder = new TextDecoder();
  function current() { return generation === state.generation; }
  function take() {
    for (;;) {
      if (wanted) {
        if (buffer.length < wanted.length) return true;
        var jpeg = buffer.slice(0, wanted.length);
        buffer = buffer.slice(wanted.length);
        if (!current()) return false;
        showPicture(jpeg, wanted.time);
        wanted = null;
        if (once) return false;
        continue;
      }
      var skip = 0;
      while (skip < buffer.length && (buffer[skip] === 13 || buffer[skip] === 10)) skip++;
      buffer = buffer.slice(skip);
      if (startsWith(buffer, BOUNDARY + "--")) return false;
      var end = headEnd(buffer);
      if (end < 0) return buffer.length < 4096;
      var fields = {};
      decoder.decode(buffer.subarray(0, end)).split("\r\n").slice(1).forEach(function (line) {
        var colon = line.indexOf(":");
        if (colon > 0) fields[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      });
      buffer = buffer.slice(end + 4);
      wanted = { length: parseInt(fields["content-length"], 10), time: fields["x-picture-time"] };
      if (!(wanted.length >= 0)) return false;
    }
  }
  function pump() {
    return reader.read().then(function (chunk) {
      if (!current()) { reader.cancel(); return; }
      if (chunk.done) return ended(generation);
      var joined = new Uint8Array(buffer.length + chunk.value.length);
      joined.set(buffer);
      joined.set(chunk.value, buffer.length);
      buffer = joined;
      if (take()) return pump();
      reader.cancel();
      if (once) stopStream();
      else ended(generation);
    });
  }
  return pump();
}

function ended(generation) {
  if (generation !== state.generation) return;
  state.stream = null;
  state.playing = false;
  showControls();
  say(text("endOfRecordings"));
}

// Pictures from the position on; once: only the one on show there.
function openStream(once) {
  stopStream();
  var generation = state.generation;
  var controller = new AbortController();
  state.stream = controller;
  say("");
  var url = "play?camera=" + state.camera + "&at=" + instantText(state.day, state.seconds) + "&speed=" + state.speed
    + PICTURE_BOUNDS;
  ask(url, { signal: controller.signal, cache: "no-store" }).then(function (response) {
    if (generation !== state.generation) return;
    if (response.status === 503) {
      // Most likely this viewer's previous stream, not yet gone.
      say(text("playersBusy"));
      setTimeout(function () { if (generation === state.generation) openStream(once); }, 1000);
      return;
    }
    if (response.status === 404) {
      state.playing = false;
      showControls();
      say(text("noRecordings"));
      return;
    }
    if (!response.ok || !response.body) throw new Error(response.status);
    return readParts(response.body.getReader(), generation, once);
  }).catch(function (error) {
    if (generation !== state.generation || (error && error.name === "AbortError")) return;
    say(text("error"));
    setTimeout(function () { if (generation === state.generation) openStream(once); }, 3000);
  });
}

function play() {
  state.playing = true;
  showControls();
  openStream(false);
}

function pause() {
  stopStream();
  state.playing = false;
  showControls();
  rememberPosition();
}

function seek(day, seconds) {
  seconds = Math.min(Math.max(seconds, 0), DAY_SECONDS - 0.001);
  setDay(day);
  state.seconds = seconds;
  showPosition();
  rememberPosition();
  // A paused player shows the picture of the new position and stays paused.
  openStream(!state.playing);
}

// Where the day's events begin: an event film's pre-recording, or the film itself.
function eventStarts(films) {
  return films.filter(function (film) {
    return film.kind === "pre-recording" || (film.kind === "event" && !film.preRecording);
  }).map(filmStart).sort(function (a, b) { return a - b; });
}

// The first event after the position (forward) or before it, looking through
// the camera's other days when this one has none.
function goToEvent(forward) {
  var starts = eventStarts(state.films);
  // Backwards, an event just begun counts as the one playing: the one before it is meant.
  var found = forward ? starts.filter(function (s) { return s > state.seconds + 0.5; })[0]
    : starts.filter(function (s) { return s < state.seconds - 3; }).pop();
  if (found !== undefined) return seek(state.day, found);
  var days = state.days.filter(function (day) { return forward ? day > state.day : day < state.day; }).sort();
  if (forward === false) days.reverse();
  var camera = state.camera;
  (function tryDay(i) {
    if (i >= days.length) return say(text("noMoreEvents"));
    loadFilms(camera, days[i]).then(function (films) {
      if (camera !== state.camera) return;
      var dayStarts = eventStarts(films);
      if (!dayStarts.length) return tryDay(i + 1);
      seek(days[i], forward ? dayStarts[0] : dayStarts[dayStarts.length - 1]);
    }, function () { say(text("error")); });
  })(0);
}

function barSeconds(event) {
  var box = bar.getBoundingClientRect();
  return state.from + Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1) * state.span;
}

// Dragging moves the cursor; the stream follows where the finger is let go.
function watchBar() {
  var dragging = false;
  bar.addEventListener("pointerdown", function (event) {
    dragging = true;
    bar.setPointerCapture(event.pointerId);
    state.seconds = barSeconds(event);
    showPosition();
  });
  bar.addEventListener("pointermove", function (event) {
    if (!dragging) return;
    state.seconds = barSeconds(event);
    showPosition();
  });
  bar.addEventListener("pointerup", function (event) {
    if (!dragging) return;
    dragging = false;
    seek(state.day, barSeconds(event));
  });
  bar.addEventListener("pointercancel", function () { dragging = false; });
  bar.addEventListener("keydown", function (event) {
    var step = { ArrowLeft: -10, ArrowRight: 10, PageDown: -600, PageUp: 600 }[event.key];
    if (!step) return;
    event.preventDefault();
    seek(state.day, state.seconds + step);
  });
}

function chooseCamera(camera) {
  state.camera = camera;
  cameraSelect.value = String(camera);
  var day = state.day;
  state.day = "";
  setDay(day);
  if (state.playing) play();
  else openStream(true);
}

function begin(camera, at) {
  state.camera = camera;
  cameraSelect.value = String(camera);
  state.day = at.day;
  state.seconds = at.seconds;
  showPosition();
  jumpTime.value = instantText(state.day, state.seconds).slice(0, 19);
  loadDay();
  play();
}

function setUp() {
  buildMenu("events");
  document.title = "Vistrel · " + text("playback");
  document.getElementById("cameraLabel").textContent = text("camera");
  document.getElementById("jumpLabel").textContent = text("jumpTo");
  document.getElementById("jumpGo").title = text("jumpTo");
  document.getElementById("previousEvent").title = text("previousEvent");
  document.getElementById("nextEvent").title = text("nextEvent");
  document.getElementById("speeds").title = text("speed");
  bar.setAttribute("aria-label", text("position"));
  drawHours();
  showControls();
  watchBar();
  playPause.addEventListener("click", function () { if (state.playing) pause(); else play(); });
  document.addEventListener("keydown", function (event) {
    if (event.key !== " " || event.target.closest("input, select, button")) return;
    event.preventDefault();
    if (state.playing) pause(); else play();
  });
  document.getElementById("previousEvent").addEventListener("click", function () { goToEvent(false); });
  document.getElementById("nextEvent").addEventListener("click", function () { goToEvent(true); });
  Array.prototype.forEach.call(document.querySelectorAll("#speeds button"), function (button) {
    button.addEventListener("click", function () {
      state.speed = Number(button.getAttribute("data-speed"));
      showControls();
      if (state.playing) play();
    });
  });
  document.getElementById("jump").addEventListener("submit", function (event) {
    event.preventDefault();
    var at = parseInstant(jumpTime.value);
    if (at) seek(at.day, at.seconds);
  });
  cameraSelect.addEventListener("change", function () { chooseCamera(Number(cameraSelect.value)); });
  var zoom = document.getElementById("zoom");
  zoom.title = text("zoom");
  zoom.addEventListener("change", function () {
    state.span = Number(zoom.value);
    placeBar(true);
    showPosition();
  });
}

function load() {
  var query = new URLSearchParams(location.search);
  var film = parseFilmName(query.get("name"));
  var camera = Number(query.get("camera")) || (film && film.camera) || 0;
  var at = parseInstant(query.get("at")) || (film && { day: film.day, seconds: film.seconds });
  Promise.all([
    ask("api/films", { cache: "no-store" }).then(function (r) { return r.json(); }),
    new Promise(function (resolve) { loadStatus(resolve); }),
  ]).then(function (answers) {
    var days = answers[0].days || {};
    var numbers = Object.keys(days).map(Number);
    var names = {};
    ((answers[1] && answers[1].cameras) || []).forEach(function (c) {
      names[c.number] = cameraName(c);
      if (numbers.indexOf(c.number) < 0) numbers.push(c.number);
    });
    numbers.sort(function (a, b) { return a - b; });
    numbers.forEach(function (n) {
      cameraSelect.appendChild(element("option", { value: n, text: names[n] || text("camera") + " " + n }));
    });
    if (!camera) camera = numbers.filter(function (n) { return days[n]; })[0] || numbers[0];
    if (!camera) return say(text("noRecordings"));
    if (at) return begin(camera, at);
    // No time asked for: the camera's newest film.
    var newest = (days[camera] || [])[0];
    if (!newest) return say(text("noRecordings"));
    loadFilms(camera, newest).then(function (films) {
      var last = films.map(filmStart).sort(function (a, b) { return a - b; }).pop();
      begin(camera, { day: newest, seconds: last || 0 });
    });
  }, function () { setTimeout(load, 3000); });
}

setUp();
load();
