// The browser interface's script, shared by the desktop and the mobile page:
// a small XML-RPC client of the central server ("/xmlrpc/kestrevane/", with
// the session cookie the logon gave), the service list with its programs
// (refreshed every few seconds), the service commands and log off.
//
// Every call has a deadline. While calls fail the view shows the rows as
// unreachable (since when) and the refreshes go on, so the page comes back by
// itself when the server answers again; a session the server no longer knows
// leads to the logged-off view. The calls say they come from a script, so a
// refused one never makes the browser ask for a password.
//
// Every text that comes from the server goes into the page as text
// (textContent, never as markup).
"use strict";

const Kestrevane = (() => {
  const ENDPOINT = "/xmlrpc/kestrevane/";
  const HOST = "127.0.0.1";
  const REFRESH_MS = 3000;
  const CALL_MS = 10000;      // a listing's deadline
  const COMMAND_MS = 75000;   // a command's: the server waits up to 30 s for a service, twice for a restart
  const STATES = {
    1: ["Stopped", "stopped"],
    2: ["Starting", "pending"],
    3: ["Stopping", "pending"],
    4: ["Running", "running"],
    5: ["Resuming", "pending"],
    6: ["Pausing", "pending"],
    7: ["Paused", "paused"],
  };

  class Fault extends Error {
    constructor(code, text) {
      super(text);
      this.code = code;
    }
  }
  class LoggedOff extends Error {}
  // No answer (no connection, or none before the deadline), or one that is
  // not the server's own (a proxy's error page, a server starting). Its
  // message says which in words for the status line ("" for no connection:
  // the browser's own text of that is not shown).
  class Unreachable extends Error {}

  // --- XML-RPC ---------------------------------------------------------------
  function escapeXml(text) {
    return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  }
  function encode(value) {
    if (typeof value === "number") return "<value><int>" + Math.trunc(value) + "</int></value>";
    if (typeof value === "boolean") return "<value><boolean>" + (value ? 1 : 0) + "</boolean></value>";
    if (Array.isArray(value)) return "<value><array><data>" + value.map(encode).join("") + "</data></array></value>";
    return "<value><string>" + escapeXml(value) + "</string></value>";
  }
  function childElements(node) {
    return Array.from(node.childNodes).filter((n) => n.nodeType === Node.ELEMENT_NODE);
  }
  function decode(valueElement) {
    const typed = childElements(valueElement)[0];
    if (!typed) return valueElement.textContent;
    const text = typed.textContent;
    switch (typed.tagName) {
      case "int": case "i4": case "i8": return parseInt(text, 10);
      case "double": return parseFloat(text);
      case "boolean": return text.trim() === "1";
      case "array": {
        const data = childElements(typed)[0];
        return data ? childElements(data).map(decode) : [];
      }
      case "struct": {
        const result = {};
        for (const member of childElements(typed)) {
          const name = member.getElementsByTagName("name")[0];
          const value = member.getElementsByTagName("value")[0];
          if (name && value) result[name.textContent] = decode(value);
        }
        return result;
      }
      default: return text;
    }
  }
  async function call(method, ...params) {
    return callWithin(CALL_MS, method, ...params);
  }
  async function callWithin(deadline, method, ...params) {
    const body = '<?xml version="1.0"?><methodCall><methodName>' + escapeXml(method) + "</methodName><params>" +
      params.map((p) => "<param>" + encode(p) + "</param>").join("") + "</params></methodCall>";
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), deadline);
    let answer, text;
    try {
      // From the origin: a page opened with credentials in its address would
      // otherwise hand them to the request, which the browser refuses.
      answer = await fetch(location.origin + ENDPOINT, {
        method: "POST", body, credentials: "same-origin", cache: "no-store", signal: abort.signal,
        headers: { "Content-Type": "text/xml", "X-Requested-With": "XMLHttpRequest" },
      });
      text = await answer.text();
    } catch (error) {
      throw new Unreachable(abort.signal.aborted ? "no answer within " + deadline / 1000 + " s" : "");
    } finally {
      clearTimeout(timer);
    }
    if (answer.status === 401) throw new LoggedOff("Logged off");
    if (answer.status >= 500) throw new Unreachable("it answered " + answer.status);
    if (!answer.ok) throw new Error("The server answered " + answer.status);
    const doc = new DOMParser().parseFromString(text, "text/xml");
    const fault = doc.getElementsByTagName("fault")[0];
    if (fault) {
      const detail = decode(fault.getElementsByTagName("value")[0]);
      throw new Fault(detail.faultCode, detail.faultString);
    }
    const value = doc.getElementsByTagName("value")[0];
    return value ? decode(value) : null;
  }

  // --- the documents the methods answer with --------------------------------
  // A document of the server's; null when it is not XML. A server of an
  // earlier version served a control character of a stored name as a
  // reference no XML reader takes ("&#x1B;"): such a document is read with
  // the character shown as the server now shows it: "\x1B" for ESC (a
  // control character's code), "\uFFFE" for another character XML forbids
  // (a lone surrogate "\uD800", any past U+10FFFF "\u110000"), whether
  // written as itself or as a reference of any number of digits. (A byte
  // that is not UTF-8, which the server shows as "\xA5", cannot reach the
  // page: the browser has read it as U+FFFD.)
  function parseXml(text) {
    const parse = (t) => {
      const doc = new DOMParser().parseFromString(t, "text/xml");
      return doc.getElementsByTagName("parsererror").length ? null : doc.documentElement;
    };
    return parse(text) || parse(visibleControls(text));
  }
  function visibleControls(text) {
    const hex = (code, digits) => code.toString(16).toUpperCase().padStart(digits, "0");
    const visible = (code) => (code < 0x20 ? "\\x" + hex(code, 2) : "\\u" + hex(code, code > 0xFFFF ? 6 : 4));
    const allowed = (c) => c === 0x9 || c === 0xA || c === 0xD || (c >= 0x20 && c <= 0xD7FF) ||
      (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    return text
      .replace(/&#(x[0-9a-fA-F]+|[0-9]+);/g, (whole, n) => {
        // Any number of digits: leading zeros are nothing, and a number
        // too large for a double (Infinity) is past U+10FFFF all the same.
        const code = n[0] === "x" ? parseInt(n.slice(1), 16) : parseInt(n, 10);
        return allowed(code) ? whole : visible(Math.min(code, 0x110000));
      })
      // Unicode mode: a surrogate is matched alone only, never one of a pair.
      .replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uD800-\uDFFF\uFFFE\uFFFF]/gu,
        (c) => visible(c.charCodeAt(0)));
  }
  // An entry of the listing that is not XML even so: shown as a row of its
  // own that says so (never left out), with no command; index: its place in
  // the listing.
  function unreadable(index) {
    return {
      name: "(entry " + (index + 1) + ")",
      displayName: "An entry the page cannot read",
      description: "Entry " + (index + 1) + " of the server's listing is not XML this page can read.",
      unreadable: true,
      state: 0,
      canPause: false,
      canStop: false,
      main: program(null),
      programs: [],
      reportLate: false,
      reportedAt: null,
      programsKnown: false,
    };
  }
  // An element's value, written as attribute or as child element.
  function field(element, name) {
    if (!element) return "";
    if (element.hasAttribute(name)) return element.getAttribute(name);
    const child = childElements(element).find((c) => c.tagName === name);
    return child ? child.textContent : "";
  }
  function first(element, name) {
    return element ? element.getElementsByTagName(name)[0] || null : null;
  }
  // A program's states as the runner numbers them ("ProgramState"); 0: not
  // reported (a runner of an earlier version).
  const PROGRAM = { unknown: 0, stopped: 1, starting: 2, running: 3, restarting: 4, failed: 5, disabled: 6,
    outside: 7, paused: 8 };
  const PROGRAM_NAMES = ["", "Stopped", "Starting", "Running", "Restarting", "Failed to start", "Disabled",
    "Outside its schedule", "Paused"];
  // One program's figures and state: memory is "Memory", the program's
  // private memory in KB as its runner samples it (the figure the desktop
  // application shows under the same name); text is the state in words as
  // the runner gives it, with the reason when the program does not run and
  // its uptime when it does; crashLoop: its runs end soon after they start,
  // over and over (a failure whatever the state says at the moment).
  function program(element, name) {
    const state = parseInt(field(element, "ProgramState") || "0", 10);
    return {
      name: field(element, "Name") || name || "",
      pid: parseInt(field(element, "ProcessId") || "0", 10),
      cpu: parseFloat(field(element, "Cpu") || "0"),
      memory: parseInt(field(element, "Memory") || "0", 10),
      state,
      text: field(element, "StateText") || PROGRAM_NAMES[state] || "",
      crashLoop: field(element, "CrashLoop").toLowerCase() === "true",
    };
  }
  // A program of the definition with no record (its service is not running).
  function unreported(name, enabled) {
    const state = enabled ? PROGRAM.stopped : PROGRAM.disabled;
    return { name, pid: 0, cpu: 0, memory: 0, state, text: PROGRAM_NAMES[state], crashLoop: false };
  }
  function service(text, index) {
    const root = parseXml(text);
    if (!root) return unreadable(index || 0);
    const settings = first(root, "Settings");
    const status = first(root, "DaemonStatus");
    const children = first(status, "Children");
    const accepts = (name) => field(settings, name).toLowerCase() === "true";
    // The runner reports every program of the definition, in its order,
    // disabled ones too.
    const programs = first(root, "Programs");
    const defined = programs ? childElements(programs).filter((p) => p.tagName === "Program").map((p) => ({
      name: p.getAttribute("Name") || "", enabled: field(p, "Enabled").toLowerCase() !== "false" })) : [];
    const records = children ? childElements(children) : [];
    const count = Math.max(defined.length, records.length);
    const list = [];
    for (let i = 0; i < count; i++) {
      const d = defined[i] || { name: "", enabled: true };
      list.push(records[i] ? program(records[i], d.name) : unreported(d.name, d.enabled));
    }
    return {
      name: field(settings, "Name"),
      displayName: field(settings, "DisplayName"),
      description: field(settings, "Description"),
      state: parseInt(field(status, "State") || "0", 10),
      canPause: accepts("AcceptPause"),
      canStop: field(settings, "AcceptStop") === "" || accepts("AcceptStop"),
      main: program(first(status, "Main")),
      programs: list,
      // The server's word on the runner's reports: ReportLate when the
      // service runs and its runner has not reported for a while, since
      // ReportedAt.
      reportLate: field(status, "ReportLate") === "true",
      reportedAt: fileTime(field(status, "ReportedAt")),
      // Whether the programs are known at all (a definition without its list
      // and without records tells nothing).
      programsKnown: !!programs || records.length > 0,
    };
  }
  // A time the server sends as 100 ns units since 1601 (UTC); null for none.
  function fileTime(text) {
    const units = parseFloat(text || "0");
    return units > 0 ? new Date(units / 10000 - 11644473600000) : null;
  }
  // The computer's facts for the page's title bar.
  function computer(text) {
    const root = parseXml(text || "");
    if (!root) return null;
    const memory = first(root, "MemoryInfo");
    const total = parseInt(field(memory, "TotalPhysical") || "0", 10);
    return {
      name: field(root, "Name"),
      system: field(root, "Description").replace(/\s*\(Build \d+\)$/, ""),
      processors: parseInt(field(first(root, "ProcessorInfo"), "Processors") || "0", 10),
      memory: total,
      load: parseInt(field(memory, "MemoryLoad") || "0", 10),
    };
  }

  // --- formatting --------------------------------------------------------------
  // The programs of a service as its runner last reported them; a stopped
  // service's programs have no process and are stopped (or disabled).
  function programsOf(s) {
    // What the runner last said of its programs is as old as its last
    // report: nothing of it is shown.
    if (late(s)) {
      return s.programs.map((p) => Object.assign({}, p, { pid: 0, state: PROGRAM.unknown, text: "No report" }));
    }
    if (s.state === 1) {
      return s.programs.map((p) => Object.assign({}, p, { pid: 0, withService: true, crashLoop: false },
        p.state === PROGRAM.disabled ? {} : { state: PROGRAM.stopped, text: PROGRAM_NAMES[PROGRAM.stopped] }));
    }
    return s.programs;
  }
  // Whether a program is meant to run now but does not (a state of an
  // earlier runner, 0, is not known either way); a crash loop never counts
  // as running, whatever the moment shows.
  function down(p) {
    if (p.crashLoop) return true;
    return p.state !== PROGRAM.unknown && p.state !== PROGRAM.running && p.state !== PROGRAM.disabled &&
      p.state !== PROGRAM.outside && p.state !== PROGRAM.paused;
  }
  // How a program's state looks: "ok" running, "bad" meant to run and not
  // running (or in a crash loop), "idle" switched off, outside its
  // schedule, paused, or stopped with its service; "" unknown.
  function programKind(p) {
    if (p.state === PROGRAM.unknown) return "";
    if (p.state === PROGRAM.running && !p.crashLoop) return "ok";
    return down(p) && !p.withService ? "bad" : "idle";
  }
  // Whether a service runs and its runner has not reported for a while.
  function late(s) {
    return s.state === 4 && s.reportLate;
  }
  // The badge of a service: [label, kind, tip]. A running service is green
  // "Running" only when every program that should run does; otherwise amber
  // with how many do not ("1 of 2 programs not running"), or "No programs";
  // amber "No report since 12:00:01" when its runner has stopped reporting.
  function badgeOf(s) {
    if (s.unreadable) return ["Not readable", "warning", s.description];
    if (late(s)) {
      const since = s.reportedAt ? timeOfDay(s.reportedAt) : "its start";
      return ["No report since " + since, "warning", "The runner of this service has not reported to the server since " +
        since + "; its log (Logs/Sprocklet/" + s.name + ".log beside the runner) says why."];
    }
    if (s.state === 4 && s.programsKnown) {
      if (!s.programs.length) return ["No programs", "warning"];
      const n = s.programs.filter(down).length;
      const total = s.programs.length;
      if (n) return [n + " of " + total + (total === 1 ? " program" : " programs") + " not running", "warning"];
    }
    return stateOf(s.state);
  }
  function stateOf(state) {
    return STATES[state] || ["Unknown", "unknown"];
  }
  // Kilobytes as the desktop application writes them ("1,234 KB").
  function kilobytes(kb) {
    return String(Math.max(0, Math.trunc(kb || 0))).replace(/\B(?=(\d{3})+(?!\d))/g, ",") + " KB";
  }
  function megabytes(bytes) {
    if (!bytes) return "0 MB";
    const mb = bytes / (1024 * 1024);
    if (mb >= 1024) return (mb / 1024).toFixed(1) + " GB";
    return (mb >= 10 ? mb.toFixed(0) : mb.toFixed(1)) + " MB";
  }
  function percent(cpu) {
    return (cpu || 0).toFixed(1) + "%";
  }
  // Sets an element's text only when it changed: an unchanged text keeps a
  // selection in it.
  function setText(e, text) {
    const t = text === undefined || text === null ? "" : String(text);
    if (e.textContent !== t) e.textContent = t;
  }
  function timeOfDay(date) {
    return date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
  }
  // A new element with its class and text (as text, never markup).
  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  // The commands a service in a state offers: [label, method, enabled].
  function commands(s) {
    const stopped = s.state === 1, running = s.state === 4, paused = s.state === 7;
    return [
      ["Start", "StartDaemon", stopped],
      ["Stop", "StopDaemon", (running || paused) && s.canStop],
      ["Pause", "PauseDaemon", running && s.canPause],
      ["Resume", "ResumeDaemon", paused],
      ["Restart", "RestartDaemon", running && s.canStop],
    ];
  }

  // --- what both pages show ------------------------------------------------------
  // The render of the services as one element each in container (the desktop
  // page's table body, the mobile page's list of cards), in the order given;
  // empty is shown while there are none. A service's element is made once
  // (make(name) gives its parts, root the element itself) and updated in
  // place (update(parts, service, isPending, offline): offline while the
  // server cannot be reached, when no command is offered); the element of a
  // service that is gone goes. Elements are moved only where the order
  // changed: moving one would take the focus from its button. A page gives it
  // to start() as its view's render.
  function listRender(container, empty, make, update) {
    const items = new Map();  // service name -> its element's parts
    return (services, pending, offline) => {
      empty.hidden = services.length > 0;
      const names = new Set(services.map((s) => s.name));
      for (const [name, parts] of items) {
        if (!names.has(name)) {
          parts.root.remove();
          items.delete(name);
        }
      }
      let at = container.firstElementChild;
      for (const s of services) {
        let parts = items.get(s.name);
        if (!parts) {
          parts = make(s.name);
          items.set(s.name, parts);
        }
        update(parts, s, pending.has(s.name), !!offline);
        if (parts.root !== at) container.insertBefore(parts.root, at);
        else at = at.nextElementSibling;
      }
    };
  }

  // The command buttons of a service's element (parts.buttons), made in group
  // on its first update, one per command offered in commands()' order; later
  // updates only enable, disable or hide them. A click runs the command on
  // the service the element shows then (parts.service).
  function commandButtons(group, parts, offered, run) {
    if (!parts.buttons.length) {
      for (const [text, method] of offered) {
        const button = element("button", "command", text);
        button.type = "button";
        button.dataset.command = method;
        button.addEventListener("click", () => run(method, parts.service));
        group.appendChild(button);
        parts.buttons.push(button);
      }
    }
    return parts.buttons;
  }

  // The status line: its text and its kind ("ok", "busy", "error").
  function showStatus(line, text, kind) {
    setText(line, text);
    line.className = "status " + kind;
  }

  // --- the page ------------------------------------------------------------------
  // view: { render(services, pending, offline), status(text, kind),
  // reachable(since), loggedOff(), system(facts) } of the page. pending: the
  // names of the services whose command runs (their rows show it, their
  // buttons are off); offline: the server cannot be reached (every command
  // is off). reachable(null) when calls answer, reachable(time) from the
  // first that failed on.
  function start(view) {
    let timer = null, busy = 0, stopped = false, unreachableSince = null, refreshing = false, again = false;
    let services = [];
    const pending = new Set();

    function render() {
      view.render(services, pending, unreachableSince !== null);
    }

    function reached(ok) {
      if (ok && unreachableSince) {
        unreachableSince = null;
        view.reachable(null);
        render();
      } else if (!ok && !unreachableSince) {
        unreachableSince = new Date();
        view.reachable(unreachableSince);
        render();
      }
    }

    function failed(error) {
      if (error instanceof LoggedOff) return end();
      if (error instanceof Unreachable) {
        reached(false);
        view.status("Cannot reach the server since " + timeOfDay(unreachableSince) +
          (error.message ? " (" + error.message + ")" : "") + "; trying again every " + REFRESH_MS / 1000 + " s",
          "error");
      } else {
        view.status(error.message, "error");
      }
    }

    async function refresh() {
      if (stopped) return;
      // One listing at a time; a refresh asked for meanwhile follows it.
      if (refreshing) {
        again = true;
        return;
      }
      refreshing = true;
      clearTimeout(timer);
      try {
        const pairs = await call("GetDaemonsWithStatus", HOST, ["TYPE=SPROCKLET"]);
        services = (pairs || []).map(service).filter((s) => s);
        services.sort((a, b) => (a.displayName || a.name).localeCompare(b.displayName || b.name));
        reached(true);
        render();
        document.body.dataset.refreshes = String(parseInt(document.body.dataset.refreshes || "0", 10) + 1);
        if (!busy) view.status("Updated " + timeOfDay(new Date()), "ok");
      } catch (error) {
        failed(error);
      }
      refreshing = false;
      if (stopped) return;
      if (again) {
        again = false;
        refresh();
      } else {
        timer = setTimeout(refresh, REFRESH_MS);
      }
    }

    async function command(method, s) {
      if (pending.has(s.name) || unreachableSince) return;
      busy++;
      pending.add(s.name);
      render();
      const name = s.displayName || s.name;
      view.status((method.replace("Daemon", "") + "ing ").replace("Stoping", "Stopping") + name + "...", "busy");
      try {
        if (method === "StartDaemon") await callWithin(COMMAND_MS, method, HOST, s.name, []);
        else await callWithin(COMMAND_MS, method, HOST, s.name);
        reached(true);
        view.status("Done: " + method.replace("Daemon", "") + " " + name, "ok");
      } catch (error) {
        failed(error);
      }
      busy--;
      pending.delete(s.name);
      if (stopped) return;
      render();
      refresh();
    }

    async function logOff() {
      // The browser keeps the password it was given for the pages and would
      // send it again on the next visit: the mark makes the pages ask for it
      // once more (the plug-in takes the mark away with that question), also
      // when the server cannot be told now.
      document.cookie = "SP_LOGGEDOFF=1; Path=" + appRoot() + "; SameSite=Strict" +
        (location.protocol === "https:" ? "; Secure" : "");
      try {
        await call("Logoff");
      } catch (error) {
        if (!(error instanceof LoggedOff) && !(error instanceof Unreachable)) view.status(error.message, "error");
      }
      end();
    }

    function end() {
      stopped = true;
      clearTimeout(timer);
      view.loggedOff();
    }

    async function systemInfo() {
      try {
        const facts = computer(await call("GetSystemInfo", HOST));
        if (facts && view.system) view.system(facts);
      } catch (error) {
        if (error instanceof LoggedOff) return end();
      }
    }

    systemInfo();
    refresh();
    return { refresh, command, logOff };
  }

  // The folder of the pages' root as the browser addresses it ("/services/"),
  // from the address of a page below "en-us/" or at the root.
  function appRoot() {
    const path = location.pathname;
    const at = path.toLowerCase().lastIndexOf("/en-us/");
    return at >= 0 ? path.slice(0, at + 1) : path.slice(0, path.lastIndexOf("/") + 1);
  }
  // Logging on again: the pages' root, where the browser logs on.
  // From the origin: a page opened with credentials in its address would
  // hand them on to a relative address, and log on with them unasked.
  function logOnAgain() {
    location.assign(location.origin + appRoot());
  }

  return { start, call, programsOf, stateOf, badgeOf, programKind, megabytes, kilobytes, percent, element, setText,
    timeOfDay, commands, listRender, commandButtons, showStatus, field, first, childElements, appRoot, logOnAgain,
    Fault };
})();
