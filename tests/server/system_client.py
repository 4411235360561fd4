"""An outside client of the central server's system-information, preference
and power methods: Python's xmlrpc.client over plain HTTP, every answer
compared with what the system's own tools say. Each scenario asserts as it
goes and ends with "ok"; a failure prints what went wrong and exits non-zero.

  system_client.py facts URL FIXTURE VARIABLE VALUE
  system_client.py power URL
  system_client.py powerfault URL
  system_client.py closed URL
  system_client.py loggedon URL USER PASSWORD    (prints the account's Id)
  system_client.py basicupdate URL USER PASSWORD
"""
import calendar
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
import xmlrpc.client


def tool(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def meminfo(field):
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no %s in /proc/meminfo" % field)


def unescape(text):
    """findmnt -r writes blanks and other special bytes as \\xHH."""
    out = bytearray()
    i = 0
    raw = text.encode()
    while i < len(raw):
        if raw[i:i + 2] == b"\\x" and i + 4 <= len(raw):
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(raw[i])
            i += 1
    return out.decode()


def utc(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds))


def stat_of(path):
    """stat's own figures: created (birth, else status change), accessed, modified, size."""
    birth, change, access, modify, size = tool("stat", "-c", "%W %Z %X %Y %s", "--", path).split()
    return {"Created": utc(int(birth) or int(change)), "LastAccessed": utc(int(access)),
            "LastModified": utc(int(modify)), "Size": int(size)}


def documents(items, root):
    parsed = [ET.fromstring(item) for item in items]
    for element in parsed:
        assert element.tag == root, ET.tostring(element)
    return parsed


def check_system(server, variable, value):
    info = ET.fromstring(server.GetSystemInfo("SOME-OTHER-COMPUTER"))
    assert info.tag == "SystemInfo"
    # The computer's short name, as `hostname -s` gives it (case ignored).
    assert info.get("Name").lower() == tool("hostname", "-s").strip().lower()[:15], info.get("Name")
    # The version reads as a number of 6.0 or more, so the desktop offers
    # the delayed automatic start that the service manager carries out.
    major, minor = info.get("Version").split(".")[:2]
    assert float(major + "." + minor) >= 6.0, info.get("Version")
    assert info.get("Description")

    processors = info.find("ProcessorInfo")
    assert int(processors.get("Processors")) == int(tool("nproc", "--all")), ET.tostring(processors)
    mask = int(processors.get("ActiveMask"))
    usable = int(subprocess.run(["env", "-u", "OMP_NUM_THREADS", "-u", "OMP_THREAD_LIMIT", "nproc"],
                                capture_output=True, text=True, check=True).stdout)
    assert bin(mask).count("1") == min(usable, 64), (mask, usable)

    memory = info.find("MemoryInfo")
    figure = lambda name: int(memory.find(name).text)
    total = meminfo("MemTotal")
    assert figure("TotalPhysical") == total, (figure("TotalPhysical"), total)
    # Other programs allocate meanwhile: within 5 % of the total.
    assert abs(figure("AvailPhysical") - meminfo("MemAvailable")) <= total // 20
    assert figure("TotalPageFile") == meminfo("CommitLimit")
    assert 0 <= figure("MemoryLoad") <= 100

    variables = [(v.get("Name"), v.get("Value")) for v in info.find("EnvironmentVariables").findall("Variable")]
    assert (variable, value) in variables, [v for v in variables if v[0] == variable]
    assert all(name for name, _ in variables), "an entry without a name"


def root_mounted():
    """Whether this process's mount table has "/" (the first drive)."""
    with open("/proc/self/mounts") as table:
        return any(len(line.split()) > 1 and line.split()[1] == "/" for line in table)


