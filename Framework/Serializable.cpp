// Loading and saving serialisable objects as XML documents, and the field
// writers and readers that give every document its text forms.
#include "Framework/Serializable.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Framework/FileSystem.h"
#include "Framework/XmlInput.h"
#include "Framework/XmlReadWatch.h"

void XmlKeepWhiteSpace() {
    // Checked first so that, once switched off, loads on several threads only
    // read the flag.
    if (TiXmlBase::IsWhiteSpaceCondensed()) TiXmlBase::SetCondenseWhiteSpace(false);
}

namespace {

// TinyXML condenses runs of white space in element texts by default, which
// would alter program arguments, passwords and paths; every program that
// links this file keeps texts as written from start-up on.
struct KeepWhiteSpaceAtStartup {
    KeepWhiteSpaceAtStartup() { XmlKeepWhiteSpace(); }
} g_keepWhiteSpace;

Ref<SerializableObject> LoadRoot(TiXmlDocument& document, Ref<SerializableObject> object) {
    TiXmlElement* root = document.RootElement();
    if (!root || !object) return Ref<SerializableObject>();
    if (!object->CanLoad(root->Value())) return Ref<SerializableObject>();
    if (!object->Load(root)) return Ref<SerializableObject>();
    return object;
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

// A text node for text. The parser drops element texts made only of white
// space, so such a text (an argument or a password of blanks) is written as
// a CDATA section, which it keeps; every other text is plain.
TiXmlText* NewText(const char* text) {
    TiXmlText* node = new TiXmlText(text);
    bool blank = *text != 0;
    for (const char* p = text; *p && blank; ++p)
        blank = *p == ' ' || (*p >= '\t' && *p <= '\r');
    if (blank) node->SetCDATA(true);
    return node;
}

std::string FloatText(float value) {
    // The shortest text that reads back as the same float; when reading it
    // through a double would round differently, the shortest text of the
    // widened value (exact in a double, so it narrows back unchanged).
    // The text is read back as TString::ToFloat reads it (a double,
    // correctly rounded, then narrowed); from_chars gives that double without
    // the C library's locale-aware parser.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    double wide = 0.0;
    auto read = std::from_chars(text.data(), text.data() + text.size(), wide);
    if ((read.ec == std::errc() && static_cast<float>(wide) == value) || value != value) return text;
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
    return std::string(buffer, result.ptr);
}

}  // namespace

// --- documents -------------------------------------------------------------

Ref<SerializableObject> SerializableObject::LoadFromFile(const char* path, Ref<SerializableObject> object) {
    XmlKeepWhiteSpace();
    if (!path) return Ref<SerializableObject>();
    TiXmlDocument document;
    if (!XmlParseFile(document, path)) return Ref<SerializableObject>();
    return LoadRoot(document, object);
}

Ref<SerializableObject> SerializableObject::LoadFromFile(const wchar_t* path, Ref<SerializableObject> object) {
    XmlKeepWhiteSpace();
    if (!path) return Ref<SerializableObject>();
    TString<char> narrow = TString<wchar_t>(path).ToUtf8();
    return LoadFromFile(narrow.GetString(), object);
}

Ref<SerializableObject> SerializableObject::LoadFromBuffer(const void* data, uint32_t length,
                                                           Ref<SerializableObject> object) {
    XmlKeepWhiteSpace();
    TiXmlDocument document;
    if (!XmlParse(document, data, length, TIXML_ENCODING_UTF8)) return Ref<SerializableObject>();
    return LoadRoot(document, object);
}

TString<char> SerializableObject::SaveToString(SerializableObject* object, bool withoutDeclaration) {
    TiXmlDocument document;
    if (!withoutDeclaration) document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    if (object) {
        TString<char> name = object->GetElementName();
        TiXmlElement* root = new TiXmlElement(name.GetString());
        document.LinkEndChild(root);
        object->Save(root);
    }
    TiXmlPrinter printer;
    printer.SetIndent("");
    printer.SetLineBreak("");
    document.Accept(&printer);
    return TString<char>(printer.CStr(), static_cast<uint32_t>(printer.Size()));
}

Ref<Buffer<unsigned char>> SerializableObject::ToBytes(const TString<char>& text) {
    return new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(text.GetString()), text.GetLength());
}

bool SerializableObject::SaveToFileObject(Ref<FileSystem::File> file, SerializableObject* object) {
    if (!file) return false;
    return file->Write(ToBytes(SaveToString(object, false)));
}

bool SerializableObject::SaveToFile(const char* path, SerializableObject* object) {
    if (!path) return false;
    // A path that is not UTF-8 names no file this can write: refused, never
    // written under another name.
    TString<wchar_t> wide;
    if (!Utf8ToWide(path, strlen(path), wide) || wide.IsEmpty()) return false;
    return SaveToFileObject(new FileSystem::File(wide.GetString()), object);
}

