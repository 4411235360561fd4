// How arguments and results travel inside XML-RPC values: wide strings, int,
// bool, string lists, single objects (their own XML document as the text of a
// "string" value) and arrays of objects (an "array" of such strings).
//
// Encoders make a new Value; decoders read a Value back. The client decoders
// (Net::XMLRPC::ValueTo...) never give a null result for a non-null Value:
// what does not decode yields the target's defaults. The strict decoders
// (Net::XMLRPC::Strict::ValueTo...) give an empty result instead; the server
// uses them for the parameters it receives.
//
// Nothing here keeps shared state; any thread may encode and decode at once.
#pragma once

#include <string>
#include <vector>

#include <cstring>
#include <type_traits>

#include "net/xmlrpc/Message.h"

namespace Net {
namespace XMLRPC {

// A plain int or bool as an object (the result of the primitive decoders).
template <class T>
class PrimitiveType : public Object {
    KV_DECLARE_CLASS(PrimitiveType, Object)
public:
    PrimitiveType() : m_value(T()) {}
    explicit PrimitiveType(T value) : m_value(value) {}
    T Get() const { return m_value; }
    T m_value;
};

// A serialisable wrapper that gives any target (model object, array, string
// list, primitive) the element name of an XML-RPC value kind ("string",
// "array", "int", "boolean") and a writer and reader callback for it.
// A wrapper that made its target keeps one reference on it until the wrapper
// goes; Get hands out further references. A wrapper around a caller's object
// neither references nor frees it.
template <class T>
class SerializableProxy : public SerializableObject {
public:
    using Writer = void (*)(T* object, TiXmlElement* element);
    using Reader = bool (*)(T* object, TiXmlElement* element);

    // Makes a new T with its own defaults.
    SerializableProxy(Writer writer, Reader reader, const char* valueTypeName)
        : m_held(new T()), m_object(m_held.Get()), m_owned(true), m_typeName(valueTypeName), m_writer(writer),
          m_reader(reader) {}
    // Wraps the caller's object.
    SerializableProxy(T* object, Writer writer, Reader reader, const char* valueTypeName)
        : m_object(object), m_owned(false), m_typeName(valueTypeName), m_writer(writer), m_reader(reader) {}

    static const char* StaticClassName() { return "SerializableProxy"; }
    const char* GetClassName() const override {
        if (m_typeName) return m_typeName;
        if (m_object) return m_object->GetClassName();
        return "SerializableObject";
    }
    bool IsKindOf(const char* name) const override {
        if (Object::NameEquals(name, GetClassName())) return true;
        if (m_object && m_object->IsKindOf(name)) return true;
        return SerializableObject::IsKindOf(name);
    }
    void Save(TiXmlElement* element) override {
        if (m_writer) m_writer(m_object, element);
    }
    bool Load(TiXmlElement* element) override { return m_reader ? m_reader(m_object, element) : false; }

