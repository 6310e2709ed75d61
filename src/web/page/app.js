// The page's own script.  Every text from a record or a file reaches the
// page through textContent or an input's value, never as markup; every
// request carries the token in the Authorization header.
"use strict";

const token = document.querySelector('meta[name="maillist-token"]').content;
const FIELDS = ["company", "name", "street", "city_state_zip", "phone"];
const PAGE = 50;

const state = { query: "", offset: 0, total: 0, record: null, etag: null };

function $(id) { return document.getElementById(id); }

function show(element, text, warning) {
  element.textContent = text;
  element.classList.toggle("warning", Boolean(warning));
}

// A request to the server; the answer's JSON (or null) and its status.
async function api(method, path, body, headers) {
  const options = { method, headers: Object.assign({ Authorization: "Bearer " + token }, headers || {}) };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let data = null;
  if ((response.headers.get("Content-Type") || "").startsWith("application/json")) data = await response.json();
  return { status: response.status, data, response };
}

function errorText(answer) {
  return (answer.data && answer.data.error) || "the server answered " + answer.status;
}

// The list: one page of records at a time.
async function loadList() {
  const params = new URLSearchParams({ offset: String(state.offset), limit: String(PAGE) });
  if (state.query !== "") params.set("q", state.query);
  const answer = await api("GET", "/api/records?" + params.toString());
  if (answer.status !== 200) {
    show($("notice"), errorText(answer), true);
    return;
  }
  state.total = answer.data.total;
  const body = document.querySelector("#records tbody");
  body.replaceChildren();
  for (const record of answer.data.records) {
    const row = document.createElement("tr");
    row.tabIndex = 0;
    row.dataset.index = String(record.index);
    const cells = [String(record.index)].concat(FIELDS.map((f) => record[f]));
    for (const text of cells) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.appendChild(cell);
    }
    row.addEventListener("click", () => openRecord(record.index));
    row.addEventListener("keydown", (event) => { if (event.key === "Enter") openRecord(record.index); });
    body.appendChild(row);
  }
  const first = answer.data.records.length ? state.offset + 1 : 0;
  const last = state.offset + answer.data.records.length;
  show($("list-summary"), state.total === 1 ? "1 record" : state.total + " records");
  show($("page-info"), first + "\u2013" + last + " of " + state.total);
  $("previous-page").disabled = state.offset === 0;
  $("next-page").disabled = last >= state.total;
}

const VIEWS = ["list-view", "record-view", "duplicates-view", "labels-view", "import-view"];

function showView(id) {
  for (const view of VIEWS) $(view).hidden = view !== id;
}

function showList() { showView("list-view"); }

function fillForm(record) {
  for (const f of FIELDS) $("field-" + f).value = record ? record[f] : "";
}

function showRecord(record, etag) {
  state.record = record;
  state.etag = etag;
  fillForm(record);
  $("record-title").textContent = record ? "Record No. " + record.index : "New record";
  $("delete-record").hidden = !record;
  showView("record-view");
}

async function fetchRecord(index) {
  const answer = await api("GET", "/api/records/" + index);
  if (answer.status !== 200) return null;
  return { record: answer.data, etag: answer.response.headers.get("ETag") };
}

async function openRecord(index) {
  const got = await fetchRecord(index);
  if (!got) {
    show($("notice"), "Record " + index + " is no longer there.", true);
    return loadList();
  }
  show($("record-message"), "");
  showRecord(got.record, got.etag);
}

function formFields() {
  const fields = {};
  for (const f of FIELDS) fields[f] = $("field-" + f).value;
  return fields;
}

// The record changed since it was opened: it is shown as it is now.
async function showChanged() {
  const got = await fetchRecord(state.record.index);
  if (!got) {
    showList();
    show($("notice"), "The record was removed meanwhile.", true);
    return loadList();
  }
  showRecord(got.record, got.etag);
  show($("record-message"), "This record was changed meanwhile, by another program or page. It is shown as it is now; nothing was saved.", true);
}

async function save(event) {
  event.preventDefault();
  let answer;
  if (state.record) {
    answer = await api("PUT", "/api/records/" + state.record.index, formFields(), { "If-Match": state.etag });
  } else {
    answer = await api("POST", "/api/records", formFields());
  }
  if (answer.status === 200 || answer.status === 201) {
    showRecord(answer.data, answer.response.headers.get("ETag"));
    show($("record-message"), "Saved.");
    return;
  }
  if (answer.status === 412) return showChanged();
  show($("record-message"), errorText(answer), true);
}

