// The station's status, read again every two seconds.
"use strict";

function row(cells, header) {
  return element("tr", {}, cells.map(function (cell) {
    return element(header ? "th" : "td", typeof cell === "string" ? { text: cell } : cell);
  }));
}

function yesNo(flag) { return text(flag ? "yes" : "no"); }

function show(status) {
  var station = document.getElementById("station");
  var cameras = document.getElementById("cameras");
  station.textContent = "";
  cameras.textContent = "";
  if (!status) {
    station.appendChild(row([text("error")]));
    return;
  }
  [[text("version"), status.version], [text("uptime"), formatSeconds(status.uptimeSeconds)],
    [text("internet"), text(status.internet.online ? "online" : "offline")],
    [text("address"), status.internet.address || "–"],
    [text("diskFree"), formatBytes(status.disk.freeBytes)],
    [text("cleanupFloor"), formatBytes(status.disk.cleanupFloorBytes)],
    [text("keptFilms"), formatBytes(status.disk.keptBytes)]].forEach(function (pair) {
    station.appendChild(row(pair));
  });
  if (status.https)
    station.appendChild(row([text("httpsCertificate"), { text: "HTTPS " + status.https.port + " · SHA-256 " + status.https.fingerprint,
      className: "fingerprint" }]));
  if (status.disk.shortage)
    station.appendChild(row([text("diskShortage"), { text: status.disk.shortage, className: "state-lost" }]));
  var headings = [text("camera"), text("state"), text("fps"), text("dropped"), text("motion"), text("recording"),
    text("openFilm"), text("lastEvent")];
  cameras.appendChild(row(headings, true));
  status.cameras.forEach(function (camera) {
    var state = text(camera.state) + (camera.streamLost ? " · " + text(camera.streamLost + "StreamLost") : "");
    var line = row([cameraName(camera), { text: state, className: "state-" + camera.state },
      camera.fps.toFixed(1), String(camera.framesDropped), yesNo(camera.motion), yesNo(camera.recording),
      camera.openFilm || "–", camera.lastEvent || "–"]);
    // A phone shows each camera as a card: every value with its heading.
    Array.prototype.forEach.call(line.children, function (cell, i) { cell.setAttribute("data-label", headings[i]); });
    line.setAttribute("data-camera", camera.number);
    line.setAttribute("data-state", camera.state);
    cameras.appendChild(line);
  });
}

function refresh() {
  loadStatus(function (status) {
    show(status);
    setTimeout(refresh, 2000);
  });
}

buildMenu("status");
document.getElementById("camerasTitle").textContent = text("camera");
refresh();
