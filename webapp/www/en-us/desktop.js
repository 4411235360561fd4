// The desktop page: the services as rows of a table, each with its programs'
// process ids, processor use and memory, and the commands it offers.
"use strict";

(() => {
  const K = Kestrevane;
  const $ = (id) => document.getElementById(id);
  let page = null;

  function programCells(row, programs) {
    const names = K.element("td", "programs"), pids = K.element("td", "num"),
      cpus = K.element("td", "num"), memories = K.element("td", "num");
    if (!programs.length) names.appendChild(K.element("div", "none", "\u2014"));
    for (const p of programs) {
      names.appendChild(K.element("div", "program", p.name));
      pids.appendChild(K.element("div", "pid", p.pid ? p.pid : "-"));
      cpus.appendChild(K.element("div", "", p.pid ? K.percent(p.cpu) : "-"));
      memories.appendChild(K.element("div", "", p.pid ? K.megabytes(p.memory) : "-"));
    }
    row.append(names, pids, cpus, memories);
  }

  function render(services) {
    const rows = $("rows");
    rows.replaceChildren();
    $("empty").hidden = services.length > 0;
    for (const s of services) {
      const row = K.element("tr", "service");
      row.dataset.name = s.name;
      const title = K.element("td", "title");
      title.appendChild(K.element("div", "display", s.displayName || s.name));
      title.appendChild(K.element("div", "name", s.name));
      if (s.description) title.title = s.description;
      const [label, kind] = K.stateOf(s.state);
      const state = K.element("td");
      state.appendChild(K.element("span", "state " + kind, label));
      row.append(title, state);
      const programs = K.programsOf(s);
      programCells(row, programs);
      const buttons = K.element("td", "commands");
      for (const [text, method, enabled] of K.commands(s)) {
        const button = K.element("button", "command", text);
        button.type = "button";
        button.dataset.command = method;
        button.disabled = !enabled;
        button.addEventListener("click", () => page.command(method, s));
        buttons.appendChild(button);
      }
      row.appendChild(buttons);
      rows.appendChild(row);
    }
  }

  function status(text, kind) {
    const line = $("status");
    line.textContent = text;
    line.className = "status " + kind;
  }

  function system(facts) {
    const parts = [facts.name, facts.system];
    if (facts.processors) parts.push(facts.processors + (facts.processors === 1 ? " processor" : " processors"));
    if (facts.memory) parts.push(K.megabytes(facts.memory) + " memory, " + facts.load + "% in use");
    $("machine").textContent = parts.filter((t) => t).join(" \u00b7 ");
  }

  function loggedOff() {
    $("main").hidden = true;
    $("logoff").hidden = true;
    $("loggedoff").hidden = false;
  }

  $("logoff").addEventListener("click", () => page.logOff());
  page = K.start({ render, status, system, loggedOff });
})();