async function removeRecord() {
  if (!state.record) return;
  const name = state.record.name || state.record.company;
  if (!window.confirm("Delete record No. " + state.record.index + (name ? " (" + name + ")" : "") + "?")) return;
  const answer = await api("DELETE", "/api/records/" + state.record.index, undefined, { "If-Match": state.etag });
  if (answer.status === 204) {
    showList();
    show($("notice"), "Record No. " + state.record.index + " was deleted.");
    state.record = null;
    return loadList();
  }
  if (answer.status === 412) return showChanged();
  show($("record-message"), errorText(answer), true);
}

// The groups of records that are probably the same address, each record a
// link to its form.
async function showDuplicates() {
  const answer = await api("GET", "/api/duplicates");
  if (answer.status !== 200) return show($("notice"), errorText(answer), true);
  const list = $("duplicate-groups");
  list.replaceChildren();
  for (const group of answer.data.groups) {
    const item = document.createElement("li");
    for (const record of group) {
      const link = document.createElement("button");
      link.type = "button";
      link.className = "link";
      link.textContent = "No. " + record.index + ": " + [record.company, record.name, record.street].filter(Boolean).join(", ");
      link.addEventListener("click", () => openRecord(record.index));
      item.appendChild(link);
    }
    list.appendChild(item);
  }
  const n = answer.data.groups.length;
  show($("duplicates-summary"), n === 0 ? "No probable duplicates." : n + (n === 1 ? " group" : " groups"));
  showView("duplicates-view");
}

async function sortList(by) {
  if (!window.confirm("Sort the whole list by " + (by === "zip" ? "Zip" : "Name") + "? The records' numbers change.")) return;
  const answer = await api("POST", "/api/sort?by=" + by);
  if (answer.status !== 200) return show($("notice"), errorText(answer), true);
  show($("notice"), "The list is sorted by " + (by === "zip" ? "Zip." : "Name."));
  state.offset = 0;
  showList();
  loadList();
}

// The import: the file chosen is first tried (dry_run), its report and the
// records it would store shown; Import then stores them.
const importing = { bytes: null };

async function sendImport(dryRun) {
  const response = await fetch("/api/import" + (dryRun ? "?dry_run=1" : ""), {
    method: "POST",
    headers: { Authorization: "Bearer " + token, "Content-Type": "application/octet-stream" },
    body: importing.bytes,
  });
  return { status: response.status, data: await response.json() };
}

function showImportReport(data) {
  const report = $("import-report");
  report.textContent = (data.report || []).join("\n");
  report.hidden = !(data.report && data.report.length);
}

async function previewImport() {
  const file = $("import-file").files[0];
  $("import-now").disabled = true;
  if (!file) return;
  importing.bytes = await file.arrayBuffer();
  const answer = await sendImport(true);
  showImportReport(answer.data);
  const body = document.querySelector("#import-records tbody");
  body.replaceChildren();
  for (const record of answer.data.records || []) {
    const row = document.createElement("tr");
    for (const text of [String(record.index)].concat(FIELDS.map((f) => record[f]))) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.appendChild(cell);
    }
    body.appendChild(row);
  }
  $("import-records").hidden = body.children.length === 0;
  if (answer.status !== 200) return show($("import-message"), answer.data.error || "the file cannot be imported", true);
  show($("import-message"), body.children.length + (body.children.length === 1 ? " record" : " records") + " would be added.");
  $("import-now").disabled = body.children.length === 0;
}

async function importNow() {
  $("import-now").disabled = true;
  const answer = await sendImport(false);
  showImportReport(answer.data);
  if (answer.status !== 200) return show($("import-message"), answer.data.error || "nothing was imported", true);
  show($("import-message"), "Imported.");
  importing.bytes = null;
}

// The labels: the product or envelope chosen, the preview of the first page.
const labels = { template: "", envelope: "" };

function labelsQuery() {
  const params = new URLSearchParams();
  if (labels.envelope) params.set("envelope", labels.envelope);
  else if (labels.template) params.set("template", labels.template);
  return params;
}