bool XmlSaveToPathW(SerializableObject* object, const wchar_t* path) {
    if (!path || !*path) return false;
    return SerializableObject::SaveToFileObject(new FileSystem::File(path), object);
}

// --- writers ---------------------------------------------------------------

void XmlSetAttribute(TiXmlElement* element, const char* name, const char* text) {
    if (!element || !name) return;
    element->SetAttribute(name, text ? text : "");
}

void XmlSetAttributeString(TiXmlElement* element, const char* name, const TString<wchar_t>& value) {
    XmlSetAttribute(element, name, value.ToUtf8().GetString());
}

void XmlSetAttributeBool(TiXmlElement* element, const char* name, bool value) {
    XmlSetAttribute(element, name, BoolText(value));
}

void XmlSetAttributeLong(TiXmlElement* element, const char* name, int32_t value) {
    XmlSetAttribute(element, name, std::to_string(value).c_str());
}

void XmlSetAttributeULong(TiXmlElement* element, const char* name, uint32_t value) {
    XmlSetAttribute(element, name, std::to_string(value).c_str());
}

void XmlSetAttributeUInt64(TiXmlElement* element, const char* name, uint64_t value) {
    XmlSetAttribute(element, name, std::to_string(value).c_str());
}

void XmlSetAttributeFloat(TiXmlElement* element, const char* name, float value) {
    XmlSetAttribute(element, name, FloatText(value).c_str());
}

void XmlSetAttributeDateTime(TiXmlElement* element, const char* name, const CDateTime& value, const wchar_t* format) {
    XmlSetAttributeString(element, name, value.Format(format));
}

TiXmlElement* XmlAddElement(TiXmlNode* node, const char* name, const char* text) {
    if (!node || !name) return nullptr;
    TiXmlElement* element = new TiXmlElement(name);
    if (text) element->LinkEndChild(NewText(text));
    node->LinkEndChild(element);
    return element;
}

TiXmlNode* XmlWriteChars(TiXmlNode* node, const char* name, const char* text) {
    if (!node) return nullptr;
    if (name) return XmlAddElement(node, name, text);
    if (text) node->LinkEndChild(NewText(text));
    return node;
}

TiXmlNode* XmlWriteString(TiXmlNode* node, const char* name, const TString<wchar_t>& value) {
    return XmlWriteChars(node, name, value.ToUtf8().GetString());
}

TiXmlNode* XmlWriteUtf8String(TiXmlNode* node, const char* name, const TString<char>& value) {
    return XmlWriteChars(node, name, value.GetString());
}

TiXmlNode* XmlWriteBool(TiXmlNode* node, const char* name, bool value) {
    return XmlWriteChars(node, name, BoolText(value));
}

TiXmlNode* XmlWriteLong(TiXmlNode* node, const char* name, int32_t value) {
    return XmlWriteChars(node, name, std::to_string(value).c_str());
}

TiXmlNode* XmlWriteULong(TiXmlNode* node, const char* name, uint32_t value) {
    return XmlWriteChars(node, name, std::to_string(value).c_str());
}

TiXmlNode* XmlWriteUInt64(TiXmlNode* node, const char* name, uint64_t value) {
    return XmlWriteChars(node, name, std::to_string(value).c_str());
}

TiXmlNode* XmlWriteFloat(TiXmlNode* node, const char* name, float value) {
    return XmlWriteChars(node, name, FloatText(value).c_str());
}

TiXmlNode* XmlWriteDateTime(TiXmlNode* node, const char* name, const CDateTime& value, const wchar_t* format) {
    return XmlWriteString(node, name, value.Format(format));
}

TiXmlNode* XmlWriteStrings(TiXmlNode* node, const char* name, const TStrings<wchar_t>& values) {
    for (uint32_t i = 0; i < values.GetCount(); ++i) XmlWriteString(node, name, values[i]);
    return node;
}

// --- readers ---------------------------------------------------------------

namespace {

thread_local XmlReadWatcher* t_watcher = nullptr;

// The element at the path (see XmlFindElement); a watcher learns each name
// looked for below an element and the element taken, when notify.
TiXmlElement* FindElement(TiXmlNode* node, const char* path, bool notify) {
    if (!node || !path || !*path) return nullptr;
    const char* own = node->ToElement() ? node->Value() : nullptr;
    if (own && strcmp(path, own) == 0) return node->ToElement();

    // Split at the first '/'; a path that begins with '/' stays whole (and
    // so matches no element name). A path of one name (nearly every field)
    // is looked up as it is.
    XmlReadWatcher* watcher = notify ? t_watcher : nullptr;
    const char* slash = strchr(path, '/');
    if (!slash || slash == path) {
        TiXmlElement* found = node->FirstChildElement(path);
        if (watcher && node->ToElement()) {
            watcher->Sought(node->ToElement(), path, false);
            if (found) watcher->Taken(found);
        }
        return found;
    }
    std::string head(path, slash);
    TiXmlElement* current;
    if (own && head == own) {
        current = node->ToElement();  // a leading segment naming the node itself
    } else {
        current = node->FirstChildElement(head.c_str());
        if (watcher && node->ToElement()) {
            watcher->Sought(node->ToElement(), head.c_str(), false);
            if (current) watcher->Taken(current);
        }
    }
    if (slash[1]) return FindElement(current, slash + 1, notify);
    return current;
}

}  // namespace

