// Filling a status record from a process.
#include "runner/StatusRecord.h"

#include "model/Definition.h"

namespace Sprocklet {

// Builds the record in stages, from the caller's name, then the process object and its two
// counters, then the process's entry in the system list. Each stage that finds its source absent
// returns what is filled so far, so a caller gets a record in every case, if only with a name.
Ref<Kestrevane::ProcessStatus> FillProcessStatus(Ref<CProcess> process, Ref<Counters::Memory> memory,
                                                 Ref<Counters::Processor> processor, const TString<wchar_t>& name) {
    Ref<Kestrevane::ProcessStatus> status = new Kestrevane::ProcessStatus();
    status->Name = name;
    if (!process) return status;
    status->ProcessId = process->GetProcessId();
    // The counter must hold samples reaching back over the whole span, as one from
    // NewStatusProcessorCounter does.
    status->Cpu = processor ? processor->GetShareOver(kStatusShareSpanMs) : 0.0f;
    // A counter with no sample yet has no last value to read. In KB, 32 bits reach 4 TB.
    if (memory && memory->GetCount() > 0) status->Memory = static_cast<uint32_t>(memory->GetLastValue());
    status->GuiGdiResources = process->GetGdiObjectCount();
    status->GuiUserResources = process->GetUserObjectCount();
    status->PriorityClass = process->GetPriorityClass();
    // A negative priority wraps here: -1 is stored as 4294967295, so a reader has to cast it back
    // to signed.
    status->Priority = static_cast<uint32_t>(process->GetThreadPriority());
    status->AffinityMask = process->GetAffinityMask();

    Ref<PtrBuffer<SYSTEM_PROCESS_INFORMATION>> entry = process->GetSystemProcessInfo();
    // A buffer shorter than the structure would be read past its end below.
    if (!entry || entry->GetSize() < sizeof(SYSTEM_PROCESS_INFORMATION)) return status;
    // Refers into the buffer, so entry must stay held until the last figure is copied.
    const SYSTEM_PROCESS_INFORMATION& info = *entry->Get();
    status->NumberOfThreads = info.NumberOfThreads;
    // The three times count units of 100 ns: a UserTime of 10000000 is one second.
    status->CreateTime = static_cast<uint64_t>(info.CreateTime.QuadPart);
    status->UserTime = static_cast<uint64_t>(info.UserTime.QuadPart);
    status->KernelTime = static_cast<uint64_t>(info.KernelTime.QuadPart);
    status->BasePriority = static_cast<uint32_t>(info.BasePriority);
    status->HandleCount = info.HandleCount;
    status->PeakVirtualSize = info.PeakVirtualSize;
    status->VirtualSize = info.VirtualSize;
    status->PageFaultCount = info.PageFaultCount;
    status->PeakWorkingSetSize = info.PeakWorkingSetSize;
    status->WorkingSetSize = info.WorkingSetSize;
    status->QuotaPeakPagedPoolUsage = info.QuotaPeakPagedPoolUsage;
    status->QuotaPagedPoolUsage = info.QuotaPagedPoolUsage;
    status->QuotaPeakNonPagedPoolUsage = info.QuotaPeakNonPagedPoolUsage;
    status->QuotaNonPagedPoolUsage = info.QuotaNonPagedPoolUsage;
    status->PagefileUsage = info.PagefileUsage;
    status->PeakPagefileUsage = info.PeakPagefileUsage;
    status->PrivatePageCount = info.PrivatePageCount;
    return status;
}

}  // namespace Sprocklet
