// The mobile page: one card per service with its state, its programs' process
// ids, processor use and memory, and the commands it offers.
"use strict";

(() => {
  const K = Kestrevane;
  const $ = (id) => document.getElementById(id);
  let page = null;

  function render(services) {
    const cards = $("cards");
    cards.replaceChildren();
    $("empty").hidden = services.length > 0;
    for (const s of services) {
      const card = K.element("li", "card service");
      card.dataset.name = s.name;
      const head = K.element("div", "head");
      head.appendChild(K.element("span", "display", s.displayName || s.name));
      const [label, kind] = K.stateOf(s.state);
      head.appendChild(K.element("span", "state " + kind, label));
      card.appendChild(head);
      card.appendChild(K.element("div", "name", s.name));
      const programs = K.programsOf(s);
      for (const p of programs) {
        const line = K.element("div", "program");
        line.appendChild(K.element("span", "pname", p.name));
        line.appendChild(K.element("span", "pid", p.pid ? "PID " + p.pid : "not running"));
        if (p.pid) line.appendChild(K.element("span", "usage", K.percent(p.cpu) + " \u00b7 " + K.megabytes(p.memory)));
        card.appendChild(line);
      }
      const buttons = K.element("div", "commands");
      for (const [text, method, enabled] of K.commands(s)) {
        if (!enabled) continue;
        const button = K.element("button", "command", text);
        button.type = "button";
        button.dataset.command = method;
        button.addEventListener("click", () => page.command(method, s));
        buttons.appendChild(button);
      }
      card.appendChild(buttons);
      cards.appendChild(card);
    }
  }

  function status(text, kind) {
    const line = $("status");
    line.textContent = text;
    line.className = "status " + kind;
  }

  function system(facts) {
    $("machine").textContent = [facts.name, facts.system].filter((t) => t).join(" \u00b7 ");
  }

  function loggedOff() {
    for (const id of ["cards", "status", "machine", "logoff", "empty"]) $(id).hidden = true;
    $("loggedoff").hidden = false;
  }

  $("logoff").addEventListener("click", () => page.logOff());
  page = K.start({ render, status, system, loggedOff });
})();
