"""A real browser on the web plug-in's pages: Debian's chromium, headless,
driven by chromedriver through selenium. Each browser has a profile of its
own (its own cookies), so each is a separate browser context.

  browser.py BASE CAFILE SCMD ADMIN PASSWORD ADMIN2 PASSWORD2 PLAIN PLAIN_PASSWORD SERVICE XSS_SERVICE SHOTS

- an administrator logs on with HTTP credentials, sees SERVICE with its
  program's process id (a child of the service's runner), stops it (the
  state confirmed through xmlrpc.client and `scmd query`), starts it again;
- the service named XSS_SERVICE (markup in its name) shows as text;
- a second browser logs on as another administrator: the first one's
  session goes on;
- the first logs off: its next call is refused (401);
- the keyboard focus on a button and a selection outlive three refreshes;
  a command's row shows it pending with its buttons off;
- at 600 px every command button is on the page and takes a real click;
  narrower, the mobile page takes over;
- no credentials, a wrong password and a user outside the admin group are
  each refused with a page that says why;
- a phone's agent gets the mobile page, with the maker's look.
Screenshots of each page go to SHOTS. Prints "ok" at the end.

  browser.py restart BASE CAFILE SCMD ADMIN PASSWORD SERVICE SERVER SHOTS
stops the central server (the service SERVER) under an open page: the rows
turn grey with the time since when the server is unreachable; started
again, the server no longer knows the session: the page shows the
logged-off view without the browser asking for a password, and its button
logs on again to a live list.

  browser.py main-job BASE CAFILE SCMD USER PASSWORD SERVICE SHOTS
checks a running system (scripts/run.sh) the same way: log on, stop and
start SERVICE, log off.

  browser.py crashloop BASE CAFILE USER PASSWORD EVENTS WINDOW SHOTS
the crash loops of tests/support/BrokenServices.h (CrashLoopServices) beside
a healthy service, once each loop has ended three times: over WINDOW seconds
neither is ever green, in the listing or on the pages, each shows "Crash
loop: N restarts, last exit 2" (the one on a taken port "... exit 1"), the
zero-delay loop restarts at most about once a second, and the event log
(EVENTS, the folder) grows by a few kilobytes a minute at most. Prints the
figures and "ok".

  browser.py silent BASE CAFILE USER PASSWORD SERVICE SILENT README SHOTS
SILENT runs and its runner never reports: the listing marks it ReportLate
with ReportedAt, and the pages show it amber "No report since HH:MM:SS"
(that time), its programs "No report", while SERVICE shows "Running"; the
README's Python recipe prints the same.

  browser.py controls BASE CAFILE USER PASSWORD SERVICE SHOTS
SERVICE's display name holds control characters in the service manager's
store: the listing, read by ElementTree, and the pages (desktop and phone)
show them as "\\x1B" and the like, and the browser's DOMParser reads the
listing's reply and every entry in it. Then the page as an older server
served it (the reply changed under the page: the character written as
"&#x1B;", and an entry that is no XML at all): the name is still shown
visibly, and the broken entry shows as a row that says so.

  browser.py broken BASE CAFILE USER PASSWORD README SHOTS
the services of tests/support/BrokenServices.h, running: the XML-RPC
listing carries each program's state; the desktop and the phone pages show
the healthy one green "Running" and each broken one amber, with each
program's state and why it does not run; the README's Python recipe prints
them with their state words.
"""
import atexit
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import xmlrpc.client

import json
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

DESKTOP = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"
ANDROID = "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36"
IPHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
          "Version/16.0 Mobile/15E148 Safari/604.1")
WAIT = 90  # seconds; a loaded machine starts and stops services slowly

PROFILES = tempfile.mkdtemp(prefix="kv-browser-")
browsers = []


@atexit.register
def clean_up():
    """The browsers still open end, and their profiles go with the run."""
    for b in browsers:
        try:
            b.quit()
        except Exception:
            pass
    shutil.rmtree(PROFILES, ignore_errors=True)


def fail(message):
    print("FAILED: " + message)
    for b in browsers:
        try:
            b.quit()
        except Exception:
            pass
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def browser(agent, size=(1280, 800)):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--disable-extensions", "--password-store=basic",
                "--user-agent=" + agent, "--window-size=%d,%d" % size,
                "--user-data-dir=" + tempfile.mkdtemp(dir=PROFILES)]:
        options.add_argument(arg)
    # The server's own certificate is not one the browser knows.
    options.accept_insecure_certs = True
    # The network events: what the page's own calls were answered with.
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(60)
    browsers.append(driver)
    return driver


def network_changed(driver):
    """The browser's own error page for a change of the machine's network
    (an address or link event it saw while loading): nothing the pages did.
    The page is loaded again."""
    try:
        text = driver.execute_script("return document.body ? document.body.innerText : ''") or ""
    except Exception:
        return False
    if "ERR_NETWORK_CHANGED" not in text:
        return False
    driver.refresh()
    return True


def wait(driver, condition, what):
    try:
        return WebDriverWait(driver, WAIT, poll_frequency=0.2).until(
            lambda d: not network_changed(d) and condition(d))
    except Exception:
        shot(driver, "failed-" + re.sub(r"\W+", "-", what))
        fail("waited in vain for " + what + "; the page: " + driver.execute_script(
            "return document.body ? document.body.innerText : ''")[:2000])


def shot(driver, name):
    driver.save_screenshot(os.path.join(SHOTS, "web-" + name + ".png"))


def logon_url(base, user, password):
    scheme, rest = base.split("//")
    return "%s//%s:%s@%s/services/" % (scheme, user, password, rest)


def row_info(driver, name):
    """The row (desktop) or card (mobile) of a service: state text, pids, name text."""
    return driver.execute_script("""
        const row = Array.from(document.querySelectorAll('.service')).find(r => r.dataset.name === arguments[0]);
        if (!row) return null;
        const pids = Array.from(row.querySelectorAll('.pid')).map(e => e.textContent);
        return {state: row.querySelector('.state').textContent, pids: pids,
                name: row.querySelector('.name').textContent,
                display: row.querySelector('.display').textContent,
                images: row.querySelectorAll('img').length};""", name)


def row_element(driver, name):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('.service')).find(r => r.dataset.name === arguments[0]) || null;",
        name)


def refreshes(driver):
    return int(driver.execute_script("return document.body.dataset.refreshes || '0'"))


