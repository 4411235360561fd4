#include "model/Environment.h"

namespace Sprocklet {

void EnvironmentVariable::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeString(element, "Value", Value);
}

bool EnvironmentVariable::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Value = XmlReadString(element, "Value", TString<wchar_t>());
    return true;
}

void Mount::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Source", Source);
    XmlSetAttributeString(element, "Target", Target);
}

bool Mount::Load(TiXmlElement* element) {
    if (!element) return false;
    Source = XmlReadString(element, "Source", TString<wchar_t>());
    Target = XmlReadString(element, "Target", TString<wchar_t>());
    return true;
}

void Popup::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Title", Title);
    XmlSetAttributeString(element, "Content", Content);
    XmlSetAttributeString(element, "Response", Response);
}

bool Popup::Load(TiXmlElement* element) {
    if (!element) return false;
    Title = XmlReadString(element, "Title", TString<wchar_t>());
    Content = XmlReadString(element, "Content", TString<wchar_t>());
    Response = XmlReadString(element, "Response", TString<wchar_t>());
    return true;
}

Ref<EnvironmentVariables> EnvironmentVariables::Create(SerializableObject* owner) {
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
