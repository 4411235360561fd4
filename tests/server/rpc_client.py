"""An outside client of the central server for the tests: Python's
xmlrpc.client over HTTPS (the server's certificate checked against the file
the server wrote for its runners) or HTTP. Each scenario asserts as it goes
and ends with "ok"; a failure prints what went wrong and exits non-zero.

  rpc_client.py lifecycle URL CAFILE DEFINITION ORDINARY
  rpc_client.py refused URL DEFINITION
  rpc_client.py strings URL DEFINITION
  rpc_client.py forms URL DEFINITION
  rpc_client.py remote URL LOCAL_SERVICE
  rpc_client.py intrude URL SOURCE_ADDRESS
  rpc_client.py leave URL
  rpc_client.py call URL CAFILE METHOD [ARGS...]     (prints the result or the fault)
  rpc_client.py post URL FILE      (posts FILE's bytes as a call: prints the HTTP status, the fault's
                                    code and text, and whether ElementTree reads the answer)
  rpc_client.py served URL HOST NAME   (the listing of HOST read by ElementTree, the whole reply and each
                                        entry: prints NAME's display name and description as JSON)
"""
import os
import re
import ssl
import sys
import time
import xml.etree.ElementTree as ET
import xmlrpc.client


class SourceTransport(xmlrpc.client.Transport):
    """Plain HTTP from a chosen local address."""

    def __init__(self, source):
        super().__init__()
        self.source = source

    def make_connection(self, host):
        import http.client
        connection = http.client.HTTPConnection(host, source_address=(self.source, 0))
        self._connection = host, connection
        return connection


def proxy(url, cafile=None, source=None):
    if url.startswith("https:"):
        context = ssl.create_default_context(cafile=cafile)
        return xmlrpc.client.ServerProxy(url, context=context)
    if source:
        return xmlrpc.client.ServerProxy(url, transport=SourceTransport(source))
    return xmlrpc.client.ServerProxy(url)


def fault_of(call, *args):
    try:
        call(*args)
    except xmlrpc.client.Fault as fault:
        return fault.faultCode, fault.faultString
    return None, None


def daemon_document(service_text):
    """A definition file (root "Service") as the Daemon document the server takes."""
    root = ET.fromstring(service_text)
    daemon = ET.Element("Daemon")
    definition = ET.SubElement(daemon, "Definition")
    for child in root:
        definition.append(child)
    return ET.tostring(daemon, encoding="unicode")


def statuses(server, name):
    """The service's listing entry: (daemon element, status element)."""
    pairs = server.GetDaemonsWithStatus("localhost", [name])
    assert len(pairs) == 1, "one entry for %s, got %d" % (name, len(pairs))
    pair = ET.fromstring(pairs[0])
    return pair.find("Daemon"), pair.find("DaemonStatus")


def state_of(status_text):
    return int(ET.fromstring(status_text).get("State"))


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def runner_pid(name):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            words = cmdline(int(entry))
            if len(words) >= 3 and words[0].endswith(b"/sprocklet") and words[1] == b"-r" and \
                    words[2] == name.encode():
                return int(entry)
    return 0