def width(driver, pixels, height=800):
    """The page's viewport exactly that wide (the window's frame aside)."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": pixels, "height": height, "deviceScaleFactor": 1, "mobile": False})


def unreachable_commands(driver):
    """Every command button of every row that is not wholly inside the
    viewport or not the element found at its centre (hidden, cut or covered)."""
    return driver.execute_script("""
        const out = [];
        const w = document.documentElement.clientWidth;
        for (const b of document.querySelectorAll('.service button[data-command]')) {
          if (b.hidden) continue;
          b.scrollIntoView({block: 'center', inline: 'nearest'});
          const r = b.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (r.width === 0 || r.left < 0 || r.right > w || hit !== b)
            out.push(b.closest('.service').dataset.name + '/' + b.dataset.command);
        }
        return out;""")


def page_responses(driver, path):
    """(status, headers) of every answer the browser got for path, from its
    network events."""
    out = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") != "Network.responseReceived":
            continue
        response = message["params"]["response"]
        if response.get("url", "").split("?")[0].endswith(path):
            out.append((response.get("status"), {k.lower(): v for k, v in response.get("headers", {}).items()}))
    return out


def refused_page(driver):
    return driver.execute_script("""
        const box = document.getElementById('refused');
        return box ? {reason: box.dataset.reason, title: document.querySelector('h1').textContent,
                      text: box.innerText, again: document.getElementById('again').getAttribute('href')} : null;""")


class AuthCanceller:
    """Answers every logon prompt of a browser's page with Cancel, as a user
    would who has no (other) credentials to give: the browser then shows the
    refusal's page. A headless browser never shows the prompt, so its page
    would otherwise stay empty. With credentials set (user, password) the
    prompts are answered with them instead, as a user types them in. Talks to the browser's own DevTools socket
    (a second client beside chromedriver) with a minimal WebSocket client."""

    def __init__(self, driver):
        import base64 as b64
        import http.client as hc
        import socket
        import threading
        host, port = driver.capabilities["goog:chromeOptions"]["debuggerAddress"].split(":")
        c = hc.HTTPConnection(host, int(port), timeout=10)
        c.request("GET", "/json")
        target = next(t for t in json.loads(c.getresponse().read()) if t.get("type") == "page")
        path = "/" + target["webSocketDebuggerUrl"].split("/", 3)[3]
        self.sock = socket.create_connection((host, int(port)), timeout=10)
        key = b64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key))
                          .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        expect(b" 101 " in head.split(b"\r\n")[0], "the DevTools socket: %r" % head[:80])
        self.sock.settimeout(None)
        self.next_id = 0
        self.cancelled = 0
        self.asked = 0
        self.credentials = None
        self.send("Fetch.enable", {"handleAuthRequests": True, "patterns": [{"urlPattern": "*"}]})
        threading.Thread(target=self.serve, daemon=True).start()

    def send(self, method, params):
        self.next_id += 1
        data = json.dumps({"id": self.next_id, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big")
                                if n < 65536 else bytes([0x80 | 127]) + n.to_bytes(8, "big"))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError()
            data += chunk
        return data

    def serve(self):
        try:
            while True:
                first, second = self.read(2)
                n = second & 0x7F
                if n == 126:
                    n = int.from_bytes(self.read(2), "big")
                elif n == 127:
                    n = int.from_bytes(self.read(8), "big")
                payload = self.read(n)
                if first & 0x0F != 1:
                    continue
                message = json.loads(payload)
                if message.get("method") == "Fetch.requestPaused":
                    self.send("Fetch.continueRequest", {"requestId": message["params"]["requestId"]})
                elif message.get("method") == "Fetch.authRequired":
                    self.asked += 1
                    answer = {"response": "CancelAuth"}
                    if self.credentials:
                        answer = {"response": "ProvideCredentials", "username": self.credentials[0],
                                  "password": self.credentials[1]}
                    else:
                        self.cancelled += 1
                    self.send("Fetch.continueWithAuth", {"requestId": message["params"]["requestId"],
                                                         "authChallengeResponse": answer})
        except (OSError, EOFError, ValueError):
            pass


def click(driver, name, command):
    return driver.execute_script("""
        const row = Array.from(document.querySelectorAll('.service')).find(r => r.dataset.name === arguments[0]);
        const button = row && row.querySelector('button[data-command="' + arguments[1] + '"]');
        if (!button || button.disabled) return false;
        button.click();
        return true;""", name, command)


def page_call(driver, method):
    """A call from the page's own context (its cookie): the HTTP status and whether a fault came."""
    return driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(location.origin + '/xmlrpc/kestrevane/', {method: 'POST', headers: {'Content-Type': 'text/xml'},
              body: '<?xml version="1.0"?><methodCall><methodName>' + arguments[0] + '</methodName><params/></methodCall>',
              credentials: 'same-origin'})
          .then(r => r.text().then(t => done({status: r.status, fault: t.includes('<fault>')})))
          .catch(e => done({status: -1, fault: String(e)}));""", method)


def server_state(base, cafile, user, password, name):
    """The service's state through xmlrpc.client (Basic credentials, no session)."""
    scheme, rest = base.split("//")
    proxy = xmlrpc.client.ServerProxy("%s//%s:%s@%s/xmlrpc/kestrevane/" % (scheme, user, password, rest),
                                      context=ssl.create_default_context(cafile=cafile))
    statuses = proxy.GetDaemonStatus("127.0.0.1", [name])
    expect(len(statuses) == 1, "one status for %s, got %d" % (name, len(statuses)))
    return int(ET.fromstring(statuses[0]).get("State"))


def session_of(driver):
    return next((c["value"] for c in driver.get_cookies() if c["name"] == "SP_AUTH" and c["value"]), None)


def call_with(base, cafile, key):
    """GetRegisteredServers with the session cookie through xmlrpc.client: 200, or the HTTP error."""

    class Transport(xmlrpc.client.SafeTransport):
        def send_headers(self, connection, headers):
            super().send_headers(connection, list(headers) + [("Cookie", "SP_AUTH=" + key)])

    context = ssl.create_default_context(cafile=cafile)
    proxy = xmlrpc.client.ServerProxy(base + "/xmlrpc/kestrevane/", transport=Transport(context=context))
    try:
        proxy.GetRegisteredServers()
        return 200
    except xmlrpc.client.ProtocolError as error:
        return error.errcode


def scmd_query(scmd, name):
    out = subprocess.run([scmd, "query", name], capture_output=True, text=True, timeout=30).stdout
    m = re.match(r"\S+\s+(\S+)\s+pid\s+(\d+)", out)
    expect(m, "scmd query %s: %r" % (name, out))
    return m.group(1), int(m.group(2))


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def running_program(driver, name):
    info = row_info(driver, name)
    if not info or info["state"] != "Running":
        return None
    pids = [int(n) for p in info["pids"] for n in re.findall(r"\d+", p)]
    return pids[0] if pids else None


def child_of(pid, runner):
    try:
        return parent_of(pid) == runner
    except (OSError, IndexError):
        return False  # gone


def child_shown(driver, name, runner):
    pid = running_program(driver, name)
    return pid if pid and child_of(pid, runner) else None