def check_drives(server):
    drives = documents(server.GetDrives("SOME-OTHER-COMPUTER"), "DriveInfo")
    names = [d.get("Name") for d in drives]
    assert all(name.endswith("/") for name in names), names
    points = [name[:-1] or "/" for name in names]
    assert len(set(points)) == len(points), "a drive listed twice"
    assert "/" in points

    # The drives' rule, the server's too: "/", a file system of a type that
    # /proc/filesystems lists without "nodev" (one a device backs), or a
    # network file system. A type the list does not name at all (nsfs, the
    # mounts of named network namespaces) is no drive.
    device = set()
    with open("/proc/filesystems") as f:
        for line in f:
            words = line.split()
            if len(words) == 1:
                device.add(words[0])
    network = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "afs"}
    expected = set()
    for line in tool("findmnt", "-rn", "-o", "TARGET,FSTYPE").splitlines():
        target, fstype = line.split(" ", 1)
        target = unescape(target)
        if target == "/" or fstype in device or fstype in network:
            expected.add(target)
    assert set(points) == expected, (sorted(points), sorted(expected))

    slack = 256 << 20  # other programs write meanwhile
    for drive, point in zip(drives, points):
        size, used = (int(n) for n in tool("df", "-B1", "--output=size,used", "--", point).splitlines()[-1].split())
        assert int(drive.get("Size")) == size, (point, drive.get("Size"), size)
        assert abs(int(drive.get("Free")) - (size - used)) <= slack, (point, drive.get("Free"), size - used)
        assert int(drive.get("Type")) in (2, 3, 4, 5), (point, drive.get("Type"))
        assert drive.get("Path") == "" and drive.get("Attributes") == "0"


def check_tree(server, fixture):
    folders = documents(server.GetDirectories("SOME-OTHER-COMPUTER", fixture), "DirectoryInfo")
    by_name = {f.get("Name"): f for f in folders}
    assert set(by_name) == {"deep", "flat", ".hidden", "odd [*?] $(touch pwned); x"}, sorted(by_name)
    assert by_name["deep"].get("IsLeaf") == "true"      # holds a folder
    assert by_name["flat"].get("IsLeaf") == "false"     # holds files only
    assert by_name[".hidden"].get("Attributes") == str(0x10 | 0x02)
    for name, folder in by_name.items():
        assert int(folder.get("Attributes")) & 0x10, name
        facts = stat_of(os.path.join(fixture, name))
        for field in ("Created", "LastAccessed", "LastModified"):
            assert folder.get(field) == facts[field], (name, field, folder.get(field), facts[field])

    # Two files and a folder: three entries, each with stat's size and times.
    flat = os.path.join(fixture, "deep")
    files = documents(server.GetFiles("", flat), "FileInfo")
    assert sorted(f.get("Name") for f in files) == ["empty", "inner", "notes.txt"], [f.get("Name") for f in files]
    for entry in files:
        facts = stat_of(os.path.join(flat, entry.get("Name")))
        folder = entry.get("Name") == "inner"
        assert int(entry.get("Size")) == (0 if folder else facts["Size"]), (entry.get("Name"), entry.get("Size"))
        assert int(entry.get("Attributes")) == (0x10 if folder else 0x20), ET.tostring(entry)
        for field in ("Created", "LastAccessed", "LastModified"):
            assert entry.get(field) == facts[field], (entry.get("Name"), field, entry.get(field), facts[field])
    notes = [f for f in files if f.get("Name") == "notes.txt"][0]
    assert notes.get("Type"), "the text file has a type name"
    # A date long past, so a zone mistake shows.
    assert notes.get("LastModified") == "2001-09-09T01:46:40", notes.get("LastModified")

    # Paths are taken literally: no globbing, no shell.
    odd = os.path.join(fixture, "odd [*?] $(touch pwned); x")
    assert [f.get("Name") for f in documents(server.GetFiles("", odd), "FileInfo")] == ["only-here"]
    assert server.GetFiles("", os.path.join(fixture, "*")) == []
    assert server.GetFiles("", os.path.join(fixture, "d?ep")) == []
    assert not os.path.exists("pwned") and not os.path.exists(os.path.join(fixture, "pwned"))
    # What cannot be listed is an empty list, never a fault.
    assert server.GetDirectories("", os.path.join(fixture, "flat")) == []
    for missing in (os.path.join(fixture, "no-such-folder"), os.path.join(fixture, "deep", "notes.txt"), ""):
        assert server.GetFiles("", missing) == [], missing
        assert server.GetDirectories("", missing) == [], missing


