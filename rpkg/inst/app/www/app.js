// Sorting of the application's tables marked "sortable-table": a click on
// a column's header orders the rows by that column (numbers as numbers,
// empty cells last), a second click reverses the order. Only the rows'
// order changes; their text is never touched.
document.addEventListener("click", function (event) {
  var th = event.target.closest(".sortable-table th");
  if (!th) return;
  var table = th.closest("table");
  var body = table.tBodies[0];
  if (!body) return;
  var column = Array.prototype.indexOf.call(th.parentNode.children, th);
  var ascending = th.getAttribute("data-sort") !== "ascending";
  Array.prototype.forEach.call(th.parentNode.children, function (h) { h.removeAttribute("data-sort"); });
  th.setAttribute("data-sort", ascending ? "ascending" : "descending");
  var key = function (row) {
    var text = row.cells[column] ? row.cells[column].textContent.trim() : "";
    var number = text === "" ? NaN : Number(text);
    return { empty: text === "", number: number, text: text };
  };
  var rows = Array.prototype.slice.call(body.rows).map(function (row) { return { row: row, key: key(row) }; });
  rows.sort(function (a, b) {
    if (a.key.empty !== b.key.empty) return a.key.empty ? 1 : -1;
    var order;
    if (!isNaN(a.key.number) && !isNaN(b.key.number)) order = a.key.number - b.key.number;
    else order = a.key.text.localeCompare(b.key.text);
    return ascending ? order : -order;
  });
  rows.forEach(function (r) { body.appendChild(r.row); });
});

// A file chosen for an upload: its name and size go to the server before
// the upload, so that one the server will refuse as too large is named in
// the page's words under its own name ("<input id>Chosen").
document.addEventListener("change", function (event) {
  var input = event.target;
  if (!input || input.type !== "file" || !input.id || !input.files || !input.files.length) return;
  if (!window.Shiny || !Shiny.setInputValue) return;
  var file = input.files[0];
  Shiny.setInputValue(input.id + "Chosen", { name: file.name, size: file.size, at: Date.now() },
                      { priority: "event" });
}, true);