def main(base, cafile, scmd, admin, password, admin2, password2, plain, plain_password, service, xss):
    # --- an administrator on the desktop page -----------------------------------
    a = browser(DESKTOP)
    a.get(logon_url(base, admin, password))
    wait(a, lambda d: running_program(d, service), "%s running" % service)
    state, runner = scmd_query(scmd, service)
    expect(state == "running", "scmd: running, got " + state)
    pid = wait(a, lambda d: child_shown(d, service, runner), "the pid of the program of the runner %d" % runner)
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        expect(b"sleep" in f.read(), "pid %d runs sleep" % pid)
    expect(any(c["name"] == "SP_AUTH" for c in a.get_cookies()), "the session cookie: %r" % a.get_cookies())
    wait(a, lambda d: d.execute_script("return document.getElementById('machine').textContent") != "",
         "the computer's name in the bar")
    shot(a, "desktop")

    # The service whose name is markup shows that markup as text.
    info = wait(a, lambda d: row_info(d, xss), "the service " + xss)
    expect(info["name"] == xss, "the name as text: %r" % info["name"])
    expect(info["display"].endswith(xss), "the display name as text: %r" % info["display"])
    expect(info["images"] == 0, "no image element made from the name")
    expect(a.execute_script("return window.kvPwned === undefined && document.querySelectorAll('img').length === 0"),
           "the name's script never ran")

    # A selection and the keyboard focus outlive refreshes: a double click
    # selects a word of the service's name, which three refreshes later is
    # still selected; Tab moves the focus from there to the row's first
    # enabled button (Stop), where it stays for three more.
    name_cell = a.execute_script("return arguments[0].querySelector('.name')", row_element(a, service))
    # Onto the first letters of the text (the cell is wider than its text).
    offset = a.execute_script("""
        const range = document.createRange();
        range.selectNodeContents(arguments[0]);
        const text = range.getBoundingClientRect(), cell = arguments[0].getBoundingClientRect();
        return Math.round(text.left + 8 - (cell.left + cell.width / 2));""", name_cell)
    ActionChains(a).move_to_element_with_offset(name_cell, offset, 0).double_click().perform()
    selected = a.execute_script("return window.getSelection().toString()")
    expect(selected and selected in service, "a word of the name selected, got %r" % selected)
    first = refreshes(a)
    wait(a, lambda d: refreshes(d) >= first + 3, "three refreshes")
    kept = a.execute_script("return window.getSelection().toString()")
    expect(kept == selected, "the selection stays across three refreshes, got %r" % kept)
    ActionChains(a).send_keys(Keys.TAB).perform()
    focused = a.execute_script("""
        window.kvFocused = document.activeElement;
        const row = document.activeElement.closest('.service');
        return [document.activeElement.dataset.command || '', row ? row.dataset.name : ''];""")
    expect(focused == ["StopDaemon", service], "Tab from the name focuses its Stop button, got %r" % focused)
    first = refreshes(a)
    wait(a, lambda d: refreshes(d) >= first + 3, "three more refreshes")
    kept = a.execute_script("return [document.activeElement === window.kvFocused, "
                            "document.body.contains(window.kvFocused)]")
    expect(kept == [True, True], "the focus stays on the same Stop button across three refreshes")
    shot(a, "desktop-focus-kept")

    # Stop: the page, the server and the service manager agree. While the
    # command runs its row is pending and its buttons are off.
    pending = a.execute_script("""
        const row = Array.from(document.querySelectorAll('.service')).find(r => r.dataset.name === arguments[0]);
        row.querySelector('button[data-command="StopDaemon"]').click();
        return [row.classList.contains('pending'),
                Array.from(row.querySelectorAll('button')).every(b => b.disabled)];""", service)
    expect(pending == [True, True], "the Stop command's row pending with its buttons off, got %r" % pending)
    wait(a, lambda d: (row_info(d, service) or {}).get("state") == "Stopped", "%s stopped" % service)
    expect(server_state(base, cafile, admin, password, service) == 1, "xmlrpc.client: stopped")
    expect(scmd_query(scmd, service)[0] == "stopped", "scmd: stopped")
    expect(not child_of(pid, runner), "the program ended")
    shot(a, "desktop-stopped")

    # Start again.
    expect(click(a, service, "StartDaemon"), "the Start button")
    wait(a, lambda d: running_program(d, service), "%s running again" % service)
    expect(server_state(base, cafile, admin, password, service) == 4, "xmlrpc.client: running")
    state, runner2 = scmd_query(scmd, service)
    expect(state == "running", "scmd: running again, got " + state)
    expect(runner2 != runner, "a new runner")
    # The new runner's first report brings its program's pid.
    wait(a, lambda d: child_shown(d, service, runner2), "the new runner's program's pid")
    expect(page_call(a, "GetRegisteredServers") == {"status": 200, "fault": False}, "A's calls go through")

    # Pause, resume and restart from their buttons.
    expect(click(a, service, "PauseDaemon"), "the Pause button")
    wait(a, lambda d: (row_info(d, service) or {}).get("state") == "Paused", "%s paused" % service)
    expect(scmd_query(scmd, service)[0] == "paused", "scmd: paused")
    expect(click(a, service, "ResumeDaemon"), "the Resume button")
    wait(a, lambda d: (row_info(d, service) or {}).get("state") == "Running", "%s resumed" % service)
    expect(scmd_query(scmd, service)[0] == "running", "scmd: running after Resume")
    expect(click(a, service, "RestartDaemon"), "the Restart button")
    wait(a, lambda d: scmd_query(scmd, service)[1] not in (0, runner2), "a third runner")
    wait(a, lambda d: child_shown(d, service, scmd_query(scmd, service)[1]), "the restarted runner's program")

    # --- a narrow window ------------------------------------------------------
    # At 600 px the page needs no horizontal scrolling and every command
    # button is on it; Pause and Resume take real clicks there.
    width(a, 600)
    wait(a, lambda d: d.execute_script("return window.innerWidth") == 600, "a 600 px viewport")
    wait(a, lambda d: running_program(d, service), "the list at 600 px")
    expect(a.execute_script("return document.documentElement.scrollWidth <= window.innerWidth"),
           "no horizontal scrolling at 600 px: %r" % a.execute_script(
               "return [document.documentElement.scrollWidth, window.innerWidth]"))
    expect(unreachable_commands(a) == [], "every command on the page at 600 px: %r" % unreachable_commands(a))
    for command, state in [("PauseDaemon", "Paused"), ("ResumeDaemon", "Running")]:
        button = wait(a, lambda d: d.execute_script(
            "const b = arguments[0].querySelector('button[data-command=\"' + arguments[1] + '\"]');"
            "return b && !b.disabled ? b : null;", row_element(d, service), command), command + " enabled at 600 px")
        a.execute_script("window.scrollTo(0, 0); arguments[0].scrollIntoView({block: 'center'});", button)
        ActionChains(a).move_to_element(button).click().perform()
        wait(a, lambda d: (row_info(d, service) or {}).get("state") == state, "%s %s at 600 px" % (service, state))
    shot(a, "desktop-600")
    # Narrower, the mobile page takes over, with every command on it; wide
    # again, the desktop page comes back.
    width(a, 560)
    wait(a, lambda d: d.execute_script("return document.body && document.body.classList.contains('mobile')"),
         "the mobile page below 600 px")
    wait(a, lambda d: running_program(d, service), "the mobile list at 560 px")
    expect(a.execute_script("return document.documentElement.scrollWidth <= window.innerWidth"),
           "no horizontal scrolling at 560 px")
    expect(unreachable_commands(a) == [], "every command on the mobile page: %r" % unreachable_commands(a))
    shot(a, "desktop-560-mobile")
    width(a, 1280)
    wait(a, lambda d: d.execute_script("return document.getElementById('rows') !== null"), "the desktop page again")
    wait(a, lambda d: running_program(d, service), "the desktop list again")

    # --- another administrator in a second browser ----------------------------
    b = browser(DESKTOP)
    b.get(logon_url(base, admin2, password2))
    wait(b, lambda d: running_program(d, service), "the second browser's list")
    expect(page_call(a, "GetRegisteredServers") == {"status": 200, "fault": False},
           "the first browser's session outlives the second's logon")
    a.refresh()
    wait(a, lambda d: running_program(d, service), "the first browser's list after a reload")

    # --- log off ----------------------------------------------------------------
    key = session_of(a)
    expect(key and call_with(base, cafile, key) == 200, "A's session works from outside too")
    a.execute_script("document.getElementById('logoff').click()")
    wait(a, lambda d: d.execute_script("return !document.getElementById('loggedoff').hidden"), "the logged-off page")
    shot(a, "desktop-logged-off")
    # The browser dropped its cookie; the session it named is over. (A call
    # from the page itself would make the browser ask for a password.)
    expect(not session_of(a), "the browser's cookie is gone")
    expect(call_with(base, cafile, key) == 401, "the next call with the session is refused")
    logged_off_asks_again(a, base, admin, password, service)
    expect(page_call(b, "GetRegisteredServers") == {"status": 200, "fault": False}, "B's session goes on")
    a.quit()
    b.quit()

    # --- refusals -------------------------------------------------------------------
    # Each refusal is a page that says why and leads to the logon; a wrong
    # password and an unknown user read the same.
    pages = {}
    for what, url, reason, words in [
            ("refused", logon_url(base, plain, plain_password), "admin", "not an administrator"),
            ("refused-wrong-password", logon_url(base, admin, password + "x"), "wrong", "not correct"),
            ("refused-unknown-user", logon_url(base, "kvnobody" + str(os.getpid()), password), "wrong", "not correct"),
            ("refused-no-credentials", base + "/services/", "none", "not logged on")]:
        c = browser(DESKTOP)
        canceller = AuthCanceller(c)
        # The refusal is the whole answer: get() returns with it loaded, once
        # the prompt is cancelled.
        c.get(url)
        page = wait(c, refused_page, "the refusal's page (%s)" % what)
        expect(canceller.cancelled >= 1, what + ": the browser asked for credentials (the challenge stays)")
        expect(c.execute_script("return document.getElementById('rows') === null"), what + ": no services page")
        expect(not any(x["name"] == "SP_AUTH" and x["value"] for x in c.get_cookies()), what + ": no session")
        expect(page["reason"] == reason and words in page["text"], "%s: %r" % (what, page))
        expect("try again" in page["text"] and page["again"] == "/services/", "%s: how to try again: %r" % (what, page))
        pages[what] = page
        shot(c, what)
        c.quit()
    expect(pages["refused-wrong-password"] == pages["refused-unknown-user"],
           "a wrong password and an unknown user refused alike")

    # --- phones ------------------------------------------------------------------------
    for agent, vendor, background in [(ANDROID, "jqt", "rgb(29, 39, 51)"), (IPHONE, "apple", "rgb(242, 242, 247)")]:
        m = browser(agent, size=(390, 844))
        m.get(logon_url(base, admin, password))
        wait(m, lambda d: running_program(d, service), "the mobile list (%s)" % vendor)
        expect(m.execute_script("return document.body.classList.contains('mobile')"), "the mobile page")
        expect(m.execute_script("return getComputedStyle(document.body).backgroundColor") == background,
               "the %s look" % vendor)
        info = row_info(m, xss)
        expect(info and info["name"] == xss and info["images"] == 0, "the markup name as text on the phone")
        shot(m, "mobile-" + vendor)
        m.quit()
    print("ok")