function showPreview() {
  const params = labelsQuery();
  $("labels-pdf").href = "/api/labels.pdf?" + params.toString();
  params.set("page", "1");
  show($("preview-title"), "Page 1 of the " + (labels.envelope ? "envelopes (" + labels.envelope + ")" : labels.template || "default sheet"));
  show($("labels-message"), "");
  $("labels-preview").src = "/api/labels.png?" + params.toString();
}

async function findTemplates(event) {
  event.preventDefault();
  const word = $("template-word").value;
  const answer = await api("GET", "/api/templates?q=" + encodeURIComponent(word));
  const list = $("template-list");
  list.replaceChildren();
  if (answer.status !== 200) return show($("labels-message"), errorText(answer), true);
  for (const product of answer.data.templates.slice(0, 50)) {
    const item = document.createElement("li");
    const choose = document.createElement("button");
    choose.type = "button";
    choose.className = "link";
    choose.textContent = product.template + " — " + product.labels + ", " + product.size + ", " + product.paper + ": " + product.description;
    choose.addEventListener("click", () => {
      labels.template = product.template;
      labels.envelope = "";
      $("envelope").value = "";
      showPreview();
    });
    item.appendChild(choose);
    list.appendChild(item);
  }
  if (answer.data.templates.length === 0) show($("labels-message"), "No product holds “" + word + "”.", true);
}

// The CUPS printers, the default first among the choices as "the default printer".
async function loadPrinters() {
  const select = $("printer");
  const chosen = select.value;
  const answer = await api("GET", "/api/printers");
  const first = document.createElement("option");
  first.value = "";
  first.textContent = "the default printer";
  select.replaceChildren(first);
  if (answer.status !== 200) return;
  for (const printer of answer.data.printers) {
    const option = document.createElement("option");
    option.value = printer.name;
    option.textContent = printer.name + (printer.default ? " (default)" : "");
    select.appendChild(option);
  }
  select.value = chosen;
  if (select.value !== chosen) select.value = "";
}

async function printLabels() {
  const params = labelsQuery();
  if ($("printer").value) params.set("printer", $("printer").value);
  const answer = await api("POST", "/api/print?" + params.toString());
  if (answer.status === 200) show($("labels-message"), "Sent to the printer.");
  else show($("labels-message"), errorText(answer), true);
}

function search(event) {
  event.preventDefault();
  state.query = $("search").value;
  state.offset = 0;
  show($("notice"), "");
  showList();
  loadList();
}

document.addEventListener("DOMContentLoaded", () => {
  $("search-form").addEventListener("submit", search);
  $("record-form").addEventListener("submit", save);
  $("delete-record").addEventListener("click", removeRecord);
  $("close-record").addEventListener("click", () => { showList(); loadList(); });
  $("new-record").addEventListener("click", () => { show($("record-message"), ""); showRecord(null, null); });
  $("previous-page").addEventListener("click", () => { state.offset = Math.max(0, state.offset - PAGE); loadList(); });
  $("next-page").addEventListener("click", () => { state.offset += PAGE; loadList(); });
  $("show-duplicates").addEventListener("click", showDuplicates);
  $("close-duplicates").addEventListener("click", () => { showList(); loadList(); });
  $("sort-name").addEventListener("click", () => sortList("name"));
  $("sort-zip").addEventListener("click", () => sortList("zip"));
  $("export-format").addEventListener("change", () => {
    $("export-link").href = "/api/export?format=" + encodeURIComponent($("export-format").value);
  });
  $("show-import").addEventListener("click", () => {
    $("import-file").value = "";
    show($("import-message"), "");
    $("import-report").hidden = true;
    $("import-records").hidden = true;
    $("import-now").disabled = true;
    showView("import-view");
  });
  $("import-file").addEventListener("change", previewImport);
  $("import-now").addEventListener("click", importNow);
  $("close-import").addEventListener("click", () => { showList(); loadList(); });
  $("show-labels").addEventListener("click", () => { showView("labels-view"); showPreview(); loadPrinters(); });
  $("close-labels").addEventListener("click", () => { showList(); loadList(); });
  $("template-search").addEventListener("submit", findTemplates);
  $("envelope").addEventListener("change", () => { labels.envelope = $("envelope").value; showPreview(); });
  $("print-labels").addEventListener("click", printLabels);
  $("labels-preview").addEventListener("error", () => {
    show($("labels-message"), "The preview could not be made for this choice.", true);
  });
  loadList();
});