    // A new reference to the wrapped object (empty when there is none).
    Ref<T> Get() const { return Ref<T>(m_object); }
    T* GetObject() const { return m_object; }
    bool IsOwned() const { return m_owned; }

private:
    Ref<T> m_held;  // set only when the wrapper made the object
    T* m_object;
    bool m_owned;
    const char* m_typeName;
    Writer m_writer;
    Reader m_reader;
};

// --- encoders ------------------------------------------------------------------
Ref<Value> StringToValue(const TString<wchar_t>& text);
Ref<Value> IntToValue(int value);
Ref<Value> BoolToValue(bool value);
Ref<Value> StringsToValue(const TStrings<wchar_t>& strings);
// The object's own document (no declaration) as the text of a "string" value.
// Written in the remote form: see IsWritingRemoteForm.
Ref<Value> ObjectToValue(SerializableObject* object);
template <class T>
Ref<Value> ObjectRefToValue(Ref<T> object) {
    return ObjectToValue(object.Get());
}
// True on the thread while ObjectToValue writes an object for the wire.
// Classes that hold secrets (a certificate's key password) leave them out of
// that form, so they never travel.
bool IsWritingRemoteForm();

// --- writer and reader callbacks -------------------------------------------------
void WriteStringsArray(TStrings<wchar_t>* strings, TiXmlElement* element);
// A "value" child of element whose "string" holds the object's own document
// (no declaration, remote form).
void WriteObjectString(SerializableObject* object, TiXmlElement* element);
// The array of objects: a "data" child of element (the "array" element) with
// one value/string per object, in order, each the object's own document.
template <class T>
void WriteObjectsArray(ObjArray<Ref<T>>* array, TiXmlElement* element) {
    if (!element) return;
    TiXmlElement* data = XmlAddElement(element, "data");
    if (!array) return;
    for (uint32_t i = 0; i < array->GetCount(); ++i) WriteObjectString((*array)[i].Get(), data);
}
// An object that keeps its own document printed: the text that escaping
// SerializableObject::SaveToString(object, true) in the remote form gives,
// ready to stand as the text of a "string" value. The array writer takes it
// instead of printing the object again (a listing of many objects whose
// documents rarely change).
class PrintedDocument {
public:
    virtual ~PrintedDocument() = default;
    // Appends the escaped document to text; false (text unchanged) when the
    // object has none and is to be printed the usual way.
    virtual bool AppendEscapedDocument(std::string* text) const = 0;
    // About how many bytes AppendEscapedDocument appends (room is made for
    // the whole array at once).
    virtual size_t EscapedDocumentSize() const = 0;
};
// An array of objects that carries the text of its array value, made from
// the same objects when the array was made (a listing whose text is kept
// between calls while its parts stay the same). The array writer takes the
// text instead of writing the elements again.
class PrintedArray {
public:
    virtual ~PrintedArray() = default;
    // The text ObjectListToValue gives for the array's elements; false when
    // the array has none or was changed since it was made.
    virtual bool GetPrintedArray(TString<char>* text) const = 0;
};
// The element name holding what object's Save writes, printed compactly in
// the remote form and escaped as the text of a "string" value: a part of an
// escaped document (element boundaries are where escaping can be split).
std::string EscapedElement(SerializableObject* object, const char* name);
// The value of the objects as an array: the text that printing
// WriteObjectsArray's elements gives, written directly (each object's
// document escaped as the printer escapes text, or taken as it stands from a
// PrintedDocument), marked as printed.
Ref<Value> ObjectListToValue(SerializableObject* const* objects, uint32_t count);
// The value of an array of objects.
template <class T>
Ref<Value> ObjectsToValue(ObjArray<Ref<T>>* array) {
    if (const auto* printed = dynamic_cast<const PrintedArray*>(array)) {
        TString<char> text;
        if (printed->GetPrintedArray(&text)) {
            Ref<Value> value = new Value("", text);
            value->SetPrinted(true);
            return value;
        }
    }
    std::vector<SerializableObject*> objects;
    uint32_t count = array ? array->GetCount() : 0;
    objects.reserve(count);
    for (uint32_t i = 0; i < count; ++i) objects.push_back((*array)[i].Get());
    return ObjectListToValue(objects.data(), count);
}
void WriteStringValue(const TString<wchar_t>& text, TiXmlElement* element);
bool ReadIntValue(PrimitiveType<int>* object, TiXmlElement* element);
bool ReadBoolValue(PrimitiveType<bool>* object, TiXmlElement* element);
// Loads the document held by the element "string" (the element itself or its
// first child of that name) into object; true when it loaded.
bool ReadObjectValue(SerializableObject* object, TiXmlElement* element);
template <class T>
bool ReadObjectValueCallback(T* object, TiXmlElement* element) {
    return ReadObjectValue(object, element);
}
// The "string" text of a value element ("value" or "string"), as wide text.
TString<wchar_t> ReadStringText(TiXmlElement* element);
// The string of an item of an array (a "value" element): the text of its
// "string", or its own text when it holds no element (a value without a
// type is a string). Null, with what it holds instead in *held ("<int>"),
// when its first element is no "string".
const TiXmlElement* ItemStringElement(const TiXmlElement* value, std::string* held);

// The item a decoded array starts from; a class whose fresh object differs
// from its default constructor specialises it.
template <class T>
Ref<T> NewArrayItem() {
    return Ref<T>(new T());
}

// The "value" elements of array/data below element ("array" or its parent).
TiXmlElement* FirstArrayValue(TiXmlElement* element);

template <class T>
bool ReadArrayValue(ObjArray<Ref<T>>* array, TiXmlElement* element) {
    if (!array || !element) return false;
    for (TiXmlElement* value = FirstArrayValue(element); value; value = value->NextSiblingElement("value")) {
        if constexpr (std::is_same_v<T, TString<wchar_t>>) {
            // An item that is no string reads as the empty string here; the
            // server's strict reader refuses it.
            const TiXmlElement* string = ItemStringElement(value, nullptr);
            array->Add(Ref<T>(new TString<wchar_t>(FromUtf8(string ? XmlElementText(string).c_str() : ""))));
        } else {
            Ref<T> item = NewArrayItem<T>();
            if (ReadObjectValue(item.Get(), value)) array->Add(item);
        }
    }
    return true;
}

template <class T>
bool ReadItemValue(Ref<T>& item, TiXmlElement* element) {
    if (!item) item = new T();
    return ReadObjectValue(item.Get(), element);
}

// --- loading a document into a target ---------------------------------------------
// Loads the text's document into target (parse, CanLoad of the root, Load)
// and returns target when that succeeded and target->IsKindOf(kind); else
// null. The target is not referenced.
SerializableObject* LoadFromXmlText(const TString<char>& text, SerializableObject* target, const char* kind);
// The same for a value's text; a "string" value read from a call
// (Value::GetLoadedString) is loaded from the string it holds, without
// parsing its printed text again.
SerializableObject* LoadFromValue(Ref<Value> value, SerializableObject* wrapper, const char* kind);

// --- client decoders ----------------------------------------------------------------
// Null Value: null result. Otherwise always a new object; what did not decode
// keeps its defaults (-1 and false for the primitives, as for an "int"
// without text).
Ref<PrimitiveType<int>> ValueToInt(Ref<Value> value);
Ref<PrimitiveType<bool>> ValueToBool(Ref<Value> value);
Ref<TStrings<wchar_t>> ValueToStrings(Ref<Value> value);

template <class T>
Ref<T> ValueToObject(Ref<Value> value) {
    if (!value) return Ref<T>();
    Ref<SerializableProxy<T>> wrapper = new SerializableProxy<T>(nullptr, &ReadObjectValueCallback<T>, "string");
    LoadFromValue(value, wrapper.Get(), T::StaticClassName());
    return wrapper->Get();
}

template <class T>
Ref<ObjArray<Ref<T>>> ValueToArray(Ref<Value> value) {
    if (!value) return Ref<ObjArray<Ref<T>>>();
    Ref<SerializableProxy<ObjArray<Ref<T>>>> wrapper =
        new SerializableProxy<ObjArray<Ref<T>>>(nullptr, &ReadArrayValue<T>, "array");
    LoadFromValue(value, wrapper.Get(), "ObjArray");
    return wrapper->Get();
}

// --- strict decoders (server) ---------------------------------------------------------
// As the client decoders, but empty when the value is absent, its text does
// not parse, or its root is not of the expected kind.
namespace Strict {
Ref<PrimitiveType<int>> ValueToInt(Ref<Value> value);
Ref<PrimitiveType<bool>> ValueToBool(Ref<Value> value);
Ref<TStrings<wchar_t>> ValueToStrings(Ref<Value> value);
// The same, with why a value that is present gives none in *why: it is no
// array ("it is <string>"), or an item of it is no string ("its item 2 is
// <struct>"). A value without a type is a string, as an item too.
Ref<TStrings<wchar_t>> ValueToStrings(Ref<Value> value, std::string* why);
// The string of a "string" value; empty reference when the value is no string.
Ref<TString<wchar_t>> ValueToString(Ref<Value> value);
// The same string's bytes as the request carried them (UTF-8, unless the
// sender broke it): for a check that refuses what is not.
Ref<TString<char>> ValueToUtf8String(Ref<Value> value);

template <class T>
Ref<T> ValueToObject(Ref<Value> value) {
    if (!value) return Ref<T>();
    Ref<SerializableProxy<T>> wrapper = new SerializableProxy<T>(nullptr, &ReadObjectValueCallback<T>, "string");
    if (!LoadFromValue(value, wrapper.Get(), T::StaticClassName())) return Ref<T>();
    return wrapper->Get();
}

template <class T>
Ref<ObjArray<Ref<T>>> ValueToArray(Ref<Value> value) {
    if (!value) return Ref<ObjArray<Ref<T>>>();
    Ref<SerializableProxy<ObjArray<Ref<T>>>> wrapper =
        new SerializableProxy<ObjArray<Ref<T>>>(nullptr, &ReadArrayValue<T>, "array");
    if (!LoadFromValue(value, wrapper.Get(), "ObjArray")) return Ref<ObjArray<Ref<T>>>();
    return wrapper->Get();
}
}  // namespace Strict

}  // namespace XMLRPC
}  // namespace Net