def logged_off_asks_again(a, base, user, password, service):
    """After Log off the browser still holds the credentials it was given: Log
    on again, and a second visit, ask for the password all the same; given,
    the list comes back."""
    prompts = AuthCanceller(a)
    ActionChains(a).click(a.find_element(By.ID, "again")).perform()
    page = wait(a, refused_page, "the question for the password after Log off")
    expect(prompts.cancelled >= 1, "Log on again did not ask for the password")
    expect(page["reason"] == "loggedoff" and "logged off" in page["text"], "the page after Log off: %r" % page)
    expect(not session_of(a), "a session without a password")
    expect(not any(c["name"] == "SP_LOGGEDOFF" and c["value"] for c in a.get_cookies()),
           "the mark of the Log off stays: %r" % a.get_cookies())
    shot(a, "logged-off-asks-again")
    # A second visit: the browser dropped the credentials it had kept.
    asked = prompts.cancelled
    a.get(base + "/services/")
    page = wait(a, lambda d: prompts.cancelled > asked and refused_page(d), "the second visit's question")
    expect(page["reason"] == "none", "the second visit: %r" % page)
    expect(not session_of(a), "the second visit logged on without a password")
    # The password given at the prompt: the list again.
    prompts.credentials = (user, password)
    a.get(base + "/services/")
    wait(a, lambda d: running_program(d, service), "the list after the password was given")
    expect(session_of(a), "no session after the password was given")


def main_job(base, cafile, scmd, user, password, service):
    """The README's main job checked by a browser: log on, stop and start the
    service, log off."""
    a = browser(DESKTOP)
    a.get(logon_url(base, user, password))
    wait(a, lambda d: running_program(d, service), "%s running" % service)
    runner = scmd_query(scmd, service)[1]
    wait(a, lambda d: child_shown(d, service, runner), "the pid of the program of the runner %d" % runner)
    shot(a, "main-job")
    expect(click(a, service, "StopDaemon"), "the Stop button")
    wait(a, lambda d: (row_info(d, service) or {}).get("state") == "Stopped", "%s stopped" % service)
    expect(server_state(base, cafile, user, password, service) == 1, "xmlrpc.client: stopped")
    expect(scmd_query(scmd, service)[0] == "stopped", "scmd: stopped")
    expect(click(a, service, "StartDaemon"), "the Start button")
    wait(a, lambda d: running_program(d, service), "%s running again" % service)
    runner = scmd_query(scmd, service)[1]
    wait(a, lambda d: child_shown(d, service, runner), "the new runner's program's pid")
    expect(server_state(base, cafile, user, password, service) == 4, "xmlrpc.client: running")
    key = session_of(a)
    a.execute_script("document.getElementById('logoff').click()")
    wait(a, lambda d: d.execute_script("return !document.getElementById('loggedoff').hidden"), "the logged-off page")
    expect(call_with(base, cafile, key) == 401, "the next call with the session is refused")
    a.quit()
    print("ok")


