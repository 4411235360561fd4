// XML form of the server configuration and the user preferences.
#include "remote/ConfigTypes.h"

#include "net/xmlrpc/Encoding.h"

namespace Kestrevane {

Binding::~Binding() {}

Socket::~Socket() {}

void Socket::Save(TiXmlElement* element) {
    if (!element) return;
    XmlWriteUtf8String(element, "Address", Address);
    XmlWriteULong(element, "Port", Port);
    XmlWriteBool(element, "Enabled", Enabled);
}

bool Socket::Load(TiXmlElement* element) {
    if (!element) return false;
    // The third argument stands in for a missing element. These values repeat the initialisers in
    // the header, and the two places must change together.
    Address = XmlReadUtf8String(element, "Address", TString<char>("*"));
    Port = XmlReadULong(element, "Port", 1020);
    Enabled = XmlReadBool(element, "Enabled", true);
    return true;
}

SecureSocket::~SecureSocket() {}

void SecureSocket::Save(TiXmlElement* element) {
    if (!element) return;
    XmlWriteUtf8String(element, "Certificate", Certificate);
    // The key password stays on the server: the form sent to clients leaves
    // it out, and a configuration coming back without it reads it as empty.
    if (!Net::XMLRPC::IsWritingRemoteForm()) XmlWriteUtf8String(element, "Password", Password);
    // The base class writes into the same element, so a binding's children all lie side by side: a
    // derived class must not reuse a child name of its base.
    Socket::Save(element);
}

bool SecureSocket::Load(TiXmlElement* element) {
    if (!element) return false;
    Certificate = XmlReadUtf8String(element, "Certificate", TString<char>());
    Password = XmlReadUtf8String(element, "Password", TString<char>());
    return Socket::Load(element);
}

VirtualObject::~VirtualObject() {}

void VirtualObject::Save(TiXmlElement* element) {
    if (!element) return;
    XmlWriteString(element, "Path", Path);
    XmlWriteBool(element, "Enabled", Enabled);
}

bool VirtualObject::Load(TiXmlElement* element) {
    if (!element) return false;
    Path = XmlReadString(element, "Path", TString<wchar_t>());
    Enabled = XmlReadBool(element, "Enabled", true);
    return true;
}

VirtualPath::~VirtualPath() {}

void VirtualPath::Save(TiXmlElement* element) {
    if (!element) return;
    XmlWriteString(element, "ResourcePath", ResourcePath);
    VirtualObject::Save(element);
}

bool VirtualPath::Load(TiXmlElement* element) {
    if (!element) return false;
    ResourcePath = XmlReadString(element, "ResourcePath", TString<wchar_t>());
    return VirtualObject::Load(element);
}

VirtualApp::~VirtualApp() {}

void VirtualApp::Save(TiXmlElement* element) {
    if (!element) return;
    XmlWriteString(element, "ModulePath", ModulePath);
    // Each class adds its own child and passes the element on, so an app is written as ModulePath,
    // ResourcePath, Path, Enabled. Load follows the same chain.
    VirtualPath::Save(element);
}

bool VirtualApp::Load(TiXmlElement* element) {
    if (!element) return false;
    ModulePath = XmlReadString(element, "ModulePath", TString<wchar_t>());
    return VirtualPath::Load(element);
}

// --- Config ---------------------------------------------------------------------

Config::~Config() {}

Ref<ObjArray<Ref<Binding>>> Config::GetBindings() {
    // The returned reference shares the array with the configuration; AddBinding relies on this
    // when it adds through it. Save reads the member directly, so that saving creates no array.
    if (!Bindings) Bindings = new ObjArray<Ref<Binding>>();
    return Bindings;
}

Ref<ObjArray<Ref<VirtualObject>>> Config::GetVirtualObjects() {
    if (!VirtualObjects) VirtualObjects = new ObjArray<Ref<VirtualObject>>();
    return VirtualObjects;
}

// Gives the slot itself, so assigning through the result replaces the held binding just as
// SetBinding does.
Ref<Binding>& Config::GetBinding(uint32_t index) { return (*GetBindings())[index]; }
void Config::SetBinding(uint32_t index, Ref<Binding> binding) { (*GetBindings())[index] = binding; }
// The owner is not set here; Load calls SetOwner before adding, and other callers have to see to
// it themselves.
void Config::AddBinding(Ref<Binding> binding) { GetBindings()->Add(binding); }
// Makes an object from a class name and falls back to def when nothing was made or the result is
// not a Binding. The object is only returned: it joins the configuration when the caller passes it
// to AddBinding or SetBinding.
Ref<Binding> Config::CreateBinding(const char* name, Ref<Binding> def) {
    Ref<Binding> made = Ref<Binding>::CastFrom(CreateObject(name, Ref<Object>(def)));
    return made ? made : def;
}

Ref<VirtualObject>& Config::GetVirtualObject(uint32_t index) { return (*GetVirtualObjects())[index]; }
void Config::SetVirtualObject(uint32_t index, Ref<VirtualObject> object) { (*GetVirtualObjects())[index] = object; }
void Config::AddVirtualObject(Ref<VirtualObject> object) { GetVirtualObjects()->Add(object); }
// Works like CreateBinding, with the cast deciding whether the made object is a VirtualObject.
Ref<VirtualObject> Config::CreateVirtualObject(const char* name, Ref<VirtualObject> def) {
    Ref<VirtualObject> made = Ref<VirtualObject>::CastFrom(CreateObject(name, Ref<Object>(def)));
    return made ? made : def;
}

void Config::Save(TiXmlElement* element) {
    if (!element) return;
    // Written even at its default, unlike the limits that follow.
    XmlWriteULong(element, "AccountTimeout", AccountTimeout);
    // An omitted value is read back as the default, so Save and Load must name the same constant.
    // MaxConnections at 4096 leaves no element, at 5000 it does. Changing a constant therefore
    // also changes each stored configuration that lacks the element, including those where the old
    // default was chosen on purpose.
    if (ReportHostEntries != kDefaultReportHostEntries)
        XmlWriteULong(element, "ReportHostEntries", ReportHostEntries);
    if (ReportEntryBytes != kDefaultReportEntryBytes) XmlWriteULong(element, "ReportEntryBytes", ReportEntryBytes);
    if (ReportLifetime != kDefaultReportLifetime) XmlWriteULong(element, "ReportLifetime", ReportLifetime);
    // The section is written even when there are no bindings; Load then finds it without children
    // and adds nothing.
    TiXmlElement* bindings = XmlAddElement(element, "Bindings");
    // Each child element is named after the object's class, and Load picks the type by that name.
    // Empty slots are skipped.
    if (Bindings)
        for (uint32_t i = 0; i < Bindings->GetCount(); ++i)
            if (Ref<Binding> b = (*Bindings)[i]) b->Save(XmlAddElement(bindings, b->GetClassName()));
    TiXmlElement* objects = XmlAddElement(element, "VirtualObjects");
    if (VirtualObjects)
        for (uint32_t i = 0; i < VirtualObjects->GetCount(); ++i)
            if (Ref<VirtualObject> o = (*VirtualObjects)[i]) o->Save(XmlAddElement(objects, o->GetClassName()));
    if (MaxConnections != kDefaultMaxConnections) XmlWriteULong(element, "MaxConnections", MaxConnections);
    if (MaxConnectionsPerAddress != kDefaultMaxConnectionsPerAddress)
        XmlWriteULong(element, "MaxConnectionsPerAddress", MaxConnectionsPerAddress);
    if (LogonChecksPerMinute != kDefaultLogonChecksPerMinute)
        XmlWriteULong(element, "LogonChecksPerMinute", LogonChecksPerMinute);
    if (LogonChecksRefillSeconds != kDefaultLogonChecksRefillSeconds)
        XmlWriteULong(element, "LogonChecksRefillSeconds", LogonChecksRefillSeconds);
    if (ReportTotalBytes != kDefaultReportTotalBytes) XmlWriteULong(element, "ReportTotalBytes", ReportTotalBytes);
    if (!TrustedProxy.IsEmpty()) XmlWriteString(element, "TrustedProxy", TrustedProxy);
    if (!TrustedProxyAccount.IsEmpty()) XmlWriteString(element, "TrustedProxyAccount", TrustedProxyAccount);
    if (ServerLogBytes != kDefaultServerLogBytes) XmlWriteULong(element, "ServerLogBytes", ServerLogBytes);
    if (ServerLogFiles != kDefaultServerLogFiles) XmlWriteULong(element, "ServerLogFiles", ServerLogFiles);
    if (AccessLogBytes != kDefaultAccessLogBytes) XmlWriteULong(element, "AccessLogBytes", AccessLogBytes);
    if (AccessLogFiles != kDefaultAccessLogFiles) XmlWriteULong(element, "AccessLogFiles", AccessLogFiles);
}

bool Config::Load(TiXmlElement* element) {
    if (!element) return false;
    // There is no named constant for this one: 21600 seconds, 6 hours of 3600, repeats the
    // initialiser in the header and must be kept equal to it.
    AccountTimeout = XmlReadULong(element, "AccountTimeout", 21600);
    // The plain values are overwritten, with the default where an element is missing, while the
    // two arrays further down grow. Loading twice into one object thus keeps the second set of
    // values but holds the bindings of both.
    MaxConnections = XmlReadULong(element, "MaxConnections", kDefaultMaxConnections);
    MaxConnectionsPerAddress = XmlReadULong(element, "MaxConnectionsPerAddress", kDefaultMaxConnectionsPerAddress);
    ReportHostEntries = XmlReadULong(element, "ReportHostEntries", kDefaultReportHostEntries);
    ReportEntryBytes = XmlReadULong(element, "ReportEntryBytes", kDefaultReportEntryBytes);
    ReportLifetime = XmlReadULong(element, "ReportLifetime", kDefaultReportLifetime);
    LogonChecksPerMinute = XmlReadULong(element, "LogonChecksPerMinute", kDefaultLogonChecksPerMinute);
    ReportTotalBytes = XmlReadULong(element, "ReportTotalBytes", kDefaultReportTotalBytes);
    LogonChecksRefillSeconds = XmlReadULong(element, "LogonChecksRefillSeconds", kDefaultLogonChecksRefillSeconds);
    TrustedProxy = XmlReadString(element, "TrustedProxy", TString<wchar_t>());
    TrustedProxyAccount = XmlReadString(element, "TrustedProxyAccount", TString<wchar_t>());
    ServerLogBytes = XmlReadULong(element, "ServerLogBytes", kDefaultServerLogBytes);
    ServerLogFiles = XmlReadULong(element, "ServerLogFiles", kDefaultServerLogFiles);
    AccessLogBytes = XmlReadULong(element, "AccessLogBytes", kDefaultAccessLogBytes);
    AccessLogFiles = XmlReadULong(element, "AccessLogFiles", kDefaultAccessLogFiles);

    // Names compare exactly: "socket" is not a binding.
    if (TiXmlElement* bindings = element->FirstChildElement("Bindings")) {
        for (TiXmlElement* child = bindings->FirstChildElement(); child; child = child->NextSiblingElement()) {
            Ref<Binding> binding;
            // An unknown name is skipped without failing the load. As Save writes only the objects
            // held, such an element is gone once the configuration is saved again.
            if (strcmp(child->Value(), "Socket") == 0)
                binding = new Socket();
            else if (strcmp(child->Value(), "SecureSocket") == 0)
                binding = new SecureSocket();
            else
                continue;
            // The owner is set and the values are read before the binding is added, so AddBinding,
            // which is virtual, receives a finished object. The result of Load can be ignored
            // because child is not null here.
            binding->SetOwner(this);
            binding->Load(child);
            AddBinding(binding);
        }
    }
    if (TiXmlElement* objects = element->FirstChildElement("VirtualObjects")) {
        for (TiXmlElement* child = objects->FirstChildElement(); child; child = child->NextSiblingElement()) {
            Ref<VirtualObject> object;
            // A new kind of path needs its own branch here. Without one it would still be saved
            // under its class name, but dropped at the next load.
            if (strcmp(child->Value(), "VirtualPath") == 0)
                object = new VirtualPath();
            else if (strcmp(child->Value(), "VirtualApp") == 0)
                object = new VirtualApp();
            else
                continue;
            object->SetOwner(this);
            object->Load(child);
            AddVirtualObject(object);
        }
    }
    // False means only that there was no element at all; missing values and sections are filled
    // with defaults or left out.
    return true;
}

// --- preferences ------------------------------------------------------------------

DaemonList::~DaemonList() {}

// The DaemonsView constructor and DaemonsView::Load both make their list here, which gives every
// list of a view that view as its owner.
Ref<DaemonList> DaemonList::Create(SerializableObject* owner) {
    Ref<DaemonList> list = new DaemonList();
    list->SetOwner(owner);
    return list;
}

void DaemonList::Save(TiXmlElement* element) {
    if (!element) return;
    XmlWriteBool(element, "ShowSprocklet", ShowSprocklet);
    XmlWriteBool(element, "ShowOwnProcess", ShowOwnProcess);
    XmlWriteBool(element, "ShowSharedProcess", ShowSharedProcess);
    XmlWriteBool(element, "ShowKernelDrivers", ShowKernelDrivers);
    XmlWriteBool(element, "ShowFileSystemDrivers", ShowFileSystemDrivers);
}

bool DaemonList::Load(TiXmlElement* element) {
    if (!element) return false;
    // The defaults match the header's initialisers, so an element without children gives the same
    // filter as a new list: the two driver kinds off, the rest on.
    ShowSprocklet = XmlReadBool(element, "ShowSprocklet", true);
    ShowOwnProcess = XmlReadBool(element, "ShowOwnProcess", true);
    ShowSharedProcess = XmlReadBool(element, "ShowSharedProcess", true);
    ShowKernelDrivers = XmlReadBool(element, "ShowKernelDrivers", false);
    ShowFileSystemDrivers = XmlReadBool(element, "ShowFileSystemDrivers", false);
    return true;
}

// The list exists from the start, so GetList has something to return for a view that was not
// loaded.
DaemonsView::DaemonsView() : List(DaemonList::Create(this)) {}
DaemonsView::~DaemonsView() {}

void DaemonsView::Save(TiXmlElement* element) {
    // A view without a list writes no "List" element, and Load then keeps the list it already has.
    if (element && List) List->Save(XmlAddElement(element, "List"));
}

bool DaemonsView::Load(TiXmlElement* element) {
    if (!element) return false;
    // The values go into a new list and not into the held one, so a reference taken earlier from
    // GetList keeps its old values. Without a "List" child, Load on the new list gets null and
    // returns false, and the former list is put back; the view's own load still succeeds.
    Ref<DaemonList> kept = List;
    Ref<DaemonList> fresh = DaemonList::Create(this);
    List = fresh;
    if (!fresh->Load(element->FirstChildElement("List"))) List = kept;
    return true;
}

// Inside this class the plain name DaemonsView means the member, so the type has to be written
// with its namespace.
UserPreferences::UserPreferences() : DaemonsView(new Kestrevane::DaemonsView()) { DaemonsView->SetOwner(this); }
UserPreferences::~UserPreferences() {}

void UserPreferences::Save(TiXmlElement* element) {
    if (element && DaemonsView) DaemonsView->Save(XmlAddElement(element, "DaemonsView"));
}

bool UserPreferences::Load(TiXmlElement* element) {
    if (!element) return false;
    // The same exchange one level up: the former view returns only when the "DaemonsView" element
    // is missing. If the element is there but has no "List", the new view stays, with the default
    // list from its constructor, and the earlier filter settings are not carried over.
    Ref<Kestrevane::DaemonsView> kept = DaemonsView;
    Ref<Kestrevane::DaemonsView> fresh = new Kestrevane::DaemonsView();
    fresh->SetOwner(this);
    DaemonsView = fresh;
    if (!fresh->Load(element->FirstChildElement("DaemonsView"))) DaemonsView = kept;
    return true;
}

}  // namespace Kestrevane