XmlReadWatcher* XmlWatchReads(XmlReadWatcher* watcher) {
    XmlReadWatcher* before = t_watcher;
    t_watcher = watcher;
    return before;
}

XmlReadWatcher* XmlReadsWatcher() { return t_watcher; }

TiXmlElement* XmlFindElement(TiXmlNode* node, const char* path) { return FindElement(node, path, true); }

Ref<SimplePtrArray<TiXmlNode>> XmlFindElements(TiXmlNode* node, const char* path) {
    Ref<SimplePtrArray<TiXmlNode>> list = new SimplePtrArray<TiXmlNode>();
    if (!node) return list;
    if (path) {
        TiXmlElement* first = XmlFindElement(node, path);
        if (!first) return list;
        const char* name = first->Value();
        for (TiXmlElement* e = first; e; e = e->NextSiblingElement(name)) list->Add(e);
    } else {
        for (TiXmlNode* n = node->FirstChildElement(); n; n = n->NextSibling()) list->Add(n);
    }
    return list;
}

bool XmlElementText(const TiXmlNode* element, const char*& text, std::string& joined) {
    if (!element) return false;
    const TiXmlText* first = nullptr;
    size_t pieces = 0;
    for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
        const TiXmlText* piece = child->ToText();
        if (!piece) continue;
        if (pieces++ == 0) {
            first = piece;
            joined.clear();
        }
        if (pieces == 2) joined = first->Value();
        if (pieces >= 2) joined += piece->Value();
    }
    if (pieces == 0) return false;
    text = pieces == 1 ? first->Value() : joined.c_str();
    return true;
}

std::string XmlElementText(const TiXmlNode* element) {
    const char* text = nullptr;
    std::string joined;
    if (!XmlElementText(element, text, joined)) return std::string();
    return text == joined.c_str() ? joined : std::string(text);
}

namespace {

// The raw UTF-8 text of a field: the text of the element at the path (see
// XmlElementText; joined holds it when it is in pieces), else the start node's
// attribute named by the whole path. False when there is none. A watcher
// learns the field's name (looked for as a child element and as an
// attribute), the element taken and the text read, with the rule of the
// reader that reads it; an element that holds no text is read as empty.
// Without a path (an item of a list, read as the node's own text) it learns
// the text read, with the empty name.
bool ReadFieldText(TiXmlNode* node, const char* path, const char*& text, std::string& joined,
                   const XmlTextRule& rule) {
    if (!node) return false;
    TiXmlElement* start = node->ToElement();
    XmlReadWatcher* watcher = start && (!path || !strchr(path, '/')) ? t_watcher : nullptr;
    TiXmlNode* element = path ? FindElement(node, path, false) : node;
    if (watcher && path) {
        watcher->Sought(start, path, true);
        if (element) watcher->Taken(element->ToElement());
    }
    if (element) {
        bool found = XmlElementText(element, text, joined);
        // The text of the element itself (an item of a list) is told with
        // the empty name.
        if (watcher) watcher->Read(start, path ? path : "", false, found ? text : "", rule);
        return found;
    }
    if (!start || !path) return false;
    const char* attribute = start->Attribute(path);
    if (!attribute) return false;
    text = attribute;
    if (watcher) watcher->Read(start, path, true, text, rule);
    return true;
}

XmlTextRule RuleOf(XmlTextRule::Kind kind, const wchar_t* format = nullptr) {
    XmlTextRule rule;
    rule.kind = kind;
    rule.format = format;
    return rule;
}

// The wide text of a field read by the rule; def when there is none.
TString<wchar_t> ReadString(TiXmlNode* node, const char* path, const TString<wchar_t>& def, const XmlTextRule& rule) {
    const char* text = nullptr;
    std::string joined;
    if (!ReadFieldText(node, path, text, joined, rule)) return def;
    return FromUtf8(text);
}

// A number field: when its text is plain ASCII, a number read from it is the
// number read from its wide form, so it is read in place (fromAscii) without
// making that form. Other text (and text that is no valid UTF-8, which reads
// as none) goes to the wide reader (fromWide). A missing or empty text gives
// def.
template <class T, class FromAscii, class FromWide>
T ReadNumberField(TiXmlNode* node, const char* path, T def, XmlTextRule::Kind kind, FromAscii fromAscii,
                  FromWide fromWide) {
    const char* ascii = nullptr;
    std::string joined;
    if (!ReadFieldText(node, path, ascii, joined, RuleOf(kind))) return def;
    bool plain = true;
    for (const char* p = ascii; *p && plain; ++p) plain = static_cast<unsigned char>(*p) < 0x80;
    if (plain) return *ascii ? fromAscii(ascii) : def;
    // A text that is not UTF-8 is no number: the default.
    TString<wchar_t> text;
    if (!Utf8ToWide(ascii, strlen(ascii), text)) return def;
    return text.IsEmpty() ? def : fromWide(text);
}

}  // namespace

