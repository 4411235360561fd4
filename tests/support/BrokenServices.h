// Runner services as a new administrator gets them wrong, beside a healthy
// one, for the tests that show how each is seen (the pages, the desktop
// list, the XML-RPC listing): a program whose path does not exist, one whose
// working folder does not, a program that crash-loops on a port already
// taken (beside a second program that runs), and a service without
// programs; and crash loops beside a healthy service. Each program that
// stops is restarted by its crash event.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

struct BrokenService {
    std::string name;     // the service's name
    std::string display;  // its display name
    std::string xml;      // its definition file
};

// What a program's definition needs.
struct ProgramOfTest {
    std::string name, path, folder, parameters;
    int restartDelayMs;
};

inline std::string RunnerDefinition(const std::string& name, const std::string& display,
                                    const std::vector<ProgramOfTest>& programs) {
    std::string xml = "<?xml version=\"1.0\" ?><Service><Settings><Name>" + name +
                      "</Name><Type>Sprocklet</Type><DisplayName>" + display +
                      "</DisplayName><AcceptPause>true</AcceptPause><AcceptStop>true</AcceptStop>"
                      "<StartMode>Manual</StartMode><DesktopInteract>false</DesktopInteract></Settings><Programs>";
    for (const ProgramOfTest& p : programs)
        xml += "<Program Name=\"" + p.name + "\"><Process><ProcessPath>" + p.path + "</ProcessPath><StartupPath>" +
               p.folder + "</StartupPath><StartupParameters>" + p.parameters +
               "</StartupParameters><ConsoleApp>true</ConsoleApp></Process><Events><Crash Position=\"0\">"
               "<Restart Delay=\"" + std::to_string(p.restartDelayMs) + "\" Position=\"0\" /></Crash></Events>"
               "</Program>";
    return xml + "</Programs></Service>";
}

// takenPort: a loopback port the test holds (a LoopbackListener's), which
// the crash loop's program tries to take.
inline std::vector<BrokenService> BrokenServices(int takenPort) {
    const std::string bind = "-c &quot;import socket; socket.socket().bind((&apos;127.0.0.1&apos;, " +
                             std::to_string(takenPort) + "))&quot;";
    return {
        {"kvb-healthy", "Healthy web",
         RunnerDefinition("kvb-healthy", "Healthy web", {{"web", "/bin/sleep", "/tmp", "3600", 1000}})},
        {"kvb-missing", "Missing program",
         RunnerDefinition("kvb-missing", "Missing program",
                          {{"web", "/usr/bin/pythn3", "/tmp", "-m http.server 8080", 3000}})},
        {"kvb-folder", "Missing folder",
         RunnerDefinition("kvb-folder", "Missing folder", {{"worker", "/bin/sleep", "/nonexistent/kv-folder", "3600", 3000}})},
        {"kvb-loop", "Crash loop",
         RunnerDefinition("kvb-loop", "Crash loop",
                          {{"web", "/bin/sleep", "/tmp", "3600", 1000}, {"server", "/usr/bin/python3", "/tmp", bind, 4000}})},
        {"kvb-empty", "No programs", RunnerDefinition("kvb-empty", "No programs", {})},
    };
}

// Crash loops beside a healthy service: a program that exits 2 at once,
// restarted without delay, and a second web server on takenPort (held by
// the test), which exits 1 as it finds the port taken, restarted after 3 s.
inline std::vector<BrokenService> CrashLoopServices(int takenPort) {
    return {
        {"kvc-healthy", "Healthy loop neighbour",
         RunnerDefinition("kvc-healthy", "Healthy loop neighbour", {{"web", "/bin/sleep", "/tmp", "3600", 1000}})},
        {"kvc-loop", "Zero-delay crash loop",
         RunnerDefinition("kvc-loop", "Zero-delay crash loop",
                          {{"loop", "/bin/sh", "/tmp", "-c &quot;exit 2&quot;", 0}})},
        {"kvc-port", "Port already taken",
         RunnerDefinition("kvc-port", "Port already taken",
                          {{"web", "/usr/bin/python3", "/tmp",
                            "-m http.server " + std::to_string(takenPort) + " --bind 127.0.0.1", 3000}})},
    };
}

}  // namespace kvtest
