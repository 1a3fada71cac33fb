// The settings pages: the sixteen camera places, one camera's form and the
// station's form, all built from the settings table the API describes.
"use strict";

var main = document.getElementById("settings");

function request(method, path, body) {
  var options = { method: method, cache: "no-store", headers: { "X-Requested-With": "vistrel" } };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  return fetch(path, options).then(function (r) {
    return r.json().catch(function () { return {}; }).then(function (answer) { return { status: r.status, answer: answer }; });
  });
}

function show(children) {
  main.textContent = "";
  children.forEach(function (child) { if (child) main.appendChild(child); });
}

function failed() { show([element("p", { className: "message error", text: text("error") })]); }

// The source as a person reads it: the stream's address or the device.
function sourceText(camera, devices) {
  if (camera["Stream URL"]) return camera["Stream URL"];
  var device = devices.filter(function (d) { return d.position === camera.Device; })[0];
  return device ? device.name : "–";
}

function recordingText(zapis) {
  return [text("recordNone"), text("recordContinuous"), text("recordTriggered")][zapis] || "–";
}

var NEW_CAMERA = { "Active": true, "Zapis": 2, "DR-czułość": 4, "CodecMPEG4": 2, "Key frame interval": 50,
  "Alarm on": 1, "Motion min ms": 400 };

function isFree(camera) { return !camera.Active && !camera["Stream URL"] && camera.Device < 0; }

function showCameras() {
  var places = [];
  for (var n = 1; n <= 16; n++) places.push(request("GET", "api/cameras/" + n + "/settings"));
  Promise.all([request("GET", "api/devices")].concat(places)).then(function (results) {
    var devices = results[0].answer || [];
    var rows = [element("tr", {}, ["camera", "source", "state", "recording"].map(function (key) {
      return element("th", { text: text(key) });
    }))];
    var firstFree = 0;
    results.slice(1).forEach(function (result, i) {
      var camera = result.answer, number = i + 1;
      if (isFree(camera)) { if (!firstFree) firstFree = number; return; }
      rows.push(element("tr", {}, [
        element("td", { "data-label": text("camera") }, [element("a", { href: "#camera/" + number,
          text: camera.NazwaKam || text("camera") + " " + number })]),
        element("td", { "data-label": text("source"), text: sourceText(camera, devices) }),
        element("td", { "data-label": text("state"), text: camera.Active ? text("running") : text("off") }),
        element("td", { "data-label": text("recording"), text: recordingText(camera.Zapis) }),
      ]));
    });
    show([
      element("p", {}, [element("a", { href: "#station", text: text("station") })]),
      element("div", { className: "scroll" }, [element("table", { className: "status", id: "cameras" }, rows)]),
      firstFree ? element("p", {}, [element("a", { href: "#camera/" + firstFree, text: text("addCamera") })]) : null,
    ]);
  }, failed);
}

// One input for a field of the table; value() gives what to send, or
// undefined when the user left it as it was.
function fieldInput(field, value) {
  var input, read;
  if (field.type === "boolean") {
    input = element("input", { type: "checkbox" });
    input.checked = !!value;
    read = function () { return input.checked; };
  } else if (field.type === "secret") {
    // Never sent to the browser: typed anew to replace, or cleared.
    input = element("input", { type: "password", autocomplete: "new-password",
      placeholder: value ? text("secretSet") : text("secretNotSet") });
    var clear = element("input", { type: "checkbox", title: text("delete") });
    var node = element("span", { className: "secret" }, [input, value ? element("label", {}, [clear,
      document.createTextNode(" " + text("delete"))]) : null]);
    node.id = "";
    input.id = "field-" + field.name;
    return { input: input, node: node, value: function () {
      if (clear.checked) return "";
      return input.value === "" ? undefined : input.value;
    } };
  } else if (field.type === "integer" || field.type === "number") {
    input = element("input", { type: "number", step: field.type === "integer" ? "1" : "any" });
    if (field.min !== undefined && field.min > -2147483648) input.min = field.min;
    if (field.max !== undefined && field.max < 2147483647) input.max = field.max;
    input.value = value;
    read = function () { return Number(input.value); };
  } else {
    input = element(field.type === "mask" ? "textarea" : "input", field.type === "mask" ? { rows: 3 } : { type: "text" });
    input.value = value;
    read = function () { return input.value; };
  }
  input.id = "field-" + field.name;
  return { input: input, value: function () { var v = read(); return v === value ? undefined : v; } };
}