TString<wchar_t> XmlReadString(TiXmlNode* node, const char* path, const TString<wchar_t>& def) {
    return ReadString(node, path, def, RuleOf(XmlTextRule::Text));
}

TString<wchar_t> XmlReadText(TiXmlNode* node, const char* path, const TString<wchar_t>& def, const XmlTextRule& rule) {
    return ReadString(node, path, def, rule);
}

TString<wchar_t> XmlReadChoice(TiXmlNode* node, const char* path, const char* const* names, size_t count) {
    XmlTextRule rule = RuleOf(XmlTextRule::Choice);
    rule.names = names;
    rule.count = count;
    return ReadString(node, path, TString<wchar_t>(), rule);
}

TString<char> XmlReadUtf8String(TiXmlNode* node, const char* path, const TString<char>& def) {
    const char* text = nullptr;
    std::string joined;
    if (!ReadFieldText(node, path, text, joined, RuleOf(XmlTextRule::Text))) return def;
    return TString<char>(text);
}

bool XmlReadBool(TiXmlNode* node, const char* path, bool def) {
    TString<wchar_t> text = ReadString(node, path, TString<wchar_t>(), RuleOf(XmlTextRule::Bool));
    if (text.IsEmpty()) return def;
    if (text.CompareNoCase(L"TRUE") == 0 || text.CompareNoCase(L"YES") == 0 || text.CompareNoCase(L"1") == 0)
        return true;
    if (text.CompareNoCase(L"FALSE") == 0 || text.CompareNoCase(L"NO") == 0 || text.CompareNoCase(L"0") == 0)
        return false;
    return def;
}

int32_t XmlReadLong(TiXmlNode* node, const char* path, int32_t def) {
    return ReadNumberField(
        node, path, def, XmlTextRule::Int32, [](const char* t) { return TString<char>(t).ToLong(); },
        [](const TString<wchar_t>& t) { return t.ToLong(); });
}

uint32_t XmlReadULong(TiXmlNode* node, const char* path, uint32_t def) {
    return ReadNumberField(
        node, path, def, XmlTextRule::UInt32,
        [](const char* t) { return static_cast<uint32_t>(strtoul(t, nullptr, 10)); },
        [](const TString<wchar_t>& t) { return t.ToULong(); });
}

uint64_t XmlReadUInt64(TiXmlNode* node, const char* path, uint64_t def) {
    return ReadNumberField(
        node, path, def, XmlTextRule::UInt64,
        [](const char* t) { return static_cast<uint64_t>(strtoull(t, nullptr, 10)); },
        [](const TString<wchar_t>& t) { return t.ToUInt64(); });
}

float XmlReadFloat(TiXmlNode* node, const char* path, float def) {
    return ReadNumberField(
        node, path, def, XmlTextRule::Float, [](const char* t) { return TString<char>(t).ToFloat(); },
        [](const TString<wchar_t>& t) { return t.ToFloat(); });
}

CDateTime XmlReadDateTime(TiXmlNode* node, const char* path, const CDateTime& def, const wchar_t* format) {
    TString<wchar_t> text = ReadString(node, path, TString<wchar_t>(), RuleOf(XmlTextRule::DateTime, format));
    return text.IsEmpty() ? def : CDateTime(text.GetString(), format);
}

CTime XmlReadTime(TiXmlNode* node, const char* path, const CTime& def, const wchar_t* format) {
    TString<wchar_t> text = ReadString(node, path, TString<wchar_t>(), RuleOf(XmlTextRule::Time, format));
    return text.IsEmpty() ? def : CTime(text.GetString(), format);
}

TStrings<wchar_t> XmlReadStrings(TiXmlNode* node, const char* path, const TStrings<wchar_t>& def) {
    if (!node) return def;
    TiXmlElement* first = path ? XmlFindElement(node, path) : node->ToElement();
    TStrings<wchar_t> list;
    std::string joined;
    for (TiXmlElement* e = first; e; e = e->NextSiblingElement()) {
        const char* text = nullptr;
        if (XmlElementText(e, text, joined)) list.Add(FromUtf8(text));
    }
    return list.GetCount() ? list : def;
}
