// What the definition editor's pages show of the server: its load-order
// groups, its system information (version, processors, environment, name),
// its built-in accounts, its services and its hardware profiles. The editor
// reads them once as it opens, on a worker thread (Fetch), and builds its
// pages when they are there; a page then takes what it needs from them
// without asking the server again. A page hosted elsewhere (a test's host)
// is given lookups fetched for what it needs.
#pragma once

#include "gui/shell/core/KestrevaneProxy.h"
#include "model/Definition.h"
#include "remote/SystemTypes.h"

class EditorLookups : public Object {
    KV_DECLARE_CLASS(EditorLookups, Object)
public:
    // What a page needs (bits).
    enum Need : unsigned {
        kNothing = 0,
        kGroups = 1,           // GetLoadOrderGroups
        kSystemInfo = 2,       // GetSystemInfo
        kBuiltinAccounts = 4,  // GetUserAccounts(host, "OS_BUILTIN", 0)
        kDaemons = 8,          // GetDaemons(host, none)
        kProfiles = 16,        // GetHardwareProfiles
        kAll = 31,
    };

    // The remote calls of the needs, in the order above, on the calling
    // thread (a worker's: each waits for the server). The first fault (or
    // answer that cannot be read) ends the reading: its text is kept and the
    // rest is not read. A call that fails on the network leaves its part
    // unknown (empty).
    static Ref<EditorLookups> Fetch(Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host, unsigned needs);

    TStrings<wchar_t> loadOrderGroups;
    bool groupsKnown = false;  // the server answered the groups
    Ref<Kestrevane::SystemInfo> systemInfo;  // empty when not answered
    Ref<ObjArray<Ref<Kestrevane::UserAccount>>> builtinAccounts;
    Ref<ObjArray<Ref<Sprocklet::Daemon>>> daemons;
    bool daemonsKnown = false;
    Ref<ObjArray<Ref<Kestrevane::HardwareProfile>>> profiles;
    bool profilesKnown = false;
    bool faulted = false;      // the server answered a fault
    TString<wchar_t> fault;    // its text
};