def restart(base, cafile, scmd, user, password, service, server):
    """The central server stopped and started under an open page."""
    a = browser(DESKTOP)
    a.get(logon_url(base, user, password))
    wait(a, lambda d: running_program(d, service), "%s running" % service)
    a.get_log("performance")  # what came before
    run = lambda verb: subprocess.run([scmd, verb, server], capture_output=True, text=True, timeout=120)
    stopped = run("stop")
    expect(stopped.returncode == 0, "scmd stop %s: %s%s" % (server, stopped.stdout, stopped.stderr))

    # The rows turn grey, and the status says since when.
    wait(a, lambda d: d.execute_script("return document.getElementById('services').classList.contains('unreachable')"),
         "the rows shown unreachable")
    text = a.execute_script("return document.getElementById('status').textContent")
    expect(re.fullmatch(r"Cannot reach the server since \d\d:\d\d:\d\d; trying again every 3 s", text),
           "the status: %r" % text)
    # No command can be given meanwhile.
    enabled = a.execute_script("""
        return Array.from(document.querySelectorAll('.service button[data-command]'))
          .filter(b => !b.disabled).map(b => b.dataset.command);""")
    expect(enabled == [], "commands on while the server cannot be reached: %r" % enabled)
    expect(not click(a, service, "StopDaemon"), "a click on Stop while the server cannot be reached")
    grey = a.execute_script("return getComputedStyle(arguments[0].querySelector('td')).color", row_element(a, service))
    expect(grey == "rgb(154, 165, 177)", "a grey row, got " + grey)
    # Still so after more failed refreshes (each with its deadline).
    time.sleep(7)
    expect(a.execute_script("return document.getElementById('services').classList.contains('unreachable')"),
           "still unreachable")
    shot(a, "restart-unreachable")

    started = run("start")
    expect(started.returncode == 0, "scmd start %s: %s%s" % (server, started.stdout, started.stderr))
    # The new server knows no session: the logged-off view, and the page's
    # calls refused without a challenge that would make the browser ask.
    wait(a, lambda d: d.execute_script("return !document.getElementById('loggedoff').hidden"), "the logged-off view")
    answers = page_responses(a, "/xmlrpc/kestrevane/")
    refused = [h for status, h in answers if status == 401]
    expect(refused, "the page's call was refused: %r" % answers)
    expect(all("www-authenticate" not in h for h in refused), "no challenge to the page's calls: %r" % refused)
    expect(a.execute_script("return document.activeElement.id") == "again", "the focus on Log on again")
    shot(a, "restart-logged-off")

    # Its button logs on again (the browser still holds the credentials it
    # was given for the pages): a live list, no prompt.
    ActionChains(a).click(a.find_element(By.ID, "again")).perform()
    wait(a, lambda d: running_program(d, service), "the list after logging on again")
    expect(session_of(a), "a new session")
    expect(not a.execute_script("return document.getElementById('services').classList.contains('unreachable')"),
           "the rows live again")
    expect(wait(a, lambda d: click(d, service, "StopDaemon") or None, "the Stop button on again"),
           "the Stop button")
    wait(a, lambda d: (row_info(d, service) or {}).get("state") == "Stopped", "%s stopped" % service)
    shot(a, "restart-recovered")
    a.quit()
    print("ok")


def outside(base, cafile, user, password, runner, definition, name):
    """A service installed with the runner's -i outside the pages shows at the
    page's first refresh that starts after the runner returned, and removed
    with -u is gone at that refresh (the server used to read the service
    manager's list only every sixth second). The page's calls are watched
    (fetch wrapped): when each began and what it answered."""
    a = browser(DESKTOP)
    a.get(logon_url(base, user, password))
    wait(a, lambda d: refreshes(d) > 0 and d.execute_script(
        "return document.querySelectorAll('.service').length > 0"), "the list")
    expect(row_info(a, name) is None, "%s listed before it was installed" % name)
    a.execute_script("""
        window.kvListings = [];
        const plain = window.fetch;
        window.fetch = (url, options) => {
          const body = (options && options.body) || "";
          if (!body.includes("<methodName>GetDaemonsWithStatus</methodName>")) return plain(url, options);
          const call = {began: Date.now(), text: null};
          window.kvListings.push(call);
          return plain(url, options).then((answer) => {
            answer.clone().text().then((text) => { call.text = text; });
            return answer;
          });
        };""")
    for verb, listed in (("-i", True), ("-u", False)):
        done = subprocess.run([runner, verb, definition], capture_output=True, text=True, timeout=120)
        expect(done.returncode == 0, "sprocklet %s: %s%s" % (verb, done.stdout, done.stderr))
        after = a.execute_script("return Date.now()")
        first = wait(a, lambda d: d.execute_script(
            "const c = window.kvListings.find((c) => c.began >= arguments[0]); return c && c.text;", after),
            "the first listing after sprocklet %s" % verb)
        shown = name in first
        expect(shown == listed, "%s %s in the first listing after sprocklet %s" %
               (name, "not" if listed else "still", verb))
        wait(a, lambda d: (row_info(d, name) is not None) == listed, "the page after sprocklet %s" % verb)
        shot(a, "outside-installed" if listed else "outside-removed")
    a.quit()
    print("ok")


# What each service of the broken scenario shows: its badge (text pattern,
# class), and per program its name, its possible states and words.
PYTHN3 = r"/usr/bin/pythn3: The system cannot find the file specified\."
FOLDER = r"/nonexistent/kv-folder: The directory name is invalid\."
# How long a program has run, as the pages write it: "5 s", "2 min 5 s", "1 h 3 min".
RUN_TIME = r"(\d+ s|\d+ min \d+ s|\d+ h \d+ min|\d+ d \d+ h)"
BROKEN = {
    "kvb-healthy": (r"Running", "running", [("web", {3}, r"Running for " + RUN_TIME)]),
    "kvb-missing": (r"1 of 1 program not running", "warning",
                    [("web", {4, 5}, r"(Failed to start: |Restarting in \d+ s after a failed start \(restart \d+\): )"
                      + PYTHN3)]),
    "kvb-folder": (r"1 of 1 program not running", "warning",
                   [("worker", {4, 5}, r"(Failed to start: |Restarting in \d+ s after a failed start \(restart \d+\): )"
                     + FOLDER)]),
    "kvb-loop": (r"1 of 2 programs not running", "warning",
                 [("web", {3}, r"Running for " + RUN_TIME),
                  ("server", {1, 2, 3, 4}, r"Crash loop: \d+ restarts, last exit 1")]),
    "kvb-empty": (r"No programs", "warning", []),
}