// "DR-maska" drawn on the camera's current picture: 25 × 25 cells, row by
// row from the top left, "1" for a cell left out of detection. A drag sets
// every cell it crosses to the opposite of the cell it started on.
var MASK_SIDE = 25;

function maskInput(field, value, cameraNumber) {
  var cells = [];
  for (var i = 0; i < MASK_SIDE * MASK_SIDE; i++) cells.push(value && value.length === MASK_SIDE * MASK_SIDE ? value[i] === "1" : false);
  var picture = element("img", { alt: "", className: "mask-picture" });
  picture.src = "live/" + cameraNumber + ".mjpg?w=320&h=240";
  var canvas = element("canvas", { className: "mask-grid", width: "500", height: "375" });
  canvas.id = "field-" + field.name;
  var board = element("div", { className: "mask-board" }, [picture, canvas]);
  function draw() {
    var g = canvas.getContext("2d"), w = canvas.width / MASK_SIDE, h = canvas.height / MASK_SIDE;
    g.clearRect(0, 0, canvas.width, canvas.height);
    g.fillStyle = "rgba(220, 40, 40, 0.45)";
    cells.forEach(function (masked, i) {
      if (masked) g.fillRect((i % MASK_SIDE) * w, Math.floor(i / MASK_SIDE) * h, w, h);
    });
    g.strokeStyle = "rgba(255, 255, 255, 0.25)";
    for (var k = 1; k < MASK_SIDE; k++) {
      g.beginPath(); g.moveTo(k * w, 0); g.lineTo(k * w, canvas.height); g.stroke();
      g.beginPath(); g.moveTo(0, k * h); g.lineTo(canvas.width, k * h); g.stroke();
    }
  }
  function cellAt(event) {
    var box = canvas.getBoundingClientRect();
    var column = Math.floor((event.clientX - box.left) / box.width * MASK_SIDE);
    var row = Math.floor((event.clientY - box.top) / box.height * MASK_SIDE);
    if (column < 0 || row < 0 || column >= MASK_SIDE || row >= MASK_SIDE) return -1;
    return row * MASK_SIDE + column;
  }
  var painting = null, last = -1;
  // Every cell on the way from the last one, however few moves the pointer reported.
  function paint(event) {
    var cell = cellAt(event);
    if (cell < 0 || painting === null) return;
    var from = last < 0 ? cell : last;
    var r0 = Math.floor(from / MASK_SIDE), c0 = from % MASK_SIDE;
    var r1 = Math.floor(cell / MASK_SIDE), c1 = cell % MASK_SIDE;
    var steps = Math.max(Math.abs(r1 - r0), Math.abs(c1 - c0), 1);
    for (var k = 0; k <= steps; k++)
      cells[Math.round(r0 + (r1 - r0) * k / steps) * MASK_SIDE + Math.round(c0 + (c1 - c0) * k / steps)] = painting;
    last = cell;
    draw();
  }
  canvas.addEventListener("pointerdown", function (event) {
    var cell = cellAt(event);
    if (cell < 0) return;
    event.preventDefault();
    if (canvas.setPointerCapture) canvas.setPointerCapture(event.pointerId);
    painting = !cells[cell];
    last = -1;
    paint(event);
  });
  canvas.addEventListener("pointermove", paint);
  ["pointerup", "pointercancel"].forEach(function (name) {
    canvas.addEventListener(name, function () { painting = null; last = -1; });
  });
  var clear = element("button", { type: "button", className: "mask-clear", text: text("maskClear") });
  clear.addEventListener("click", function () { cells = cells.map(function () { return false; }); draw(); });
  draw();
  var node = element("div", { className: "mask" }, [board, element("small", { text: text("maskHelp") }), clear]);
  return { input: canvas, node: node, value: function () {
    var mask = cells.some(function (c) { return c; }) ? cells.map(function (c) { return c ? "1" : "0"; }).join("") : "";
    return mask === (value || "") ? undefined : mask;
  } };
}