def check_registry_lists(server):
    profiles = documents(server.GetHardwareProfiles("SOME-OTHER-COMPUTER"), "HardwareProfile")
    assert [p.get("Active") for p in profiles].count("true") == 1, [ET.tostring(p) for p in profiles]
    groups = server.GetLoadOrderGroups("SOME-OTHER-COMPUTER")
    assert isinstance(groups, list) and all(isinstance(g, str) and g for g in groups), groups


def check_preferences(server):
    preferences = ET.fromstring(server.GetPreferences())
    flags = [(e.tag, e.text) for e in preferences.find("DaemonsView/List")]
    assert flags == [("ShowSprocklet", "true"), ("ShowOwnProcess", "true"), ("ShowSharedProcess", "true"),
                     ("ShowKernelDrivers", "false"), ("ShowFileSystemDrivers", "false")], flags
    # A document of another kind is refused.
    assert server.UpdatePreferences("<Config/>") is False
    assert server.UpdatePreferences("not a document") is False


def check_drives_settled(server):
    # Other programs (parallel tests making network namespaces, say) mount
    # and unmount while the server's list and ours are taken one after the
    # other: a difference counts only when it stays.
    for attempt in range(5):
        try:
            check_drives(server)
            return
        except (AssertionError, subprocess.CalledProcessError):
            if attempt == 4:
                raise
            time.sleep(0.5)


def facts(url, fixture, variable, value):
    server = xmlrpc.client.ServerProxy(url)
    check_system(server, variable, value)
    check_drives_settled(server)
    check_tree(server, fixture)
    check_registry_lists(server)
    check_preferences(server)
    print("ok")


def fault_of(call, *args):
    try:
        call(*args)
    except xmlrpc.client.Fault as fault:
        return fault.faultCode, fault.faultString.strip()
    return None, None


def power(url):
    server = xmlrpc.client.ServerProxy(url)
    # The server text never names the computer that is acted on.
    assert server.Shutdown("ANOTHER-COMPUTER", "Back soon", 30, False) == ()
    assert server.Restart("", "", 0, True) == ()
    assert server.Sleep("ANOTHER-COMPUTER", False) == ()
    assert server.Sleep("", True) == ()
    assert server.Wake("ANOTHER-COMPUTER") == ()
    # A negative time-out is refused, never taken as "at once".
    code, text = fault_of(server.Shutdown, "", "", -1, True)
    assert code == 87, (code, text)
    print("ok")


def powerfault(url):
    server = xmlrpc.client.ServerProxy(url)
    for call, args in ((server.Shutdown, ("", "x", 0, False)), (server.Restart, ("", "x", 5, True)),
                       (server.Sleep, ("", False))):
        code, text = fault_of(call, *args)
        print("fault %s %s" % (code, text))
    print("ok")


# Every method that needs a logon, with parameters of the right types.
PROTECTED = [
    ("GetPreferences", ()), ("UpdatePreferences", ("<UserPreferences/>",)), ("GetConfig", ()),
    ("UpdateConfig", ("<Config/>",)), ("GetRegisteredServers", ()), ("GetDaemons", ("", [])),
    ("GetDaemonsWithStatus", ("", [])), ("GetDaemonStatus", ("", [])), ("StartDaemon", ("", "x", "")),
    ("PauseDaemon", ("", "x")), ("ResumeDaemon", ("", "x")), ("StopDaemon", ("", "x")),
    ("RestartDaemon", ("", "x")), ("InstallDaemon", ("", "<Daemon/>")), ("UpdateDaemon", ("", "<Daemon/>")),
    ("RemoveDaemon", ("", "<Daemon/>")), ("GetSystemInfo", ("",)), ("GetHardwareProfiles", ("",)),
    ("GetLoadOrderGroups", ("",)), ("GetUserAccounts", ("", "", 0)), ("GetDrives", ("",)),
    ("GetDirectories", ("", "/")), ("GetFiles", ("", "/")), ("Shutdown", ("", "", 0, True)),
    ("Sleep", ("", False)), ("Wake", ("",)), ("Restart", ("", "", 0, True)),
]


