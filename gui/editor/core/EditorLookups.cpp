/*
 * Collects server data for the editor in one pass of blocking proxy calls, picked by the bits of
 * needs. Results go straight into the returned object, so what was read before a fault stays in
 * it. Callers get an object in every case handled here and tell an empty answer from a missing one
 * by the known flags.
 */
#include "gui/editor/core/EditorLookups.h"

#include "net/xmlrpc/Message.h"

Ref<EditorLookups> EditorLookups::Fetch(Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host, unsigned needs) {
    Ref<EditorLookups> lookups = new EditorLookups();
    if (!proxy) return lookups;
    // Whether the call just made was answered (a network failure gives the
    // method's empty result).
    auto answered = [](uint64_t before) { return KestrevaneProxy::FailedCallsOnThisThread() == before; };
    try {
        if (needs & kGroups) {
            // The per-thread failure count is taken before the call and compared after it, because
            // an empty list alone could also be a true answer.
            uint64_t before = KestrevaneProxy::FailedCallsOnThisThread();
            lookups->loadOrderGroups = proxy->GetLoadOrderGroups(host);
            lookups->groupsKnown = answered(before);
        }
        if (needs & kSystemInfo) lookups->systemInfo = proxy->GetSystemInfo(host);
        if (needs & kBuiltinAccounts) lookups->builtinAccounts = proxy->GetUserAccounts(host, L"OS_BUILTIN", 0);
        if (needs & kDaemons) {
            uint64_t before = KestrevaneProxy::FailedCallsOnThisThread();
            lookups->daemons = proxy->GetDaemons(host, TStrings<wchar_t>());
            lookups->daemonsKnown = answered(before);
        }
        if (needs & kProfiles) {
            uint64_t before = KestrevaneProxy::FailedCallsOnThisThread();
            lookups->profiles = proxy->GetHardwareProfiles(host);
            lookups->profilesKnown = answered(before);
        }
    } catch (Ref<Net::XMLRPC::Exception>& fault) {
        // A call that throws skips its own known flag, which therefore stays false.
        lookups->faulted = true;
        lookups->fault = fault->GetFaultString();
    } catch (const BaseRef&) {
        // An answer that could not be read is no answer the pages can show.
        lookups->faulted = true;
        lookups->fault = L"The server's answer could not be read.";
    }
    return lookups;
}