def listing(base, cafile, user, password):
    """Every runner service of the listing: name -> its DaemonWithStatus element."""
    scheme, rest = base.split("//")
    proxy = xmlrpc.client.ServerProxy("%s//%s:%s@%s/xmlrpc/kestrevane/" % (scheme, user, password, rest),
                                      context=ssl.create_default_context(cafile=cafile))
    found = map(ET.fromstring, proxy.GetDaemonsWithStatus("127.0.0.1", ["TYPE=SPROCKLET"]))
    return {d.findtext("Daemon/Definition/Settings/Name"): d for d in found}


def listing_shows_states(base, cafile, user, password):
    """Whether the XML-RPC listing carries every program's state as expected:
    the attributes after the figures, pid 0 for a program that does not run."""
    services = listing(base, cafile, user, password)
    for name, (_, _, programs) in BROKEN.items():
        d = services.get(name)
        if d is None or d.find("DaemonStatus").get("State") != "4":
            return False
        records = d.findall("DaemonStatus/Children/*")
        if len(records) != len(programs):
            return False
        for record, (_, states, text) in zip(records, programs):
            state = int(record.get("ProgramState", "0"))
            if state not in states or not re.fullmatch(text, record.get("StateText", "")):
                return False
            running = state == 3
            if running != (record.get("ProcessId") != "0") or running != (record.get("StartedAt", "0") != "0"):
                return False
    loop = services["kvb-loop"].findall("DaemonStatus/Children/*")[1]
    missing = services["kvb-missing"].findall("DaemonStatus/Children/*")[0]
    folder = services["kvb-folder"].findall("DaemonStatus/Children/*")[0]
    return (loop.get("Exited") == "true" and loop.get("ExitCode") == "1" and loop.get("ExitRequested") == "false"
            and int(loop.get("Restarts", "0")) >= 1 and int(loop.get("RestartIn", "0")) > 0
            and loop.get("CrashLoop") == "true"
            and missing.get("StartError") == "2" and folder.get("StartError") == "267")


def page_shows_broken(driver):
    """Whether the page shows every service of the scenario as expected."""
    shown = driver.execute_script("""
        return Array.from(document.querySelectorAll('.service')).map(row => ({
            name: row.dataset.name, badge: row.querySelector('.state').textContent,
            kind: row.querySelector('.state').className,
            cell: row.querySelector('.programs, .lines').textContent,
            programs: Array.from(row.querySelectorAll('.program')).map(p => ({
                name: p.querySelector('.pname') ? p.querySelector('.pname').textContent : p.textContent,
                text: p.querySelector('.pstate') ? p.querySelector('.pstate').textContent : ''}))}));""")
    rows = {r["name"]: r for r in shown}
    for name, (badge, kind, programs) in BROKEN.items():
        r = rows.get(name)
        if not r or not re.fullmatch(badge, r["badge"]) or r["kind"] != "state " + kind:
            return False
        if not programs:
            # A service without programs says so in its programs' place.
            if r["cell"].strip() != "No programs":
                return False
            continue
        if [p["name"] for p in r["programs"]] != [p[0] for p in programs]:
            return False
        if not all(re.fullmatch(text, p["text"]) for p, (_, _, text) in zip(r["programs"], programs)):
            return False
    return True


def readme_recipe(readme, base, cafile, user, password):
    """The README's Python recipe, run against this server: what it prints."""
    lines = open(readme).read().split("\n")
    first = next(i for i, l in enumerate(lines) if l.startswith("    /usr/bin/python3 -c 'if 1:"))
    last = next(i for i in range(first, len(lines)) if lines[i].endswith("'"))
    recipe = "\n".join(l[4:] for l in lines[first:last + 1])
    host = base.split("//")[1]
    recipe = recipe.replace("USER:PASSWORD", "%s:%s" % (user, password)).replace("127.0.0.1:1020", host)
    recipe = recipe.replace("build/bin/kestrevane.crt", cafile)
    run = subprocess.run(["/bin/sh", "-c", recipe], capture_output=True, text=True, timeout=60)
    expect(run.returncode == 0, "the README's recipe: %s%s" % (run.stdout, run.stderr))
    return run.stdout


def broken(base, cafile, user, password, readme):
    # The listing first: the runners report the states once a second.
    deadline = time.time() + WAIT
    while not listing_shows_states(base, cafile, user, password):
        if time.time() > deadline:
            fail("the listing's program states: " + repr({n: ET.tostring(d.find("DaemonStatus"), "unicode") for n, d in
                                                        listing(base, cafile, user, password).items()}))
        time.sleep(0.3)

    a = browser(DESKTOP, (1500, 900))
    a.get(logon_url(base, user, password))
    wait(a, page_shows_broken, "each broken service shown with its programs' states")
    shot(a, "broken-services")
    # The healthy one green, the others amber.
    colours = a.execute_script("""
        return Array.from(document.querySelectorAll('.service .state')).map(e => getComputedStyle(e).backgroundColor);""")
    expect(len(set(colours)) == 2, "two badge colours: %r" % colours)

    m = browser(ANDROID, (412, 915))
    m.get(logon_url(base, user, password))
    wait(m, lambda d: d.execute_script("return document.body.classList.contains('mobile')")
         and page_shows_broken(d), "the phone's cards")
    shot(m, "broken-services-mobile")

    # The README's recipe prints each service and program with its state.
    out = readme_recipe(readme, base, cafile, user, password)
    for line in ["kvb-healthy Running", "kvb-empty Running"]:
        expect(line + "\n" in out, "%r in the recipe's output: %s" % (line, out))
    for pattern in [r"    web Running for \d+", r"    web (Failed to start: |Restarting in ).*pythn3",
                    r"    worker .*kv-folder: The directory name is invalid\.",
                    r"    server Crash loop: \d+ restarts, last exit 1"]:
        expect(re.search(pattern, out), "%r in the recipe's output: %s" % (pattern, out))
    a.quit()
    m.quit()
    print("ok")


# The crash-loop scenario (tests/support/BrokenServices.h, CrashLoopServices):
# a program that exits 2 at once, restarted without delay; a second
# instance of a web server on a port already taken, restarted after 3 s;
# beside a healthy service.
LOOPS = {"kvc-loop": "loop", "kvc-port": "web"}
LOOP_TEXT = {"kvc-loop": r"Crash loop: [\d,]+ restarts, last exit 2",
             "kvc-port": r"Crash loop: [\d,]+ restarts, last exit 1"}


def loop_records(base, cafile, user, password):
    """name -> the record of each looping program and of the healthy one."""
    services = listing(base, cafile, user, password)
    out = {}
    for name in list(LOOPS) + ["kvc-healthy"]:
        d = services.get(name)
        records = d.findall("DaemonStatus/Children/*") if d is not None else []
        out[name] = records[0] if records else None
    return out


