// A runner's report as the benchmarks send or read it: the status document
// of a service (its main process and its programs, every figure an
// attribute, as the runner writes them) and the XML-RPC call that carries
// it, written by the project's XML-RPC writer (the document escaped in a
// string, as the runner's client writes it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/xmlrpc/Message.h"

namespace bench {

// A process's record as a runner reports it: every figure as an attribute,
// then its program's state.
inline std::string ProcessRecord(const char* element, const char* name, int pid) {
    static const char* const kFigures[] = {
        "Memory", "GuiGdiResources", "GuiUserResources", "PriorityClass", "Priority", "AffinityMask",
        "NumberOfThreads", "CreateTime", "UserTime", "KernelTime", "BasePriority", "HandleCount", "PeakVirtualSize",
        "VirtualSize", "PageFaultCount", "PeakWorkingSetSize", "WorkingSetSize", "QuotaPeakPagedPoolUsage",
        "QuotaPagedPoolUsage", "QuotaPeakNonPagedPoolUsage", "QuotaNonPagedPoolUsage", "PagefileUsage",
        "PeakPagefileUsage", "PrivatePageCount"};
    std::string text = std::string("<") + element + " Name=\"" + name + "\" ProcessId=\"" + std::to_string(pid) +
                       "\" Cpu=\"0.25\"";
    uint64_t figure = 133000000000000000ull + static_cast<uint64_t>(pid);
    for (const char* field : kFigures) text += std::string(" ") + field + "=\"" + std::to_string(figure++ % 9876543) + "\"";
    return text +
           " ProgramState=\"4\" StateText=\"Running for 2 h 13 min\" StartedAt=\"133799121230000000\" "
           "Uptime=\"7985\" Restarts=\"0\" StartError=\"0\" StartErrorText=\"\" Exited=\"false\" ExitCode=\"0\" "
           "ExitSignal=\"0\" ExitRequested=\"false\" RestartIn=\"0\" CrashLoop=\"false\"/>";
}

// The status document of a service whose programs have these names.
inline std::string ReportDocument(const std::vector<const char*>& programs) {
    std::string text = "<?xml version=\"1.0\"?><DaemonStatus State=\"4\">" + ProcessRecord("Main", "sprocklet", 4100) +
                       "<Children>";
    int pid = 4101;
    for (const char* program : programs) text += ProcessRecord("ProcessStatus", program, pid++);
    return text + "</Children></DaemonStatus>";
}

// The call that carries a status document for the service of that name.
inline std::string ReportCall(const char* service, const std::string& document) {
    Ref<Net::XMLRPC::Params> params = new Net::XMLRPC::Params();
    params->AddValue(new Net::XMLRPC::Value("string", TString<char>(service)));
    params->AddValue(new Net::XMLRPC::Value("string", TString<char>(document.c_str())));
    TString<char> call = Net::XMLRPC::Request("UpdateStatus", params).ToXmlText();
    return std::string(call.GetString(), call.GetLength());
}

}  // namespace bench