def closed(url):
    server = xmlrpc.client.ServerProxy(url)
    for name, args in PROTECTED:
        try:
            getattr(server, name)(*args)
        except xmlrpc.client.ProtocolError as error:
            assert error.errcode == 401, (name, error.errcode)
            challenge = error.headers.get("WWW-Authenticate", "")
            assert challenge.startswith("Basic") and 'realm="Sprocklet - Kestrevane Service"' in challenge, \
                (name, challenge)
            continue
        raise AssertionError("%s answered without a logon" % name)
    print("ok %d" % len(PROTECTED))


def preference_flags(document):
    return [(e.tag, e.text) for e in ET.fromstring(document).find("DaemonsView/List")]


DEFAULT_FLAGS = [("ShowSprocklet", "true"), ("ShowOwnProcess", "true"), ("ShowSharedProcess", "true"),
                 ("ShowKernelDrivers", "false"), ("ShowFileSystemDrivers", "false")]


def loggedon(url, user, password):
    """A user's first logon finds the default preferences; an update is what
    the next logon finds; the computer's methods answer a logged-on user."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from logon_client import Client

    first = Client(url, None)
    account = ET.fromstring(first.proxy.Logon(2, user, password))
    print("id %s" % account.get("Id"))
    assert preference_flags(first.proxy.GetPreferences()) == DEFAULT_FLAGS
    changed = ("<UserPreferences><DaemonsView><List><ShowSprocklet>false</ShowSprocklet>"
               "<ShowOwnProcess>true</ShowOwnProcess><ShowSharedProcess>true</ShowSharedProcess>"
               "<ShowKernelDrivers>true</ShowKernelDrivers><ShowFileSystemDrivers>false</ShowFileSystemDrivers>"
               "</List></DaemonsView></UserPreferences>")
    assert first.proxy.UpdatePreferences(changed) is True
    assert first.proxy.UpdatePreferences("<Config/>") is False
    assert ET.fromstring(first.proxy.GetSystemInfo("")).get("Name")
    drives = documents(first.proxy.GetDrives(""), "DriveInfo")
    # What the machine gives: a plain chroot into a folder that is no mount
    # point has no "/" in its mount table and no drive, and the call answers
    # an empty list there.
    assert drives or not root_mounted(), "no drive, though the mount table has \"/\""
    assert first.proxy.Wake("") == ()
    first.proxy.Logoff()

    second = Client(url, None)
    second.proxy.Logon(2, user, password)
    flags = preference_flags(second.proxy.GetPreferences())
    assert dict(flags)["ShowKernelDrivers"] == "true" and dict(flags)["ShowSprocklet"] == "false", flags
    second.proxy.Logoff()
    print("ok")


def basicupdate(url, user, password):
    """One Basic call without a cookie stores preferences."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from logon_client import Client

    client = Client(url, None, basic=(user, password))
    changed = ("<UserPreferences><DaemonsView><List>"
               "<ShowFileSystemDrivers>true</ShowFileSystemDrivers></List></DaemonsView></UserPreferences>")
    assert client.proxy.UpdatePreferences(changed) is True
    assert client.auth_cookie_line() is None
    flags = dict(preference_flags(Client(url, None, basic=(user, password)).proxy.GetPreferences()))
    assert flags["ShowFileSystemDrivers"] == "true", flags
    print("ok")


if __name__ == "__main__":
    try:
        {"facts": facts, "power": power, "powerfault": powerfault, "closed": closed,
         "loggedon": loggedon, "basicupdate": basicupdate}[sys.argv[1]](*sys.argv[2:])
    except AssertionError as error:
        import traceback
        traceback.print_exc()
        print("failed: %s" % error)
        sys.exit(1)