def page_kinds(driver):
    """name -> (badge class, first program's class, its words) as the page shows them."""
    return driver.execute_script("""
        const out = {};
        for (const row of document.querySelectorAll('.service')) {
            const p = row.querySelector('.program .pstate, .program');
            const s = p ? (p.querySelector('.pstate') || p) : null;
            out[row.dataset.name] = [row.querySelector('.state').className,
                                     s ? s.className : '', s ? s.textContent : ''];
        }
        return out;""")


def events_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder) if f.startswith("Sprocklet.jsonl"))


def crashloop(base, cafile, user, password, events, window):
    window = float(window)
    # Until each loop has ended three times (its fourth start came): from
    # then on it is known for what it is.
    deadline = time.time() + WAIT
    while True:
        r = loop_records(base, cafile, user, password)
        if all(r[n] is not None and int(r[n].get("Restarts", "0")) >= 3 for n in LOOPS) and \
                r["kvc-healthy"] is not None and r["kvc-healthy"].get("ProgramState") == "3":
            break
        if time.time() > deadline:
            fail("the loops' restarts: %r" % {n: r[n].attrib if r[n] is not None else None for n in r})
        time.sleep(0.3)

    a = browser(DESKTOP, (1500, 700))
    a.get(logon_url(base, user, password))
    m = browser(ANDROID, (412, 915))
    m.get(logon_url(base, user, password))
    for d in (a, m):
        wait(d, lambda d: all(n in page_kinds(d) for n in list(LOOPS) + ["kvc-healthy"]), "the three services")

    # A fixed window: every look at the listing (four a second) and at each
    # page (at each of its refreshes), the restarts and the event log's
    # growth over it.
    start = time.time()
    restarts0 = int(loop_records(base, cafile, user, password)["kvc-loop"].get("Restarts"))
    bytes0 = events_bytes(events)
    looks = {n: [0, 0] for n in LOOPS}        # listing: green, all
    page_looks = {n: [0, 0] for n in LOOPS}   # pages: green, all
    healthy_amber, wrong_text, seen = 0, [], {a: -1, m: -1}
    while time.time() - start < window:
        r = loop_records(base, cafile, user, password)
        for n in LOOPS:
            looks[n][1] += 1
            if r[n].get("ProgramState") == "3" and r[n].get("CrashLoop") != "true":
                looks[n][0] += 1
            if not re.fullmatch(LOOP_TEXT[n], r[n].get("StateText", "")) and len(wrong_text) < 5:
                wrong_text.append(r[n].get("StateText"))
        for d in (a, m):
            now = refreshes(d)
            if now == seen[d]:
                continue
            seen[d] = now
            kinds = page_kinds(d)
            for n in LOOPS:
                page_looks[n][1] += 1
                if kinds[n][0] == "state running" or kinds[n][1] == "pstate ok":
                    page_looks[n][0] += 1
            if kinds["kvc-healthy"][0] != "state running" or kinds["kvc-healthy"][1] != "pstate ok":
                healthy_amber += 1
        time.sleep(0.25)
    elapsed = time.time() - start
    restarts1 = int(loop_records(base, cafile, user, password)["kvc-loop"].get("Restarts"))
    grown = events_bytes(events) - bytes0
    figures = {"restarts_per_second": round((restarts1 - restarts0) / elapsed, 2),
               "event_log_bytes_per_minute": round(grown * 60 / elapsed),
               "listing_looks_green": looks, "page_looks_green": page_looks, "window_s": round(elapsed, 1)}
    print("figures: " + json.dumps(figures))

    # The page as a person sees it: the loops amber with their counts, the
    # healthy service green.
    wait(a, lambda d: all(re.fullmatch(LOOP_TEXT[n], page_kinds(d)[n][2]) for n in LOOPS), "the loops' words")
    shot(a, "crash-loop")
    shot(m, "crash-loop-mobile")
    kinds = page_kinds(a)
    for n in LOOPS:
        expect(kinds[n][0] == "state warning" and kinds[n][1] == "pstate bad", "%s amber: %r" % (n, kinds[n]))

    for n in LOOPS:
        expect(looks[n][0] == 0, "%s green in %d of %d looks at the listing" % (n, looks[n][0], looks[n][1]))
        expect(page_looks[n][0] == 0,
               "%s green in %d of %d looks at the pages" % (n, page_looks[n][0], page_looks[n][1]))
        expect(page_looks[n][1] >= 4, "%s: %d looks at the pages" % (n, page_looks[n][1]))
    expect(not wrong_text, "the loops' words in the listing: %r" % wrong_text)
    expect(healthy_amber == 0, "the healthy service amber in %d looks" % healthy_amber)
    # At most one start a second, whatever the machine's speed; the two
    # loops together add a few kilobytes a minute to the shared event log.
    expect(figures["restarts_per_second"] <= 1.2, "restarts a second: %r" % figures)
    expect(figures["event_log_bytes_per_minute"] <= 4096, "event-log bytes a minute: %r" % figures)
    a.quit()
    m.quit()


def silent(base, cafile, user, password, service, quiet, readme):
    # The listing first: the server marks the silent runner's service once
    # it has run for a while without a report.
    deadline = time.time() + WAIT
    while True:
        # The server finds a new service within a few seconds.
        found = listing(base, cafile, user, password).get(quiet)
        status = found.find("DaemonStatus") if found is not None else None
        if status is not None and status.get("State") == "4" and status.get("ReportLate") == "true":
            break
        if time.time() > deadline:
            fail("the listing never marked %s: %s" % (quiet, ET.tostring(status, "unicode") if status is not None else
                                                       "not listed"))
        time.sleep(0.5)
    reported = int(status.get("ReportedAt", "0"))
    expect(reported > 0, "no ReportedAt: %s" % ET.tostring(status, "unicode"))
    since = time.strftime("%H:%M:%S", time.localtime(reported / 1e7 - 11644473600))
    for agent, size, name in [(DESKTOP, (1280, 800), "no-report"), (ANDROID, (412, 915), "no-report-mobile")]:
        a = browser(agent, size)
        a.get(logon_url(base, user, password))
        wait(a, lambda d: running_program(d, service), "%s running" % service)
        shown = wait(a, lambda d: d.execute_script("""
            const row = Array.from(document.querySelectorAll('.service')).find(r => r.dataset.name === arguments[0]);
            if (!row || !row.querySelector('.state').textContent.startsWith('No report since')) return null;
            return {badge: row.querySelector('.state').textContent, kind: row.querySelector('.state').className,
                    tip: row.querySelector('.state').title,
                    programs: Array.from(row.querySelectorAll('.pstate')).map(p => p.textContent),
                    pids: Array.from(row.querySelectorAll('.pid')).map(p => p.textContent.trim())};""", quiet),
            "%s shown without a report" % quiet)
        expect(shown["badge"] == "No report since " + since, "the badge %r, the server's time %s" % (shown, since))
        expect(shown["kind"] == "state warning", "the badge's kind: %r" % shown)
        expect("Logs/Sprocklet/%s.log" % quiet in shown["tip"], "the tip names the log: %r" % shown)
        expect(shown["programs"] == ["No report"], "the programs: %r" % shown)
        expect(all(p in ("", "-") for p in shown["pids"]), "stale pids shown: %r" % shown)
        shot(a, name)
        a.quit()
    # The README's recipe says what the pages say, not the programs' last
    # states.
    out = readme_recipe(readme, base, cafile, user, password).split("\n")
    expect(service + " Running" in out, "%r in the recipe's output: %s" % (service + " Running", out))
    head = quiet + " No report since " + since
    expect(head in out, "%r in the recipe's output: %s" % (head, out))
    programs = []
    for line in out[out.index(head) + 1:]:
        if not line.startswith("    "):
            break
        programs.append(line)
    expect(programs and all(p.endswith(" No report") for p in programs), "%s's programs: %s" % (quiet, out))
    print("ok")


