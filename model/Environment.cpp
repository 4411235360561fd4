/*
 * Lists the XML attributes of the three item types once each, in field templates from which
 * KV_XML_FIELDS makes their loading and saving, and creates the empty lists that hold such items.
 */
#include "model/Environment.h"

#include "Framework/XmlFields.h"

namespace Sprocklet {

namespace {

// The quoted names are the stored format: after renaming one, definitions already saved would load
// that field as empty text.
template <class F, class S>
void EnvironmentVariableFields(F& f, S& s) {
    f.Text("Name", s.Name);
    f.Text("Value", s.Value);
}

template <class F, class S>
void MountFields(F& f, S& s) {
    f.Text("Source", s.Source);
    f.Text("Target", s.Target);
}

template <class F, class S>
void PopupFields(F& f, S& s) {
    f.Text("Title", s.Title);
    f.Text("Content", s.Content);
    f.Text("Response", s.Response);
}

}  // namespace

KV_XML_FIELDS(EnvironmentVariable, EnvironmentVariableFields, Attributes)
KV_XML_FIELDS(Mount, MountFields, Attributes)
KV_XML_FIELDS(Popup, PopupFields, Attributes)

Ref<EnvironmentVariables> EnvironmentVariables::Create(SerializableObject* owner) {
    // Load sets an owner on the items only, so the list gets its own here.
    Ref<EnvironmentVariables> list = new EnvironmentVariables();
    list->SetOwner(owner);
    return list;
}

Ref<Mounts> Mounts::Create(SerializableObject* owner) {
    Ref<Mounts> list = new Mounts();
    list->SetOwner(owner);
    return list;
}

Ref<Popups> Popups::Create(SerializableObject* owner) {
    Ref<Popups> list = new Popups();
    list->SetOwner(owner);
    return list;
}

}  // namespace Sprocklet
