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

// A list to choose from; value() as fieldInput's.
function choiceInput(field, value, choices) {
  var input = element("select", {}, choices.map(function (choice) {
    return element("option", { value: String(choice[0]), text: choice[1] });
  }));
  input.value = String(value);
  input.id = "field-" + field.name;
  return { input: input, value: function () { var v = Number(input.value); return v === value ? undefined : v; } };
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

function caption(field) { return (field.caption || field.name).replace(/[\s:-]+$/, ""); }

function showForm(title, fieldsPath, valuesPath, withDevices) {
  var asked = [request("GET", fieldsPath), request("GET", valuesPath)];
  if (withDevices) asked.push(request("GET", "api/devices"));
  Promise.all(asked).then(function (results) {
    var fields = results[0].answer, values = results[1].answer, inputs = {};
    if (withDevices) deviceInputs(fields, values, results[2].answer || [], inputs);
    var message = element("p", { className: "message" });
    var rows = fields.filter(function (f) { return f.editable; }).map(function (field) {
      var made = inputs[field.name] || fieldInput(field, values[field.name]);
      inputs[field.name] = made;
      var label = element("label", { "for": made.input.id, text: caption(field) });
      label.title = field.name;
      return element("div", { className: "field" }, [label, made.node || made.input,
        element("span", { className: "error", id: "error-" + field.name })]);
    });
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
    showForm(text("camera") + " " + camera[1], "api/cameras/fields", "api/cameras/" + camera[1] + "/settings", true);
  else if (hash === "station") showForm(text("station"), "api/settings/fields", "api/settings");
  else showCameras();
}

buildMenu("settings");
window.addEventListener("hashchange", route);
route();