VISIBLE = "Esc \\x1B]0;T\\x07\\x1B[31m end"

# The listing's reply and each entry, read by the page's DOMParser.
READ_LISTING = """
    const done = arguments[arguments.length - 1];
    fetch(location.origin + '/xmlrpc/kestrevane/', {method: 'POST', headers: {'Content-Type': 'text/xml'},
          credentials: 'same-origin', body: '<?xml version="1.0"?><methodCall><methodName>GetDaemonsWithStatus' +
          '</methodName><params><param><value><string>127.0.0.1</string></value></param><param><value><array>' +
          '<data/></array></value></param></params></methodCall>'})
      .then(r => r.text()).then(t => {
        const broken = (text) => new DOMParser().parseFromString(text, 'text/xml')
          .getElementsByTagName('parsererror').length > 0;
        if (broken(t)) return done({reply: false});
        const reply = new DOMParser().parseFromString(t, 'text/xml');
        const entries = Array.from(reply.querySelectorAll('data > value')).map(v => v.textContent);
        done({reply: true, entries: entries.length, unread: entries.filter(broken).length});
      }).catch(e => done({reply: false, error: String(e)}));"""

# Before the page's own script: the listing's reply as an older server
# served it (each control character as a reference, written with any number
# of digits, as the server's filter and the page read them alike), and one
# entry more that is no XML.
OLDER_SERVER = """
    const original = window.fetch;
    window.fetch = async (...args) => {
      const answer = await original(...args);
      const body = args[1] && args[1].body;
      if (typeof body !== 'string' || !body.includes('GetDaemonsWithStatus')) return answer;
      const forms = ['&amp;#x1B;', '&amp;#x0000000000000001B;', '&amp;#000000000000000000000000027;'];
      let n = 0;
      const text = (await answer.text()).split('\\\\x1B').map((piece, i) => (i ? forms[n++ % 3] : '') + piece)
        .join('').split('\\\\x07').join('&amp;#x00000000000000007;')
        .replace('</data>', '<value><string>&lt;Daemon&gt;&lt;Definition&gt;</string></value></data>');
      return new Response(text, {status: answer.status, headers: {'Content-Type': 'text/xml'}});
    };"""


def displays(driver):
    return driver.execute_script("""
        return Array.from(document.querySelectorAll('.service')).map(r => ({
          display: r.querySelector('.display').textContent, state: r.querySelector('.state').textContent,
          tip: r.querySelector('.state').title}));""")


def controls(base, cafile, user, password, service):
    deadline = time.time() + WAIT
    while True:
        found = listing(base, cafile, user, password).get(service)
        shown = found.findtext("Daemon/Definition/Settings/DisplayName") if found is not None else None
        if shown == VISIBLE:
            break
        if time.time() > deadline:
            fail("the listing shows %s as %r" % (service, shown))
        time.sleep(0.5)
    for agent, size, name in [(DESKTOP, (1280, 800), "control-characters"),
                              (ANDROID, (412, 915), "control-characters-mobile")]:
        a = browser(agent, size)
        a.get(logon_url(base, user, password))
        wait(a, lambda d: (row_info(d, service) or {}).get("display") == VISIBLE, "%s shown visibly" % service)
        read = a.execute_async_script(READ_LISTING)
        expect(read.get("reply") and read.get("entries", 0) >= 1 and read.get("unread") == 0,
               "DOMParser on the listing: %r" % read)
        shot(a, name)
        a.quit()
    a = browser(DESKTOP)
    a.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": OLDER_SERVER})
    a.get(logon_url(base, user, password))
    rows = wait(a, lambda d: (lambda r: r if len(r) >= 2 else None)(displays(d)), "the older server's rows")
    expect(any(r["display"] == VISIBLE for r in rows), "the older server's name: %r" % rows)
    unread = [r for r in rows if r["display"] == "An entry the page cannot read"]
    expect(len(unread) == 1 and unread[0]["state"] == "Not readable" and "not XML" in unread[0]["tip"],
           "the unreadable entry: %r" % rows)
    shot(a, "control-characters-older-server")
    a.quit()
    print("ok")


if __name__ == "__main__":
    if sys.argv[1] == "crashloop":
        # browser.py crashloop BASE CAFILE USER PASSWORD EVENTS WINDOW SHOTS
        SHOTS = sys.argv[8]
        os.makedirs(SHOTS, exist_ok=True)
        crashloop(*sys.argv[2:8])
    elif sys.argv[1] == "controls":
        # browser.py controls BASE CAFILE USER PASSWORD SERVICE SHOTS
        SHOTS = sys.argv[7]
        os.makedirs(SHOTS, exist_ok=True)
        controls(*sys.argv[2:7])
    elif sys.argv[1] == "silent":
        # browser.py silent BASE CAFILE USER PASSWORD SERVICE SILENT README SHOTS
        SHOTS = sys.argv[9]
        os.makedirs(SHOTS, exist_ok=True)
        silent(*sys.argv[2:9])
    elif sys.argv[1] == "broken":
        # browser.py broken BASE CAFILE USER PASSWORD README SHOTS
        SHOTS = sys.argv[7]
        os.makedirs(SHOTS, exist_ok=True)
        broken(*sys.argv[2:7])
    elif sys.argv[1] == "restart":
        # browser.py restart BASE CAFILE SCMD USER PASSWORD SERVICE SERVER SHOTS
        SHOTS = sys.argv[9]
        os.makedirs(SHOTS, exist_ok=True)
        restart(*sys.argv[2:9])
    elif sys.argv[1] == "outside":
        # browser.py outside BASE CAFILE USER PASSWORD RUNNER DEFINITION NAME SHOTS
        SHOTS = sys.argv[9]
        os.makedirs(SHOTS, exist_ok=True)
        outside(*sys.argv[2:9])
    elif sys.argv[1] == "main-job":
        # browser.py main-job BASE CAFILE SCMD USER PASSWORD SERVICE SHOTS
        SHOTS = sys.argv[8]
        os.makedirs(SHOTS, exist_ok=True)
        main_job(*sys.argv[2:8])
    else:
        SHOTS = sys.argv[12]
        os.makedirs(SHOTS, exist_ok=True)
        main(*sys.argv[1:12])
