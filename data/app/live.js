// The live grid of every running camera, and one camera large.
"use strict";

var main = document.getElementById("live");
var tiles = {};
var grid = null;
var reader = null;
var retryTimer = null;

// A picture size the tiles need: the stream is encoded once per size for
// every viewer, so the grid asks for one of a few sizes only.
function tileSize(columns) {
  var width = main.clientWidth / columns * (window.devicePixelRatio || 1);
  if (width <= 200) return [160, 120];
  if (width <= 400) return [320, 240];
  return [640, 480];
}

// The fewest columns that show every camera without scrolling, as long as
// a tile stays at least 240 pixels wide; a phone scrolls down instead.
function columnsFor(count) {
  var width = main.clientWidth, height = window.innerHeight - main.getBoundingClientRect().top - 16;
  var widest = Math.max(1, Math.floor(width / 240));
  for (var columns = 1; columns < Math.min(count, widest); columns++) {
    var rows = Math.ceil(count / columns);
    if (rows * (width / columns) * 3 / 4 <= height) return columns;
  }
  return Math.max(1, Math.min(count, widest));
}

function retryLater() {
  if (reader) { try { reader.cancel(); } catch (e) {} reader = null; }
  clearTimeout(retryTimer);
  retryTimer = setTimeout(show, 2000);
}

function showMessage(key, isError) {
  main.textContent = "";
  main.appendChild(element("p", { className: "message" + (isError ? " error" : ""), text: text(key) }));
}

function show() {
  var match = /camera=(\d+)/.exec(location.hash);
  loadStatus(function (status) {
    if (!status) { showMessage("error", true); retryLater(); return; }
    var shown = status.cameras.filter(inGrid);
    if (match) showLarge(status.cameras.filter(function (c) { return c.number == match[1]; })[0]);
    else if (shown.length === 0) { showMessage("noCameras"); retryLater(); }
    else showGrid(shown);
  });
}

// Running cameras, and lost ones: a camera that stopped sending must be
// seen, not vanish from the grid.
function inGrid(camera) { return camera.state === "running" || camera.state === "lost"; }

function gridKey(cameras) {
  return cameras.map(function (c) { return c.number + ":" + c.state; }).join(",");
}

function lostLabel(camera) {
  var since = new Date(camera.lostSince * 1000);
  return element("div", { className: "lost-label" }, [
    element("strong", { text: text("lost") }),
    element("span", { text: text("since") + " " + since.toLocaleString(document.documentElement.lang) })]);
}

function showGrid(cameras) {
  if (reader) { try { reader.cancel(); } catch (e) {} reader = null; }
  main.textContent = "";
  tiles = {};
  grid = element("div", { className: "grid" });
  var columns = columnsFor(cameras.length);
  grid.style.setProperty("--cols", columns);
  cameras.forEach(function (camera) {
    var image = element("img", { alt: cameraName(camera) });
    var lost = camera.state === "lost";
    var tile = element("figure", { className: "tile" + (lost ? " lost" : ""), "data-camera": camera.number }, [
      image,
      lost && camera.lostSince ? lostLabel(camera) : null,
      element("figcaption", {}, [element("span", { text: cameraName(camera) }),
        element("span", { className: "mark", text: text("motion") })])]);
    tile.addEventListener("click", function () { location.hash = "camera=" + camera.number; });
    tiles[camera.number] = { tile: tile, image: image, url: null };
    grid.appendChild(tile);
  });
  main.appendChild(grid);
  var size = tileSize(columns);
  readGrid("live/grid?w=" + size[0] + "&h=" + size[1]);
  watchCameraList(grid, gridKey(cameras));
}

// A camera that starts or stops changes the grid: it is built again.
function watchCameraList(watched, shown) {
  setTimeout(function () {
    if (watched !== grid || !document.body.contains(watched)) return;
    loadStatus(function (status) {
      var now = status && gridKey(status.cameras.filter(inGrid));
      if (watched !== grid) return;
      if (status && now !== shown) show();
      else watchCameraList(watched, shown);
    });
  }, 10000);
}

// The grid stream: records of "VLF1", camera, flags, two zero bytes, the
// length (little-endian) and the JPEG.
function readGrid(url) {
  ask(url, { cache: "no-store" }).then(function (response) {
    if (!response.ok || !response.body) throw new Error(response.status);
    reader = response.body.getReader();
    var buffer = new Uint8Array(0);
    function pump() {
      return reader.read().then(function (chunk) {
        if (chunk.done) { retryLater(); return; }
        var joined = new Uint8Array(buffer.length + chunk.value.length);
        joined.set(buffer);
        joined.set(chunk.value, buffer.length);
        buffer = takeRecords(joined);
        return pump();
      });
    }
    return pump();
  }).catch(retryLater);
}

function takeRecords(bytes) {
  var at = 0;
  while (bytes.length - at >= 12) {
    if (bytes[at] !== 86 || bytes[at + 1] !== 76 || bytes[at + 2] !== 70 || bytes[at + 3] !== 49)
      throw new Error("stream out of step");
    var length = bytes[at + 8] | bytes[at + 9] << 8 | bytes[at + 10] << 16 | bytes[at + 11] << 24;
    if (bytes.length - at - 12 < length) break;
    showPicture(bytes[at + 4], (bytes[at + 5] & 1) !== 0, bytes.subarray(at + 12, at + 12 + length));
    at += 12 + length;
  }
  return bytes.slice(at);
}

function showPicture(number, motion, jpeg) {
  var entry = tiles[number];
  if (!entry || entry.tile.classList.contains("lost")) return;
  entry.tile.classList.toggle("moving", motion);
  // A picture still decoding is left alone: the next one will do.
  if (entry.busy) return;
  entry.busy = true;
  var url = URL.createObjectURL(new Blob([jpeg], { type: "image/jpeg" }));
  var done = function () {
    if (entry.url) URL.revokeObjectURL(entry.url);
    entry.url = url;
    entry.busy = false;
  };
  entry.image.onload = done;
  entry.image.onerror = done;
  entry.image.src = url;
}

function showLarge(camera) {
  main.textContent = "";
  if (reader) { try { reader.cancel(); } catch (e) {} reader = null; }
  if (!camera) { showMessage("noCameras"); return; }
  var image = element("img", { alt: cameraName(camera), id: "large" });
  var figure = element("figure", { className: "large", "data-camera": camera.number }, [image,
    element("figcaption", {}, [element("span", { text: cameraName(camera) }),
      element("span", { className: "mark", text: text("motion") })])]);
  main.appendChild(element("p", {}, [element("a", { href: "#", text: "← " + text("back") })]));
  main.appendChild(figure);
  var source = "live/" + camera.number + ".mjpg";
  // A stream that ends or fails is opened again, as after a load.
  image.onerror = function () { setTimeout(function () { image.src = source + "?t=" + Date.now(); }, 2000); };
  image.src = source;
  function watchMotion() {
    if (!document.body.contains(figure)) return;
    loadStatus(function (status) {
      var now = status && status.cameras.filter(function (c) { return c.number === camera.number; })[0];
      figure.classList.toggle("moving", !!(now && now.motion));
      setTimeout(watchMotion, 2000);
    });
  }
  watchMotion();
}

buildMenu("live");
window.addEventListener("hashchange", function () { clearTimeout(retryTimer); show(); });
show();