// The "Test" button: the source as the form holds it now (the stream, or
// the device and format) is tried by the station, and its first picture or
// the error it gave is shown; a detection stream, when one is set, is tried
// after it with the same login.
function sourceTest(inputs, cameraNumber) {
  var result = element("div", { className: "source-test", id: "source-test" });
  var detect = element("div", { className: "source-test", id: "detect-test" });
  var button = element("button", { type: "button", id: "test-source", text: text("testSource") });
  function current(name) {
    var made = inputs[name];
    if (!made) return undefined;
    if (made.input.type === "checkbox") return made.input.checked;
    if (made.input.type === "number" || made.input.tagName === "SELECT") return Number(made.input.value);
    return made.input.value;
  }
  function streamBody(url) {
    var body = { Camera: cameraNumber, "Stream URL": url };
    if (current("Stream user") !== undefined) body["Stream user"] = current("Stream user");
    var password = inputs["Stream password"] && inputs["Stream password"].value();
    if (password !== undefined) body["Stream password"] = password;
    if (current("Stream transport") !== undefined) body["Stream transport"] = current("Stream transport");
    return body;
  }
  // Shows one answer in shown; the reply when it gave a picture.
  function showAnswer(shown, answer, label) {
    shown.textContent = "";
    var reply = answer.answer || {};
    if (answer.status === 200 && reply.ok) {
      shown.className = "source-test ok";
      shown.appendChild(element("img", { src: reply.picture, alt: "" }));
      shown.appendChild(element("p", { className: "source-size",
        text: label + reply.width + "×" + reply.height + (reply.codec ? " " + reply.codec : "") }));
      return reply;
    }
    shown.className = "source-test error";
    var errors = reply.errors ? Object.keys(reply.errors).map(function (k) { return k + ": " + reply.errors[k]; }) : [];
    shown.textContent = label + (answer.status === 503 ? text("testBusy") : (reply.error || errors.join("; ") || text("error")));
    return null;
  }
  button.addEventListener("click", function () {
    var body = streamBody(current("Stream URL") || "");
    // Without an address the chosen capture device is tried.
    if (current("Device") !== undefined) body.Device = current("Device");
    if (current("Format") !== undefined) body.Format = current("Format");
    var detectUrl = (body["Stream URL"] && current("Detect stream URL")) || "";
    result.textContent = text("testing");
    result.className = "source-test";
    detect.textContent = "";
    detect.className = "source-test";
    button.disabled = true;
    function done() { button.disabled = false; }
    request("POST", "api/test-source", body).then(function (answer) {
      var recorded = showAnswer(result, answer, "");
      if (!recorded || !detectUrl) return done();
      detect.textContent = text("testing");
      request("POST", "api/test-source", streamBody(detectUrl)).then(function (second) {
        done();
        var looked = showAnswer(detect, second, text("detectStreamTest"));
        // Aspects compared to a hundredth: the mask and pictures follow the second stream.
        if (looked && Math.abs(looked.width / looked.height - recorded.width / recorded.height) > 0.01)
          detect.appendChild(element("p", { className: "source-aspect", text: text("detectAspectDiffers") }));
      }, function () { done(); detect.textContent = text("error"); });
    }, function () { done(); result.textContent = text("error"); });
  });
  return element("div", { className: "field" }, [element("span", {}), element("div", {}, [button, result, detect])]);
}

// A list to choose from; value() as fieldInput's.
function choiceInput(field, value, choices) {
  var input = element("select", {}, choices.map(function (choice) {
    return element("option", { value: String(choice[0]), text: choice[1] });
  }));
  input.value = String(value);
  input.id = "field-" + field.name;
  // A stored value outside the choices selects nothing, and stays.
  return { input: input, value: function () {
    if (input.value === "") return undefined;
    var v = Number(input.value);
    return v === value ? undefined : v;
  } };
}

function formatChoices(devices, position) {
  var device = devices.filter(function (d) { return d.position === position; })[0];
  return [[-1, "–"]].concat(((device && device.formats) || []).map(function (f) {
    return [f.position, f.width + "×" + f.height + " " + f.compression];
  }));
}

