// Encoders and decoders of the values that carry arguments and results.
#include "net/xmlrpc/Encoding.h"

#include "Framework/XmlInput.h"

namespace Net {
namespace XMLRPC {

namespace {
// A count, not a flag, because scopes nest: ObjectListToValue opens one and its fallback calls
// WriteObjectString, which opens another. The count goes 1, 2, 1, so the outer writer is still in
// the remote form when the inner one ends. Being thread_local, it does not affect an object saved
// on another thread at the same moment.
thread_local int t_remoteFormDepth = 0;

// Raises the depth for as long as it lives. The destructor lowers it again on each way out, which
// matters in functions with several returns, and also when a save throws.
struct RemoteFormScope {
    RemoteFormScope() { ++t_remoteFormDepth; }
    ~RemoteFormScope() { --t_remoteFormDepth; }
};

// The element itself when it has the name, else its first child of that name.
TiXmlElement* SelfOrChild(TiXmlElement* element, const char* name) {
    if (!element) return nullptr;
    if (strcmp(element->Value(), name) == 0) return element;
    return element->FirstChildElement(name);
}
}  // namespace

// Answers for the calling thread only. A Save that handed part of its writing to another thread
// would get false there.
bool IsWritingRemoteForm() { return t_remoteFormDepth > 0; }

// --- encoders --------------------------------------------------------------------

Ref<Value> StringToValue(const TString<wchar_t>& text) { return Ref<Value>(new Value("string", text.ToUtf8())); }

Ref<Value> IntToValue(int value) { return Ref<Value>(new Value("int", TString<char>::Formatted("%d", value))); }

Ref<Value> BoolToValue(bool value) { return Ref<Value>(new Value("boolean", TString<char>(value ? "1" : "0"))); }

Ref<Value> StringsToValue(const TStrings<wchar_t>& strings) {
    // The writer callback takes a non-const pointer, so it gets a copy of the caller's list. The
    // wrapper only borrows that copy; both live on the stack until the text has been made.
    TStrings<wchar_t> list(strings);
    SerializableProxy<TStrings<wchar_t>> wrapper(&list, &WriteStringsArray, nullptr, "array");
    return Ref<Value>(new Value("", SerializableObject::SaveToString(&wrapper, true)));
}

Ref<Value> ObjectListToValue(SerializableObject* const* objects, uint32_t count) {
    if (count == 0) {
        Ref<Value> empty = new Value("", TString<char>("<array><data /></array>"));
        empty->SetPrinted(true);
        return empty;
    }
    RemoteFormScope remote;
    std::string text = "<array><data>";
    // Each item's 32 bytes are exactly its tags: 15 for the opening pair and 17 for the closing
    // one. The first 32 cover the 15 bytes that close the array. Two printed documents of 100
    // bytes reserve 13 + 32 + 2 * 132 = 309. Objects that are not printed add only their tags
    // here, so the text may still grow while it is written.
    size_t room = text.size() + 32;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* printed = dynamic_cast<const PrintedDocument*>(objects[i]);
        room += 32 + (printed ? printed->EscapedDocumentSize() : 0);
    }
    text.reserve(room);
    std::string document;
    for (uint32_t i = 0; i < count; ++i) {
        if (const auto* printed = dynamic_cast<const PrintedDocument*>(objects[i])) {
            // Marks where this item begins, so that its opening tags can be taken off again if the
            // object turns out to have no printed document. The item is then saved the usual way
            // below.
            size_t start = text.size();
            text += "<value><string>";
            if (printed->AppendEscapedDocument(&text)) {
                text += "</string></value>";
                continue;
            }
            text.resize(start);
        }
        // A null object and one that saves to nothing both become an empty string item. Skipping
        // them would shift the later items, and the array would no longer match the objects by
        // position.
        TString<char> saved = objects[i] ? SerializableObject::SaveToString(objects[i], true) : TString<char>();
        if (saved.IsEmpty()) {
            text += "<value><string /></value>";
            continue;
        }
        // A document always begins with its element; anything else (a text
        // of blanks would be written as CDATA) takes the printer's own way.
        if (saved.GetString()[0] != '<') {
            // This drops the text built so far and writes the whole array again, from the first
            // object and not from the current one, so that a single printer makes all of it.
            TiXmlDocument fallback;
            TiXmlElement* root = new TiXmlElement("array");
            // The document takes ownership of the linked root and frees it with itself.
            fallback.LinkEndChild(root);
            TiXmlElement* data = XmlAddElement(root, "data");
            for (uint32_t k = 0; k < count; ++k) WriteObjectString(objects[k], data);
            TiXmlPrinter printer;
            printer.SetIndent("");
            printer.SetLineBreak("");
            fallback.Accept(&printer);
            Ref<Value> value = new Value("", TString<char>(printer.CStr(), static_cast<uint32_t>(printer.Size())));
            value->SetPrinted(true);
            return value;
        }
        // EncodeString appends to its output, so the buffer shared by all turns has to be emptied
        // first, or each item would repeat the documents before it.
        document.clear();
        TiXmlBase::EncodeString(std::string(saved.GetString(), saved.GetLength()), &document);
        text += "<value><string>";
        text += document;
        text += "</string></value>";
    }
    text += "</data></array>";
    Ref<Value> value = new Value("", TString<char>(text.data(), static_cast<uint32_t>(text.size())));
    value->SetPrinted(true);
    return value;
}

std::string EscapedElement(SerializableObject* object, const char* name) {
    // Calls Save on an element of the given name instead of using SaveToString, so the caller
    // chooses the element's name. A null object leaves the element empty: for the name "a" the
    // result is "&lt;a /&gt;".
    RemoteFormScope remote;
    TiXmlElement element(name);
    if (object) object->Save(&element);
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    element.Accept(&printer);
    std::string escaped;
    TiXmlBase::EncodeString(std::string(printer.CStr(), printer.Size()), &escaped);
    return escaped;
}

Ref<Value> ObjectToValue(SerializableObject* object) {
    if (!object) return Ref<Value>(new Value("string", TString<char>()));
    RemoteFormScope remote;
    return Ref<Value>(new Value("string", SerializableObject::SaveToString(object, true)));
}

// --- callbacks -------------------------------------------------------------------

void WriteStringValue(const TString<wchar_t>& text, TiXmlElement* element) {
    TString<char> utf8 = text.ToUtf8();
    XmlAddElement(element, "string", utf8.IsEmpty() ? nullptr : utf8.GetString());
}

void WriteObjectString(SerializableObject* object, TiXmlElement* element) {
    if (!element) return;
    RemoteFormScope remote;
    TString<char> text = object ? SerializableObject::SaveToString(object, true) : TString<char>();
    XmlAddElement(XmlAddElement(element, "value"), "string", text.IsEmpty() ? nullptr : text.GetString());
}

void WriteStringsArray(TStrings<wchar_t>* strings, TiXmlElement* element) {
    if (!element) return;
    // Added before the list is checked, so a null list still writes the shape of an empty array.
    TiXmlElement* data = XmlAddElement(element, "data");
    if (!strings) return;
    for (uint32_t i = 0; i < strings->GetCount(); ++i) WriteStringValue((*strings)[i], XmlAddElement(data, "value"));
}

bool ReadIntValue(PrimitiveType<int>* object, TiXmlElement* element) {
    if (!object || !element) return false;
    TiXmlElement* number = SelfOrChild(element, "int");
    // A missing "int" is not a failure: the value becomes -1 and the result is still true. False
    // comes only from a null argument, so a caller cannot use the result to tell a missing number
    // from a real -1.
    object->m_value = number ? XmlReadLong(number, nullptr, -1) : -1;
    return true;
}

bool ReadBoolValue(PrimitiveType<bool>* object, TiXmlElement* element) {
    if (!object || !element) return false;
    TiXmlElement* flag = SelfOrChild(element, "boolean");
    object->m_value = flag ? XmlReadBool(flag, nullptr, false) : false;
    return true;
}

TString<wchar_t> ReadStringText(TiXmlElement* element) {
    return FromUtf8(XmlElementText(SelfOrChild(element, "string")).c_str());
}

bool ReadObjectValue(SerializableObject* object, TiXmlElement* element) {
    if (!object || !element) return false;
    TiXmlElement* string = SelfOrChild(element, "string");
    // The document as XML reads the string: all its pieces of text and
    // CDATA, joined (a comment is no part of it).
    const char* text = nullptr;
    // Must stay alive for as long as text is used, since text may point into it.
    std::string joined;
    if (!XmlElementText(string, text, joined)) text = nullptr;
    // ASCII text is the same after the way through wide text: it is parsed
    // as it stands.
    bool ascii = true;
    // Stops at the first byte outside ASCII. The cast is needed where char is signed: the byte
    // 0xC3 would be negative there and pass as below 0x80. A null text leaves ascii true, so the
    // conversion further down never gets a null pointer.
    for (const char* p = text; p && *p && ascii; ++p) ascii = static_cast<unsigned char>(*p) < 0x80;
    if (ascii) {
        if (!LoadDocument(text ? text : "", text ? strlen(text) : 0, object)) return false;
        return object->IsKindOf("Object");
    }
    TString<char> document = FromUtf8(text).ToUtf8();
    return LoadFromXmlText(document, object, "Object") != nullptr;
}

const TiXmlElement* ItemStringElement(const TiXmlElement* value, std::string* held) {
    if (!value) return nullptr;
    const TiXmlElement* first = value->FirstChildElement();
    // An untyped item such as <value>abc</value> has no child element, so the value itself is what
    // holds the text.
    if (!first) return value;
    if (strcmp(first->Value(), "string") == 0) return first;
    if (held) *held = "<" + std::string(first->Value()) + ">";
    return nullptr;
}

// A missing "array", "data" or "value" gives null at whichever level it is missing, so the loops
// over the items just do not run and the array reads as empty.
TiXmlElement* FirstArrayValue(TiXmlElement* element) {
    TiXmlElement* array = SelfOrChild(element, "array");
    TiXmlElement* data = array ? array->FirstChildElement("data") : nullptr;
    return data ? data->FirstChildElement("value") : nullptr;
}

SerializableObject* LoadFromXmlText(const TString<char>& text, SerializableObject* target, const char* kind) {
    if (!target) return nullptr;
    if (!LoadDocument(text.GetString(), text.GetLength(), target)) return nullptr;
    // The kind is checked after the load, so a null result does not mean that target is unchanged.
    return target->IsKindOf(kind) ? target : nullptr;
}

SerializableObject* LoadFromValue(Ref<Value> value, SerializableObject* wrapper, const char* kind) {
    if (!value) return nullptr;
    const std::string* loaded = value->GetLoadedString();
    // Without a held string the value's text is parsed. A null wrapper goes the same way and gets
    // its null result there.
    if (!loaded || !wrapper) return LoadFromXmlText(value->GetText(), wrapper, kind);
    // What parsing the printed "string" element would give: the element
    // with its one text child.
    if (!wrapper->CanLoad("string")) return nullptr;
    TiXmlElement string("string");
    // An empty string gets no text child, like a parsed element without text. The element owns the
    // linked text node.
    if (!loaded->empty()) string.LinkEndChild(new TiXmlText(*loaded));
    if (!wrapper->Load(&string)) return nullptr;
    return wrapper->IsKindOf(kind) ? wrapper : nullptr;
}

// --- decoders ----------------------------------------------------------------------

namespace {
// Shared by the client and strict decoders of int and bool. They differ only in what a failed load
// gives: the object with its unset value, or an empty reference when strict.
template <class T>
Ref<PrimitiveType<T>> DecodePrimitive(Ref<Value> value, typename SerializableProxy<PrimitiveType<T>>::Reader reader,
                                      const char* typeName, T unset, bool strict) {
    if (!value) return Ref<PrimitiveType<T>>();
    Ref<SerializableProxy<PrimitiveType<T>>> wrapper =
        new SerializableProxy<PrimitiveType<T>>(nullptr, reader, typeName);
    // Set before the load, because a failed load may never reach the reader. Without it a client
    // would see the default 0 for an int that did not decode, and not -1.
    wrapper->GetObject()->m_value = unset;
    // The wrapper itself goes by its element name, such as "int". It passes the check for
    // "PrimitiveType" because IsKindOf also asks the object it holds.
    if (!LoadFromValue(value, wrapper.Get(), "PrimitiveType") && strict) return Ref<PrimitiveType<T>>();
    // Get hands out a further reference, so the result outlives the wrapper, which is released on
    // return.
    return wrapper->Get();
}

// A null entry becomes an empty string, so positions stay the same as in the array.
Ref<TStrings<wchar_t>> ToStrings(Ref<ObjArray<Ref<TString<wchar_t>>>> array) {
    if (!array) return Ref<TStrings<wchar_t>>();
    Ref<TStrings<wchar_t>> strings = new TStrings<wchar_t>();
    for (uint32_t i = 0; i < array->GetCount(); ++i)
        strings->Add((*array)[i] ? *(*array)[i] : TString<wchar_t>());
    return strings;
}
}  // namespace

Ref<PrimitiveType<int>> ValueToInt(Ref<Value> value) {
    return DecodePrimitive<int>(value, &ReadIntValue, "int", -1, false);
}

Ref<PrimitiveType<bool>> ValueToBool(Ref<Value> value) {
    return DecodePrimitive<bool>(value, &ReadBoolValue, "boolean", false, false);
}

Ref<TStrings<wchar_t>> ValueToStrings(Ref<Value> value) {
    if (!value) return Ref<TStrings<wchar_t>>();
    return ToStrings(XMLRPC::ValueToArray<TString<wchar_t>>(value));
}

namespace Strict {

Ref<PrimitiveType<int>> ValueToInt(Ref<Value> value) {
    return DecodePrimitive<int>(value, &ReadIntValue, "int", -1, true);
}

Ref<PrimitiveType<bool>> ValueToBool(Ref<Value> value) {
    return DecodePrimitive<bool>(value, &ReadBoolValue, "boolean", false, true);
}

Ref<TStrings<wchar_t>> ValueToStrings(Ref<Value> value) {
    std::string why;
    return ValueToStrings(value, &why);
}

// The reason is written only for a value that is present; a null value returns with *why
// untouched. The pointer itself must not be null.
Ref<TStrings<wchar_t>> ValueToStrings(Ref<Value> value, std::string* why) {
    if (!value) return Ref<TStrings<wchar_t>>();
    if (value->GetLoadedString()) {
        *why = "it is <string>";
        return Ref<TStrings<wchar_t>>();
    }
    // Owns all the elements walked below, so it has to outlive the loop.
    TiXmlDocument document;
    const TString<char>& text = value->GetText();
    TiXmlElement* root = XmlParse(document, text.GetString(), text.GetLength()) ? document.RootElement() : nullptr;
    if (!root || strcmp(root->Value(), "array") != 0) {
        *why = root ? "it is <" + std::string(root->Value()) + ">" : "it holds nothing";
        return Ref<TStrings<wchar_t>>();
    }
    Ref<TStrings<wchar_t>> strings = new TStrings<wchar_t>();
    uint32_t item = 0;
    std::string joined;
    for (TiXmlElement* at = FirstArrayValue(root); at; at = at->NextSiblingElement("value")) {
        // Raised before the check, so items are counted from 1 in the message. One bad item
        // refuses the whole list: the strings already read are dropped.
        ++item;
        std::string held;
        const TiXmlElement* string = ItemStringElement(at, &held);
        if (!string) {
            *why = "its item " + std::to_string(item) + " is " + held;
            return Ref<TStrings<wchar_t>>();
        }
        // Reset on each turn, so an item without text adds an empty string and not the text of the
        // item before it.
        const char* chars = "";
        if (!XmlElementText(string, chars, joined)) chars = "";
        strings->Add(FromUtf8(chars));
    }
    return strings;
}

// Decodes through ValueToUtf8String, so both accept and refuse the same values.
Ref<TString<wchar_t>> ValueToString(Ref<Value> value) {
    Ref<TString<char>> bytes = ValueToUtf8String(value);
    return bytes ? Ref<TString<wchar_t>>(new TString<wchar_t>(FromUtf8(bytes->GetString()))) : Ref<TString<wchar_t>>();
}

Ref<TString<char>> ValueToUtf8String(Ref<Value> value) {
    if (!value) return Ref<TString<char>>();
    // A string already held from the call needs no parsing. Otherwise the text is parsed, and only
    // a root named "string" is accepted.
    if (const std::string* loaded = value->GetLoadedString())
        return Ref<TString<char>>(new TString<char>(loaded->c_str()));
    TiXmlDocument document;
    const TString<char>& text = value->GetText();
    TiXmlElement* root = XmlParse(document, text.GetString(), text.GetLength()) ? document.RootElement() : nullptr;
    if (!root || strcmp(root->Value(), "string") != 0) return Ref<TString<char>>();
    std::string chars = XmlElementText(root);
    return Ref<TString<char>>(new TString<char>(chars.data(), static_cast<uint32_t>(chars.size())));
}

}  // namespace Strict

}  // namespace XMLRPC
}  // namespace Net
