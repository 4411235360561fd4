// The mobile page: one card per service with its state, its programs (their
// state, why one does not run, how long one has run), their process ids,
// processor use and memory, and the commands it offers.
//
// Cards are made once per service and updated in place, as the desktop
// page's rows are. A desktop browser that comes here for a narrow window
// goes back to the desktop page once the window is 600 px wide or more.
"use strict";

(() => {
  const K = Kestrevane;
  const $ = (id) => document.getElementById(id);
  let page = null;

  if (!/Mobile/.test(navigator.userAgent)) {
    const wide = () => window.innerWidth >= 600;
    if (wide()) {
      location.replace(K.appRoot());
      return;
    }
    window.addEventListener("resize", () => {
      if (wide()) location.replace(K.appRoot());
    });
  }

  function makeCard(name) {
    const c = { root: K.element("li", "card service"), service: null, buttons: [] };
    c.root.dataset.name = name;
    const head = K.element("div", "head");
    c.display = K.element("span", "display");
    c.state = K.element("span", "state");
    head.append(c.display, c.state);
    c.name = K.element("div", "name");
    c.programs = K.element("div", "lines");
    c.commands = K.element("div", "commands");
    c.root.append(head, c.name, c.programs, c.commands);
    return c;
  }

  function programLine(line, p) {
    if (line.children.length !== 4) {
      line.replaceChildren(K.element("span", "pname"), K.element("span", "pid"), K.element("span", "usage"),
        K.element("div", "pstate"));
    }
    K.setText(line.children[0], p.name);
    // An earlier runner tells no state: then only whether it has a process.
    K.setText(line.children[1], p.pid ? "PID " + p.pid : p.text ? "" : "not running");
    line.children[1].hidden = !line.children[1].textContent;
    K.setText(line.children[2], p.pid ? K.percent(p.cpu) + " \u00b7 " + K.kilobytes(p.memory) : "");
    line.children[2].hidden = !p.pid;
    // The state in words: why it does not run, or how long it has run.
    K.setText(line.children[3], p.text);
    line.children[3].hidden = !p.text;
    const kind = "pstate " + K.programKind(p);
    if (line.children[3].className !== kind) line.children[3].className = kind;
  }

  function update(c, s, isPending, offline) {
    c.service = s;
    K.setText(c.display, s.displayName || s.name);
    K.setText(c.name, s.name);
    const [label, kind, tip] = K.badgeOf(s);
    K.setText(c.state, isPending ? label + " \u2026" : label);
    if (c.state.className !== "state " + kind) c.state.className = "state " + kind;
    if (c.state.title !== (tip || "")) c.state.title = tip || "";
    c.root.classList.toggle("pending", isPending);
    const programs = K.programsOf(s);
    if (!programs.length) {
      // A service without programs says so, in a line of its own.
      const none = c.programs.firstElementChild;
      if (c.programs.children.length !== 1 || none.className !== "none")
        c.programs.replaceChildren(K.element("div", "none", "No programs"));
    } else {
      if (c.programs.firstElementChild && c.programs.firstElementChild.className === "none") c.programs.replaceChildren();
      while (c.programs.children.length > programs.length) c.programs.lastChild.remove();
      while (c.programs.children.length < programs.length) c.programs.appendChild(K.element("div", "program"));
      programs.forEach((p, i) => programLine(c.programs.children[i], p));
    }
    const offered = K.commands(s);
    const buttons = K.commandButtons(c.commands, c, offered, (m, service) => page.command(m, service));
    // A phone shows only the commands the state offers.
    offered.forEach(([, , enabled], i) => {
      if (buttons[i].hidden !== !enabled) buttons[i].hidden = !enabled;
      const off = isPending || offline;
      if (buttons[i].disabled !== off) buttons[i].disabled = off;
    });
  }

  const render = K.listRender($("cards"), $("empty"), makeCard, update);

  function status(text, kind) {
    K.showStatus($("status"), text, kind);
  }

  function reachable(since) {
    $("cards").classList.toggle("unreachable", since !== null);
  }

  function system(facts) {
    K.setText($("machine"), [facts.name, facts.system].filter((t) => t).join(" \u00b7 "));
  }

  function loggedOff() {
    for (const id of ["cards", "status", "machine", "logoff", "empty"]) $(id).hidden = true;
    $("loggedoff").hidden = false;
  }

  $("logoff").addEventListener("click", () => page.logOff());
  $("again").addEventListener("click", () => K.logOnAgain());
  page = K.start({ render, status, reachable, system, loggedOff });
})();