// The camera's device and format are chosen by name from the devices list.
function deviceInputs(fields, values, devices, inputs) {
  fields.forEach(function (field) {
    if (field.name === "Device")
      inputs.Device = choiceInput(field, values.Device,
        [[-1, "–"]].concat(devices.map(function (d) { return [d.position, d.name]; })));
    if (field.name === "Format")
      inputs.Format = choiceInput(field, values.Format, formatChoices(devices, values.Device));
  });
  if (!inputs.Device || !inputs.Format) return;
  inputs.Device.input.addEventListener("change", function () {
    var select = inputs.Format.input;
    select.textContent = "";
    formatChoices(devices, Number(inputs.Device.input.value)).forEach(function (choice) {
      select.appendChild(element("option", { value: String(choice[0]), text: choice[1] }));
    });
    select.value = "0";
  });
}

// Settings whose numbers stand for choices, shown by name.
var CHOICES = {
  "CodecMPEG4": function () { return [[0, text("recordNone")], [1, "MP43"], [2, "H.264"]]; },
};

function caption(field) { return (field.caption || field.name).replace(/[\s:-]+$/, ""); }

function showForm(title, fieldsPath, valuesPath, cameraNumber) {
  var withDevices = cameraNumber !== undefined;
  var asked = [request("GET", fieldsPath), request("GET", valuesPath)];
  if (withDevices) asked.push(request("GET", "api/devices"));
  Promise.all(asked).then(function (results) {
    var fields = results[0].answer, values = results[1].answer, inputs = {};
    if (withDevices) deviceInputs(fields, values, results[2].answer || [], inputs);
    var message = element("p", { className: "message" });
    var rows = fields.filter(function (f) { return f.editable; }).map(function (field) {
      var made = inputs[field.name] || (field.type === "mask" && withDevices
        ? maskInput(field, values[field.name], cameraNumber)
        : CHOICES[field.name] ? choiceInput(field, values[field.name], CHOICES[field.name]())
          : fieldInput(field, values[field.name]));
      inputs[field.name] = made;
      var label = element("label", { "for": made.input.id, text: caption(field) });
      label.title = field.name;
      return element("div", { className: "field" + (field.type === "mask" ? " wide" : "") }, [label,
        made.node || made.input, element("span", { className: "error", id: "error-" + field.name })]);
    });
    // The test sits right after the source's last value.
    if (withDevices && inputs["Stream URL"]) {
      var after = rows.findIndex(function (row) { return row.querySelector('[id="field-Stream transport"]'); });
      rows.splice(after >= 0 ? after + 1 : rows.length, 0, sourceTest(inputs, cameraNumber));
    }
    // A free place becomes a camera that records: on motion at the middle
    // level, H.264 with a key frame every two seconds, alarms on a person,
    // motion that lasts.
    // Shown in the form, and sent on save like any change.
    if (withDevices && isFree(values)) {
      Object.keys(NEW_CAMERA).forEach(function (name) {
        var made = inputs[name];
        if (!made || !made.input) return;
        if (made.input.type === "checkbox") made.input.checked = NEW_CAMERA[name];
        else made.input.value = NEW_CAMERA[name];
      });
    }
    var save = element("button", { type: "submit", text: text("save") });
    var form = element("form", { className: "settings" }, rows.concat([save, message]));
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var changes = {};
      Object.keys(inputs).forEach(function (name) {
        var v = inputs[name].value();
        if (v !== undefined) changes[name] = v;
      });
      main.querySelectorAll("span.error").forEach(function (span) { span.textContent = ""; });
      request("PUT", valuesPath, changes).then(function (result) {
        if (result.status === 200) {
          var warnings = result.answer.warnings || [];
          message.textContent = [text("saved")].concat(warnings).join(" ");
          return;
        }
        var errors = result.answer.errors || {};
        Object.keys(errors).forEach(function (name) {
          var span = document.getElementById("error-" + name);
          if (span) span.textContent = errors[name];
        });
        message.textContent = result.answer.error || text("notSaved");
      }, failed);
    });
    show([element("p", {}, [element("a", { href: "#", text: text("cameras") })]), element("h3", { text: title }), form]);
  }, failed);
}

function route() {
  var hash = location.hash.replace(/^#/, "");
  var camera = /^camera\/(\d+)$/.exec(hash);
  if (camera)
    showForm(text("camera") + " " + camera[1], "api/cameras/fields", "api/cameras/" + camera[1] + "/settings",
      Number(camera[1]));
  else if (hash === "station") showForm(text("station"), "api/settings/fields", "api/settings");
  else showCameras();
}

buildMenu("settings");
window.addEventListener("hashchange", route);
route();
