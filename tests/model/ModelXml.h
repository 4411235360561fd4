// Helpers of the model tests: load an object from a document text, and print
// an object as its one-line document text (without declaration).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Framework/Serializable.h"

namespace model_test {

// Loads the document's root element into object through the framework's
// document loader (the root's name must be accepted by CanLoad).
template <class T>
Ref<T> Load(const char* xml, Ref<T> object = new T()) {
    Ref<SerializableObject> loaded =
        SerializableObject::LoadFromBuffer(xml, static_cast<uint32_t>(strlen(xml)), object);
    return loaded ? object : Ref<T>();
}

// Parses the text and hands its root element to Load of object, whatever
// the root's name (for lists read from an element of their owner).
inline bool LoadElement(SerializableObject* object, const char* xml) {
    TiXmlDocument doc;
    doc.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
    return object->Load(doc.RootElement());
}

inline std::string Print(SerializableObject* object) {
    return SerializableObject::SaveToString(object, true).GetString();
}

// Prints object into an element of the given name.
inline std::string PrintAs(SerializableObject* object, const char* name) {
    TiXmlDocument doc;
    TiXmlElement* root = XmlAddElement(&doc, name);
    object->Save(root);
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    doc.Accept(&printer);
    return printer.CStr();
}

inline std::string Narrow(const TString<wchar_t>& text) { return text.ToUtf8().GetString(); }

}  // namespace model_test
