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
- a user outside the admin group is refused;
- a phone's agent gets the mobile page, with the maker's look.
Screenshots of each page go to SHOTS. Prints "ok" at the end.

  browser.py main-job BASE CAFILE SCMD USER PASSWORD SERVICE SHOTS
checks a running system (scripts/run.sh) the same way: log on, stop and
start SERVICE, log off.
"""
import os
import re
import ssl
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import xmlrpc.client

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

DESKTOP = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"
ANDROID = "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36"
IPHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
          "Version/16.0 Mobile/15E148 Safari/604.1")
WAIT = 90  # seconds; a loaded machine starts and stops services slowly

PROFILES = tempfile.mkdtemp(prefix="kv-browser-")
browsers = []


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

    # Stop: the page, the server and the service manager agree.
    expect(click(a, service, "StopDaemon"), "the Stop button")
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
    expect(page_call(b, "GetRegisteredServers") == {"status": 200, "fault": False}, "B's session goes on")
    a.quit()
    b.quit()

    # --- a user outside the admin group ------------------------------------------
    c = browser(DESKTOP)
    # The refusal is the whole answer: get() returns with it loaded.
    c.get(logon_url(base, plain, plain_password))
    expect(c.execute_script("return document.getElementById('rows') === null"), "no services page for " + plain)
    expect(not any(x["name"] == "SP_AUTH" and x["value"] for x in c.get_cookies()), "no session for " + plain)
    shot(c, "refused")
    c.quit()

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


if __name__ == "__main__":
    if sys.argv[1] == "main-job":
        # browser.py main-job BASE CAFILE SCMD USER PASSWORD SERVICE SHOTS
        SHOTS = sys.argv[8]
        os.makedirs(SHOTS, exist_ok=True)
        main_job(*sys.argv[2:8])
    else:
        SHOTS = sys.argv[12]
        os.makedirs(SHOTS, exist_ok=True)
        main(*sys.argv[1:12])