def wait(what, condition, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def reported(server, name, pid):
    """The status once the runner with that pid has reported itself and its program."""
    _, status = statuses(server, name)
    main = status.find("Main")
    children = status.findall("Children/ProcessStatus")
    if main is None or int(main.get("ProcessId")) != pid or not children:
        return None
    if int(children[0].get("ProcessId")) == 0:
        return None
    return status


def lifecycle(url, cafile, definition_path, ordinary):
    server = proxy(url, cafile)
    with open(definition_path) as f:
        daemon = daemon_document(f.read())
    name = ET.fromstring(daemon).find("Definition/Settings/Name").text

    assert server.InstallDaemon("another-host", daemon) == 0
    assert fault_of(server.InstallDaemon, "", daemon)[0] == 1073
    daemon_element, status = statuses(server, name)
    assert daemon_element.find("Definition/Settings/Type").text == "Sprocklet"
    assert status.get("State") in ("0", "1"), ET.tostring(status)

    started = server.StartDaemon("", name, "")
    assert state_of(started) in (2, 4), started
    pid = wait("the runner", lambda: runner_pid(name))
    # The runner's report and the manager's Running come apart: the server
    # reads the state from the manager once a second, so a report can come
    # in while the state it last read is still Start Pending.
    def running():
        status = reported(server, name, pid)
        return status if status is not None and status.get("State") == "4" else None

    status = wait("the runner's report with the service running", running)
    child = status.findall("Children/ProcessStatus")[0]
    child_pid = int(child.get("ProcessId"))
    assert cmdline(child_pid)[:2] == [b"/bin/sleep", b"3600"], cmdline(child_pid)
    assert int(child.get("Memory")) > 0, ET.tostring(child)
    assert float(child.get("Cpu")) >= 0.0
    assert int(status.find("Main").get("Memory")) > 0

    assert state_of(server.PauseDaemon("", name)) == 7
    assert state_of(server.ResumeDaemon("", name)) == 4
    assert state_of(server.RestartDaemon("", name)) == 4
    new_pid = wait("the new runner", lambda: runner_pid(name))
    assert new_pid != pid
    wait("the new runner's report", lambda: reported(server, name, new_pid))
    assert state_of(server.StopDaemon("", name)) == 1
    code, text = fault_of(server.StopDaemon, "", name)
    assert code == 1062 and "The service has not been started." in text, (code, text)
    assert fault_of(server.RestartDaemon, "", name)[0] == 1062
    assert fault_of(server.StartDaemon, "", "no-such-service", "")[0] == 1060

    # An ordinary service: its recovery mapping, its controls, the filters.
    plain, _ = statuses(server, ordinary)
    assert plain.find("Definition/Settings/Type").text == "Win32 Own Process"
    restart = plain.find("Definition/Advanced/Recovery/Actions/RestartDaemon")
    assert restart is not None and restart.get("RestartDelay") == "2000", ET.tostring(plain)
    assert plain.find("Definition/Programs/Program/Process/ThreadPriority") is None
    assert state_of(server.StartDaemon("", ordinary, "two words")) == 4
    assert fault_of(server.PauseDaemon, "", ordinary)[0] == 1052
    assert state_of(server.StopDaemon("", ordinary)) == 1

    def names(filter):
        return sorted(ET.fromstring(d).find("Definition/Settings/Name").text
                      for d in server.GetDaemons("", filter))
    assert names(["TYPE=SPROCKLET"]) == [name]
    assert ordinary in names(["type=own_process"]) and name not in names(["TYPE=OWN_PROCESS"])
    assert names([ordinary, "TYPE=SPROCKLET"]) == sorted([ordinary, name])
    assert names(["nothing-at-all"]) == []
    assert len(server.GetDaemonStatus("", [ordinary])) == 1

    assert server.RemoveDaemon("", daemon) == 0
    assert names(["TYPE=SPROCKLET"]) == []
    assert server.GetRegisteredServers() == ["127.0.0.1"]
    print("ok")


def refused(url, definition_path):
    """Installs and updates of definitions the install check refuses: fault 13 with the check's
    findings placed by line and column in the text sent (a bare "&" too); nothing is installed or
    changed. A definition with warnings only is taken, and its text is stored as it means: the
    characters sent, whatever encoding its declaration names."""
    server = proxy(url)
    with open(definition_path) as f:
        good = daemon_document(f.read())
    name = ET.fromstring(good).find("Definition/Settings/Name").text

    def at(text, part):
        return "submitted definition:1:%d: " % (text.index(part) + 1)

    bad = ("<Daemon><Definition><Settings><Name>%s</Name><Type>Sprocklet</Type></Settings><Programs>"
           "<Program Name=\"p\"><StartupDelay>2s</StartupDelay><Process><ProcesPath>/bin/sleep</ProcesPath>"
           "</Process></Program></Programs></Definition></Daemon>" % name)
    expected = (at(bad, "<StartupDelay>") + "error: <StartupDelay> \"2s\" is not valid; allowed is a whole number "
                "from -2147483648 to 2147483647\n" +
                at(bad, "<Process>") + "error: program 'p' has no <ProcessPath>: it names the program file to run\n" +
                at(bad, "<ProcesPath>") + "warning: <ProcesPath> is not known in <Process> and is ignored; did you "
                "mean <ProcessPath>?")
    assert fault_of(server.InstallDaemon, "", bad) == (13, expected), fault_of(server.InstallDaemon, "", bad)
    plain = good.replace("<Type>Sprocklet</Type>", "<Type>Win32 Own Process</Type>")
    code, text = fault_of(server.InstallDaemon, "", plain)
    assert code == 13 and text == at(plain, "<Type>") + "error: <Type> \"Win32 Own Process\" cannot be installed " \
        "here: a service run by sprocklet has <Type>Sprocklet</Type>", (code, text)
    assert server.GetDaemons("", [name]) == []

    assert server.InstallDaemon("", good) == 0
    changed = good.replace("<StartMode>Manual</StartMode>", "<StartMode>Auto</StartMode>")
    code, text = fault_of(server.UpdateDaemon, "", changed)
    assert code == 13 and text.endswith("error: <StartMode> \"Auto\" is not valid; allowed is one of Boot, System, "
                                        "Automatic, Delayed, Manual, Disabled; did you mean Automatic?"), (code, text)
    listed = ET.fromstring(server.GetDaemons("", [name])[0])
    assert listed.find("Definition/Settings/StartMode").text == "Manual", ET.tostring(listed)
    # Warnings only: taken.
    extra = good.replace("<StartMode>Manual</StartMode>", "<StartMode>Manual</StartMode><Colour>blue</Colour>")
    assert server.UpdateDaemon("", extra) == 0
    assert server.RemoveDaemon("", good) == 0

    # Text that is not XML (a bare "&&", which used to be stored with every
    # "&" dropped): refused at its place, nothing installed.
    def described(text):
        return re.sub("<Description>.*?</Description>", lambda _: "<Description>%s</Description>" % text, good)
    ampersand = described("a && b")
    assert fault_of(server.InstallDaemon, "", ampersand) == \
        (13, at(ampersand, "&& b") + "error: not well-formed XML: a bare & in text; write &amp; for &"), \
        fault_of(server.InstallDaemon, "", ampersand)
    assert server.GetDaemons("", [name]) == []
    # "&amp;&amp;" is "&&"; the text arrives as characters, so its declared
    # encoding is not applied a second time.
    written = '<?xml version="1.0" encoding="ISO-8859-1"?>' + described("caf\u00e9 &amp;&amp; cr\u00e8me")
    assert server.InstallDaemon("", written) == 0
    listed = ET.fromstring(server.GetDaemons("", [name])[0])
    assert listed.find("Definition/Settings/Description").text == "caf\u00e9 && cr\u00e8me", ET.tostring(listed)
    assert server.RemoveDaemon("", good) == 0

    # A text is what XML says it is: pieces around comments and instructions
    # joined, CDATA sections as text; blanks the parser would drop are
    # refused at their place. Each as written, read back from the listing.
    lost = ("error: <Description> holds blanks beside a comment, a processing instruction or a CDATA section, "
            "which would be dropped from its text; write the text in one piece: the blanks inside the CDATA "
            "section, or the comment outside <Description>")
    for what, text, blanks_at, meaning in [
            ("a comment first", "<!-- shown -->Commented", None, "Commented"),
            ("a comment inside", "First half<!-- a note --> second half", None, "First half second half"),
            ("an instruction and CDATA", "a<?note x?>b<![CDATA[ <&> ]]>c", None, "ab <&> c"),
            ("blanks after a comment", "x<!--c--> ", "--> ", None),
            ("blanks before CDATA", " <![CDATA[x]]>", "> <![", None),
    ]:
        document = described(text)
        if meaning is None:
            place = "submitted definition:1:%d: " % (document.index(blanks_at) + blanks_at.index(" ") + 1)
            assert fault_of(server.InstallDaemon, "", document) == (13, place + lost), \
                (what, fault_of(server.InstallDaemon, "", document))
            assert server.GetDaemons("", [name]) == [], what
            continue
        assert server.InstallDaemon("", document) == 0, what
        listed = ET.fromstring(server.GetDaemons("", [name])[0])
        assert listed.find("Definition/Settings/Description").text == meaning, (what, ET.tostring(listed))
        assert server.RemoveDaemon("", good) == 0
    # A name from the text is cut in the fault, however long it is.
    long_name = "X" * 100000
    named = bad.replace("<Program Name", "<%s/><Program Name" % long_name)
    code, text = fault_of(server.InstallDaemon, "", named)
    assert code == 13 and "<%s...> is not known in <Programs>" % ("X" * 40) in text and len(text) < 2000, \
        (code, text[:300], len(text))

    # One size for definitions, whichever way they come: 1 MB of text is
    # taken, a byte more refused before it is parsed, as by sprocklet -i.
    def sized(size):
        pad = size - len(good.encode()) - len("<!---->")
        return good.replace("</Definition>", "<!--%s--></Definition>" % ("x" * pad))
    limit = 1 << 20
    assert server.InstallDaemon("", sized(limit)) == 0
    assert server.UpdateDaemon("", sized(limit)) == 0
    assert server.RemoveDaemon("", good) == 0
    for method in (server.InstallDaemon, server.UpdateDaemon):
        assert fault_of(method, "", sized(limit + 1)) == \
            (13, "submitted definition: error: the document is larger than 1048576 bytes"), \
            fault_of(method, "", sized(limit + 1))
    assert server.GetDaemons("", [name]) == []

    # A call that is not well-formed XML is read no more than a definition
    # is: the fault of a call whose parameters cannot be read (87), with
    # where and why, for a method anybody may call too. A call is read in
    # the encoding it declares.
    def call_text(method, *strings):
        params = "".join("<param><value><string>%s</string></value></param>" % text for text in strings)
        return '<?xml version="1.0"?><methodCall><methodName>%s</methodName><params>%s</params></methodCall>' % \
            (method, params)
    malformed = "The parameter is incorrect. call:%d:%d: error: not well-formed XML: "
    ampersand_call = call_text("GetDaemons", "", "a && b")
    crossed = call_text("UpdateStatus", name, "x").replace("</string></value></param></params>",
                                                            "</value></string></param></params>")
    for what, body, fault in [
            ("a bare &", ampersand_call.encode(),
             (87, malformed % (1, ampersand_call.index("&& b") + 1) + "a bare & in text; write &amp; for &")),
            ("crossed end tags", crossed.encode(),
             (87, malformed % (1, crossed.index("</value></string>") + 1) +
              "</value> does not end <string> (opened at line 1)")),
            # The character itself is refused, its reference taken: the
            # message says so.
            ("a raw escape", call_text("GetDaemons", "", "a\x1bb").encode(),
             (87, "The parameter is incorrect. call:1:%d: error: the character U+001B is not allowed in XML as "
                  "itself; write it as the reference &#x1B; (or remove it)"
              % (call_text("GetDaemons", "", "a\x1bb").index("\x1b") + 1))),
            ("a byte that is not UTF-8", call_text("GetDaemons", "", "caf\u00e9").encode("latin-1"),
             (87, "The parameter is incorrect. call:1:%d: error: byte 0xE9 is not UTF-8 (the document declares no encoding); declare the file's "
                  "encoding (such as <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>) or save the file as UTF-8"
              % (call_text("GetDaemons", "", "caf").index("</string></value></param></params>") + 1))),
    ]:
        status, answer = post_call(url, body)
        assert status == 200, (what, status, answer)
        try:
            xmlrpc.client.loads(answer)
            raise AssertionError("%s: answered %r" % (what, answer))
        except xmlrpc.client.Fault as error:
            assert (error.faultCode, error.faultString) == fault, (what, error.faultCode, error.faultString)
    declared = ('<?xml version="1.0" encoding="ISO-8859-1"?>' + call_text(
        "InstallDaemon", "", xml_escape(described("caf\u00e9 cr\u00e8me")))[len('<?xml version="1.0"?>'):])
    status, answer = post_call(url, declared.encode("latin-1"))
    assert status == 200 and xmlrpc.client.loads(answer)[0] == (0,), (status, answer)
    listed = ET.fromstring(server.GetDaemons("", [name])[0])
    assert listed.find("Definition/Settings/Description").text == "caf\u00e9 cr\u00e8me", ET.tostring(listed)
    assert server.RemoveDaemon("", good) == 0
    print("ok")


# Each way a string's text can be written in a call: (what, the text of the
# "string" element, its start tag) for a text split in two at a place, a and
# b, that means a + b. Every way means the same text.
def references(text):
    return "".join("&#%d;" % ord(c) if i % 2 else "&#x%X;" % ord(c) for i, c in enumerate(text))


STRING_WAYS = [
    ("one text", lambda a, b: xml_escape(a + b), "<string>"),
    ("a CDATA section", lambda a, b: xml_escape(a) + "<![CDATA[%s]]>" % b, "<string>"),
    ("CDATA sections alone", lambda a, b: "<![CDATA[%s]]><![CDATA[%s]]>" % (a, b), "<string>"),
    ("a comment first", lambda a, b: "<!-- first -->" + xml_escape(a + b), "<string>"),
    ("a comment inside", lambda a, b: xml_escape(a) + "<!-- inside -->" + xml_escape(b), "<string>"),
    ("a comment last", lambda a, b: xml_escape(a + b) + "<!-- last -->", "<string>"),
    ("an instruction", lambda a, b: xml_escape(a) + "<?note inside?>" + xml_escape(b), "<string>"),
    ("references", lambda a, b: xml_escape(a) + references(b), "<string>"),
    ("an attribute", lambda a, b: xml_escape(a) + "<!---->" + xml_escape(b), '<string note="a &lt;b&gt;">'),
]


def strings(url, definition_path):
    """Every method that takes a string reads it as XML says, however it is written: a name (a
    service's, in a control, a listing's filter and the status of a report), a definition given to
    InstallDaemon, a report's document. Read back from what the server does with it."""
    server = proxy(url)
    with open(definition_path) as f:
        good = daemon_document(f.read())
    name = ET.fromstring(good).find("Definition/Settings/Name").text
    # A service whose name is the first part of the other's: a name read in
    # part acts on it.
    prefix = name[:len(name) // 2]
    short = good.replace(name, prefix)
    assert server.InstallDaemon("", good) == 0
    assert server.InstallDaemon("", short) == 0

    answer = lambda method, *params: answer_of(url, method, *params)

    plain = lambda text: "<string>%s</string>" % xml_escape(text)
    for what, write, start in STRING_WAYS:
        written = start + write(prefix, name[len(prefix):]) + "</string>"
        # A listing's filter, an item of an array.
        listed = answer("GetDaemons", plain(""), "<array><data><value>%s</value></data></array>" % written)
        assert [ET.fromstring(d).find("Definition/Settings/Name").text for d in listed[0]] == [name], (what, listed)
        assert len(answer("GetDaemonStatus", plain(""), "<array><data><value>%s</value></data></array>"
                          % written)[0]) == 1, what
        # A control's name, cut past the other service's name: the service
        # exists and is not running (1062), not "does not exist" (1060) as a
        # name read in part would be.
        control = start + write(name[:len(prefix) + 1], name[len(prefix) + 1:]) + "</string>"
        code, text = answer("ResumeDaemon", plain(""), control)
        assert code == 1062, (what, code, text)
        # A name and a report: the report's document is read whole, and one
        # that ends early is the same fault however it is written.
        document = '<DaemonStatus State="4"><Main Name="x" ProcessId="1"/>'
        half = len(document) // 2
        report = start + write(document[:half], document[half:]) + "</string>"
        code, text = answer("UpdateStatus", written, report)
        assert (code, text) == (87, "The parameter is incorrect. report:1:%d: error: not well-formed XML: the "
                                    "document ends before </DaemonStatus> (<DaemonStatus> opened at line 1)"
                                % (len(document) + 1)), (what, code, text)

    # A string holds text alone: one that holds an element (the blanks
    # around it would be lost to the parser) is no string, refused as a bad
    # parameter wherever it stands, never read in part.
    held = "<string>%s\n<b/>\n%s</string>" % (xml_escape(prefix), xml_escape(name[len(prefix):]))
    for method, params in (("ResumeDaemon", (plain(""), held)),
                           ("GetDaemons", (plain(""), "<array><data><value>%s</value></data></array>" % held)),
                           ("UpdateStatus", (plain(name), held)),
                           ("InstallDaemon", (plain(""), held))):
        assert answer(method, *params) == (87, "The parameter is incorrect. call: error: a string value holds an "
                                               "element, and a string holds text alone; write its < as &lt;"), method

    # A definition given to InstallDaemon, split in its description: stored
    # as it means, read back from the listing.
    assert server.RemoveDaemon("", good) == 0
    assert server.RemoveDaemon("", short) == 0
    described = re.sub("<Description>.*?</Description>", "<Description>Written in two pieces</Description>", good)
    if "<Description>" not in described:
        described = described.replace("</Name>", "</Name><Description>Written in two pieces</Description>", 1)
    cut = described.index("in two pieces")
    for what, write, start in STRING_WAYS:
        written = start + write(described[:cut], described[cut:]) + "</string>"
        assert answer("InstallDaemon", plain(""), written) == (0,), (what, answer("InstallDaemon", plain(""), written))
        listed = ET.fromstring(server.GetDaemons("", [name])[0])
        assert listed.find("Definition/Settings/Description").text == "Written in two pieces", \
            (what, ET.tostring(listed))
        assert listed.find("Definition/Programs") is not None, (what, ET.tostring(listed))
        assert server.RemoveDaemon("", good) == 0, what
    print("ok")


# The ways a call can write a name whose text a parser that drops blanks
# would read otherwise: (what, what stands inside "value", the text XML
# reads) for the name of a service.
def name_forms(name):
    half = len(name) // 2
    a, b, whole = xml_escape(name[:half]), xml_escape(name[half:]), xml_escape(name)
    return [
        ("blanks after a comment", "<string>%s<!-- x --> </string>" % whole, name + " "),
        ("blanks before a comment", "<string> <!-- x -->%s</string>" % whole, " " + name),
        ("blanks after an instruction", "<string>%s<?note x?>\t</string>" % whole, name + "\t"),
        ("blanks after a CDATA section", "<string>%s<![CDATA[%s]]> </string>" % (a, name[half:]), name + " "),
        ("a reference to a blank after a comment", "<string>%s<!-- x -->&#32;</string>" % whole, name + " "),
        ("blanks after a comment, the string with an attribute", '<string n="1">%s<!---->\n</string>' % whole,
         name + "\n"),
        ("one blank", "<string> </string>", " "),
        ("a line end", "<string>\n</string>", "\n"),
        ("blanks around a comment", "<string> <!-- x --> </string>", "  "),
        ("a value without a type", whole, name),
        ("a value without a type, in pieces", "%s<!-- x --><![CDATA[%s]]>" % (a, name[half:]), name),
        ("a value without a type, blanks after a comment", "%s<!-- x --> " % whole, name + " "),
        ("a value without a type, one blank", " ", " "),
    ]


def forms(url, definition_path):
    """Every method that takes a service's name reads it as XML says, however the call writes it:
    blanks beside a comment, an instruction or a CDATA section, blanks alone and a value without a
    type. A name that is not the service's names no service (never the service itself); a list of
    names holding a value that is no string is refused naming its parameter."""
    server = proxy(url)
    with open(definition_path) as f:
        good = daemon_document(f.read())
    name = ET.fromstring(good).find("Definition/Settings/Name").text
    assert server.InstallDaemon("", good) == 0

    answer = lambda method, *params: answer_of(url, method, *params)

    def listed_names():
        return sorted(ET.fromstring(d).find("Definition/Settings/Name").text for d in server.GetDaemons("", []))

    def state():
        status = server.GetDaemonStatus("", [name])
        assert len(status) == 1, status
        return state_of(status[0])

    before = listed_names()
    assert name in before, before
    # Installed, never started: stopped once the server has read its state,
    # which no call below may change.
    wait("the installed service's state", lambda: state() == 1)
    installed = 1
    plain = "<string></string>"
    report = xml_escape('<DaemonStatus State="4"><Main Name="x" ProcessId="1"/></DaemonStatus>')
    # The forms that name no service first: none of them may change the
    # service (a control of the service itself below may show it pending).
    for what, written, text in sorted(name_forms(name), key=lambda form: form[2] == name):
        item = "<array><data><value>%s</value></data></array>" % written
        filtered = answer("GetDaemons", plain, item)[0]
        statuses = answer("GetDaemonStatus", plain, item)[0]
        pairs = answer("GetDaemonsWithStatus", plain, item)[0]
        reported = answer("UpdateStatus", written, "<string>%s</string>" % report)
        assert reported == (), (what, reported)
        if text == name:
            assert [ET.fromstring(d).find("Definition/Settings/Name").text for d in filtered] == [name], \
                (what, filtered)
            assert len(statuses) == 1 and len(pairs) == 1, (what, statuses, pairs)
            # The service exists and is not running.
            for method in ("PauseDaemon", "ResumeDaemon", "StopDaemon"):
                code, message = answer(method, plain, written)
                assert code == 1062, (what, method, code, message)
        else:
            assert (filtered, statuses, pairs) == ([], [], []), (what, filtered, statuses, pairs)
            # No service has that name: every control says so, and none acts
            # on the service whose name the text holds.
            for method in ("StartDaemon", "PauseDaemon", "ResumeDaemon", "StopDaemon", "RestartDaemon"):
                params = (plain, written, plain) if method == "StartDaemon" else (plain, written)
                code, message = answer(method, *params)
                assert code == 1060, (what, method, code, message)
            assert state() == installed, (what, state())

    # A definition whose name is written so: an install or an update is
    # refused at the blanks' line and column, as a definition file is; a
    # removal names no service, and the service stays.
    settings = ET.fromstring(good).find("Definition/Settings")
    spaced = good.replace("<Name>%s</Name>" % name, "<Name>%s<!-- x --> </Name>" % name, 1)
    assert spaced != good
    line = spaced[:spaced.index("<!-- x --> ")].count("\n") + 1
    for method in ("InstallDaemon", "UpdateDaemon"):
        code, message = answer(method, plain, "<string>%s</string>" % xml_escape(spaced))
        assert code == 13, (method, code, message)
        assert ("submitted definition:%d:" % line) in message and "<Name> holds blanks beside a comment" in message, \
            (method, message)
    code, message = answer("RemoveDaemon", plain, "<string>%s</string>" % xml_escape(spaced))
    assert code == 1060, (code, message)
    assert listed_names() == before, listed_names()

    # A definition string whose text has blanks beside a comment: read
    # whole ("Written in two pieces", not "Written intwo pieces").
    assert settings is not None
    described = re.sub("<Description>.*?</Description>", "<Description>Written in two pieces</Description>", good)
    if "<Description>" not in described:
        described = described.replace("</Name>", "</Name><Description>Written in two pieces</Description>", 1)
    cut = described.index(" two pieces")
    written = xml_escape(described[:cut]) + "<!-- x --> <?note y?>" + xml_escape(described[cut + 1:])
    assert answer("UpdateDaemon", plain, "<string>%s</string>" % written) == (0,)
    listed = ET.fromstring(server.GetDaemons("", [name])[0])
    assert listed.find("Definition/Settings/Description").text == "Written in two pieces", ET.tostring(listed)

    # A list of names holds strings: a value that is no string, or a
    # parameter that is no array, is refused naming the parameter (never
    # read as an empty name, nor as no filter, which is every service).
    for held, why in (("<array><data><value><string>%s</string></value></data></array>" % name,
                       "its item 1 is <array>"),
                      ("<struct><member><name>n</name><value><string>%s</string></value></member></struct>" % name,
                       "its item 1 is <struct>"),
                      ("<int>1</int>", "its item 1 is <int>")):
        for method in ("GetDaemons", "GetDaemonsWithStatus", "GetDaemonStatus"):
            code, message = answer(method, plain, "<array><data><value><string>%s</string></value><value>%s</value>"
                                   "</data></array>" % (name, held))
            assert code == 87, (method, held, code, message)
            assert message.endswith("parameter 2 of %s is a list of strings (<array><data><value><string>...), and "
                                    "its item 2 is %s" % (method, why[len("its item 1 is "):])), (method, message)
    for value, why in (("<string>%s</string>" % name, "it is <string>"), (name, "it is <string>"),
                       ("<struct></struct>", "it is <struct>")):
        code, message = answer("GetDaemons", plain, value)
        assert (code, message.split(", and ")[-1]) == (87, why), (value, code, message)
    assert server.RemoveDaemon("", good) == 0
    print("ok")


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def post_call(url, body, headers=None, answer_headers=None):
    """POSTs body as a call, as it is: (status, answer's body). headers are
    sent along; answer_headers (a dict), when given, gets the answer's."""
    import http.client
    import urllib.parse
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    try:
        connection.request("POST", parts.path, body, dict({"Content-Type": "text/xml"}, **(headers or {})))
        response = connection.getresponse()
        if answer_headers is not None:
            answer_headers.update((k.lower(), v) for k, v in response.getheaders())
        return response.status, response.read()
    finally:
        connection.close()


def written_call(method, *params):
    """A call whose parameters' values are written as given (raw XML)."""
    return ("<?xml version=\"1.0\"?><methodCall><methodName>%s</methodName><params>%s</params></methodCall>"
            % (method, "".join("<param><value>%s</value></param>" % p for p in params))).encode()


def answer_of(url, method, *params):
    """The answer to a written call: its values, or (fault code, fault string)."""
    status, body = post_call(url, written_call(method, *params))
    assert status == 200, (method, status, body)
    try:
        return xmlrpc.client.loads(body)[0]
    except xmlrpc.client.Fault as fault:
        return fault.faultCode, fault.faultString


def remote(url, local_service):
    """From another computer: listed, but never in place of this computer's services."""
    server = proxy(url)
    impostor = "<Daemon><Definition><Settings><Name>%s</Name><Type>Sprocklet</Type></Settings>" \
               "</Definition></Daemon>" % local_service
    server.RegisterDaemon(impostor)
    report = "<DaemonStatus State=\"4\"><Main Name=\"x\" ProcessId=\"99999\" Memory=\"1\"/><Children/>" \
             "</DaemonStatus>"
    server.UpdateStatus(local_service, report)
    # The leaving answers with an empty methodResponse, which this client
    # refuses as malformed.
    try:
        server.UnRegisterDaemon(impostor)
    except xmlrpc.client.ResponseError:
        pass
    own = "<Daemon><Definition><Settings><Name>far-away</Name><Type>Sprocklet</Type></Settings>" \
          "</Definition></Daemon>"
    server.RegisterDaemon(own)
    server.UpdateStatus("far-away", report.replace("99999", "777"))
    print("ok")


def intrude(url, source):
    """A third computer: what another one registered is not its to change."""
    server = proxy(url, source=source)
    theirs = "<Daemon><Definition><Settings><Name>far-away</Name><Type>Sprocklet</Type></Settings>" \
             "</Definition></Daemon>"
    server.RegisterDaemon(theirs)
    server.UpdateStatus("far-away", "<DaemonStatus State=\"4\"><Main Name=\"x\" ProcessId=\"555\"/><Children/>"
                                    "</DaemonStatus>")
    try:
        server.UnRegisterDaemon(theirs)
    except xmlrpc.client.ResponseError:
        pass
    print("ok")


def leave(url):
    server = proxy(url)
    own = "<Daemon><Definition><Settings><Name>far-away</Name><Type>Sprocklet</Type></Settings>" \
          "</Definition></Daemon>"
    try:
        server.UnRegisterDaemon(own)
    except xmlrpc.client.ResponseError:
        pass
    print("ok")


def post(url, path):
    import json
    with open(path, "rb") as f:
        status, answer = post_call(url, f.read())
    code, text, parsed = None, None, False
    try:
        root = ET.fromstring(answer)
        parsed = True
        fault = root.find("fault")
        if fault is not None:
            values = {m.findtext("name"): m.find("value") for m in fault.iter("member")}
            code = int(values["faultCode"].findtext("int") or values["faultCode"].findtext("i4"))
            text = values["faultString"].findtext("string")
    except ET.ParseError:
        pass
    print(json.dumps({"status": status, "code": code, "text": text, "parsed": parsed,
                      "empty": not answer.strip()}))


def served(url, host, name, accept=""):
    """Every entry of the listing read as ElementTree reads it: the reply
    itself and each entry's document. accept: "gzip" asks for the answer
    packed (it is unpacked here, and its encoding told)."""
    import gzip
    import json
    body = ("<?xml version=\"1.0\"?><methodCall><methodName>GetDaemonsWithStatus</methodName><params>"
            "<param><value><string>%s</string></value></param><param><value><array><data/></array></value></param>"
            "</params></methodCall>" % xml_escape(host)).encode()
    headers = {}
    status, answer = post_call(url, body, {"Accept-Encoding": accept} if accept else None, headers)
    assert status == 200, status
    encoding = headers.get("content-encoding")
    wire = len(answer)
    if encoding == "gzip":
        answer = gzip.decompress(answer)
    ET.fromstring(answer)
    entries = [ET.fromstring(text) for text in xmlrpc.client.loads(answer)[0][0]]
    assert entries, answer[:500]
    shown = {}
    for entry in entries:
        settings = entry.find("Daemon/Definition/Settings")
        if settings is not None and settings.findtext("Name") == name:
            shown = {"display": settings.findtext("DisplayName"), "description": settings.findtext("Description")}
    print(json.dumps({"entries": len(entries), "shown": shown, "bytes": len(answer), "encoding": encoding,
                      "wire": wire}))


def call(url, cafile, method, *args):
    server = proxy(url, cafile)
    try:
        print(repr(getattr(server, method)(*args)))
    except xmlrpc.client.Fault as fault:
        print("fault %d %s" % (fault.faultCode, fault.faultString.strip()))
    except xmlrpc.client.ProtocolError as error:
        print("http %d" % error.errcode)


if __name__ == "__main__":
    try:
        {"lifecycle": lifecycle, "refused": refused, "remote": remote, "intrude": intrude, "leave": leave, "call": call,
         "post": post, "served": served, "strings": strings, "forms": forms}[sys.argv[1]](*sys.argv[2:])
    except AssertionError as error:
        import traceback
        traceback.print_exc()
        print("failed: %s" % error)
        sys.exit(1)
