// The desktop page: the services as rows of a table, each with its programs
// (their state, why one does not run, how long one has run), their process
// ids, processor use and memory, and the commands it offers.
//
// Rows are made once per service and then updated in place (texts only when
// they change, buttons enabled or not), so a refresh keeps the keyboard focus
// and any selection. Narrower than 600 px the mobile page takes over.
"use strict";

(() => {
  const K = Kestrevane;
  const $ = (id) => document.getElementById(id);
  const NARROW = 600;
  let page = null;

  function narrow() {
    return window.innerWidth < NARROW;
  }
  if (narrow()) {
    location.replace(K.appRoot() + "en-us/mobile/");
    return;
  }
  window.addEventListener("resize", () => {
    if (narrow()) location.replace(K.appRoot() + "en-us/mobile/");
  });

  // A cell of one line per program: the lines kept, their texts updated.
  function fillLines(cell, texts, className) {
    while (cell.children.length > texts.length) cell.lastChild.remove();
    while (cell.children.length < texts.length) cell.appendChild(K.element("div", className));
    texts.forEach((t, i) => {
      if (cell.children[i].className !== className) cell.children[i].className = className;
      K.setText(cell.children[i], t);
    });
  }

  // The Programs cell: one line per program, its name and its state in
  // words, coloured by how it stands.
  function fillPrograms(cell, programs) {
    while (cell.children.length > programs.length) cell.lastChild.remove();
    while (cell.children.length < programs.length) {
      const line = K.element("div", "program");
      line.append(K.element("span", "pname"), K.element("span", "pstate"));
      cell.appendChild(line);
    }
    programs.forEach((p, i) => {
      const line = cell.children[i];
      if (line.className !== "program") line.className = "program";
      if (!line.children.length) line.append(K.element("span", "pname"), K.element("span", "pstate"));
      K.setText(line.children[0], p.name);
      K.setText(line.children[1], p.text);
      const kind = "pstate " + K.programKind(p);
      if (line.children[1].className !== kind) line.children[1].className = kind;
    });
  }

  function makeRow(name) {
    const r = { root: K.element("tr", "service"), service: null, buttons: [] };
    r.root.dataset.name = name;
    r.title = K.element("td", "title");
    r.display = K.element("div", "display");
    r.name = K.element("div", "name");
    r.title.append(r.display, r.name);
    r.stateCell = K.element("td");
    r.state = K.element("span", "state");
    r.stateCell.appendChild(r.state);
    r.programs = K.element("td", "programs");
    r.pids = K.element("td", "num");
    r.cpus = K.element("td", "num");
    r.memories = K.element("td", "num");
    const cell = K.element("td", "commands");
    const group = K.element("div", "buttons");
    cell.appendChild(group);
    r.root.append(r.title, r.stateCell, r.programs, r.pids, r.cpus, r.memories, cell);
    return r;
  }

  function update(r, s, isPending, offline) {
    r.service = s;
    K.setText(r.display, s.displayName || s.name);
    K.setText(r.name, s.name);
    if (r.title.title !== (s.description || "")) r.title.title = s.description || "";
    const [label, kind, tip] = K.badgeOf(s);
    K.setText(r.state, isPending ? label + " \u2026" : label);
    const stateClass = "state " + kind;
    if (r.state.className !== stateClass) r.state.className = stateClass;
    if (r.state.title !== (tip || "")) r.state.title = tip || "";
    r.root.classList.toggle("pending", isPending);
    const programs = K.programsOf(s);
    if (!programs.length) {
      // A service without programs says so.
      fillLines(r.programs, ["No programs"], "none");
      fillLines(r.pids, [], "pid");
      fillLines(r.cpus, [], "");
      fillLines(r.memories, [], "");
    } else {
      fillPrograms(r.programs, programs);
      fillLines(r.pids, programs.map((p) => (p.pid ? p.pid : "-")), "pid");
      fillLines(r.cpus, programs.map((p) => (p.pid ? K.percent(p.cpu) : "-")), "");
      fillLines(r.memories, programs.map((p) => (p.pid ? K.kilobytes(p.memory) : "-")), "");
    }
    const offered = K.commands(s);
    const group = r.root.querySelector(".buttons");
    const buttons = K.commandButtons(group, r, offered, (method, service) => page.command(method, service));
    offered.forEach(([, , enabled], i) => {
      const off = isPending || offline || !enabled;
      if (buttons[i].disabled !== off) buttons[i].disabled = off;
    });
  }

  const render = K.listRender($("rows"), $("empty"), makeRow, update);

  function status(text, kind) {
    K.showStatus($("status"), text, kind);
  }

  function reachable(since) {
    $("services").classList.toggle("unreachable", since !== null);
  }

  function system(facts) {
    const parts = [facts.name, facts.system];
    if (facts.processors) parts.push(facts.processors + (facts.processors === 1 ? " processor" : " processors"));
    if (facts.memory) parts.push(K.megabytes(facts.memory) + " memory, " + facts.load + "% in use");
    K.setText($("machine"), parts.filter((t) => t).join(" \u00b7 "));
  }

  function loggedOff() {
    $("main").hidden = true;
    $("logoff").hidden = true;
    $("loggedoff").hidden = false;
    $("again").focus();
  }

  $("logoff").addEventListener("click", () => page.logOff());
  $("again").addEventListener("click", () => K.logOnAgain());
  page = K.start({ render, status, reachable, system, loggedOff });
})();
