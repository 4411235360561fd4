// SerializableObject: an Object that writes itself to an XML element and reads
// itself back, and the field writers and readers whose text forms are those
// of every document of the system:
//   - booleans written "true"/"false", read from TRUE/YES/1 and FALSE/NO/0
//     ignoring case (anything else gives the default);
//   - integers decimal; a text that is not a number parses as 0;
//   - a field is read from a child element of its name, else from an
//     attribute of that name, else its default; an empty element gives the
//     default;
//   - documents print on one line with the declaration <?xml version="1.0"?>.
//
// Parsing and printing are done by TinyXML; white space in element texts is
// kept as written (condensing is switched off for every program).
//
// Thread safety: documents live only for the duration of one static load or
// save; objects are not synchronised.
#pragma once

#include <tinyxml.h>

#include "Framework/Array.h"
#include "Framework/String.h"
#include "Framework/Time.h"

namespace FileSystem {
class File;
}

class SerializableObject : public Object {
    KV_DECLARE_CLASS(SerializableObject, Object)
public:
    SerializableObject() : m_owner(nullptr) {}
    SerializableObject(const SerializableObject& other) : Object(other), m_owner(other.m_owner) {}

    virtual void Save(TiXmlElement* element) = 0;
    virtual bool Load(TiXmlElement* element) = 0;
    // The element name; the class name by default.
    virtual TString<char> GetElementName() const { return TString<char>(GetClassName()); }
    // Whether an element of that name loads into this object: IsKindOf.
    virtual bool CanLoad(const char* name) const { return IsKindOf(name); }
    // Factory of child objects by element name; empty by default.
    virtual Ref<Object> CreateObject(const char* /*name*/, Ref<Object> /*def*/) { return Ref<Object>(); }

    // The object that created this one as a child; not counted.
    SerializableObject* GetOwner() const { return m_owner; }
    void SetOwner(SerializableObject* owner) { m_owner = owner; }

    // Parses the file (8-bit path) and loads its root into object when
    // CanLoad accepts the root's name and Load succeeds; else null.
    static Ref<SerializableObject> LoadFromFile(const char* path, Ref<SerializableObject> object);
    static Ref<SerializableObject> LoadFromFile(const wchar_t* path, Ref<SerializableObject> object);
    // Parses length bytes as UTF-8; as LoadFromFile.
    static Ref<SerializableObject> LoadFromBuffer(const void* data, uint32_t length,
                                                  Ref<SerializableObject> object);
    // The document text (UTF-8), one line, with the declaration unless
    // withoutDeclaration.
    static TString<char> SaveToString(SerializableObject* object, bool withoutDeclaration = false);
    static Ref<Buffer<unsigned char>> ToBytes(const TString<char>& text);
    // Writes the document into the file; the result of FileSystem::File::Write.
    static bool SaveToFileObject(Ref<FileSystem::File> file, SerializableObject* object);
    // path is UTF-8.
    static bool SaveToFile(const char* path, SerializableObject* object);

    // A new object of the same class loaded from this object's XML text
    // (created through create); empty when it does not load back.
    template <class T>
    static Ref<T> CloneByXml(T* source, Ref<T> fresh) {
        TString<char> text = SaveToString(source, true);
        if (!LoadFromBuffer(text.GetString(), text.GetLength(), fresh)) return Ref<T>();
        return fresh;
    }

private:
    SerializableObject* m_owner;
};

// Writes the object's document into the file at the wide path; false when the
// file cannot be written.
bool XmlSaveToPathW(SerializableObject* object, const wchar_t* path);

// Switches TinyXML's white-space condensing off (done at start-up by every
// program that links the framework; safe to call again).
void XmlKeepWhiteSpace();

// --- field writers ---------------------------------------------------------
void XmlSetAttribute(TiXmlElement* element, const char* name, const char* text);
void XmlSetAttributeString(TiXmlElement* element, const char* name, const TString<wchar_t>& value);
void XmlSetAttributeBool(TiXmlElement* element, const char* name, bool value);
void XmlSetAttributeLong(TiXmlElement* element, const char* name, int32_t value);
void XmlSetAttributeULong(TiXmlElement* element, const char* name, uint32_t value);
void XmlSetAttributeUInt64(TiXmlElement* element, const char* name, uint64_t value);
void XmlSetAttributeFloat(TiXmlElement* element, const char* name, float value);
void XmlSetAttributeDateTime(TiXmlElement* element, const char* name, const CDateTime& value, const wchar_t* format);

// Appends a child element (with a text node when text is given).
TiXmlElement* XmlAddElement(TiXmlNode* node, const char* name, const char* text = nullptr);
// With a name: XmlAddElement; without: the text becomes a text node of node.
TiXmlNode* XmlWriteChars(TiXmlNode* node, const char* name, const char* text);
TiXmlNode* XmlWriteString(TiXmlNode* node, const char* name, const TString<wchar_t>& value);
TiXmlNode* XmlWriteUtf8String(TiXmlNode* node, const char* name, const TString<char>& value);
TiXmlNode* XmlWriteBool(TiXmlNode* node, const char* name, bool value);
TiXmlNode* XmlWriteLong(TiXmlNode* node, const char* name, int32_t value);
TiXmlNode* XmlWriteULong(TiXmlNode* node, const char* name, uint32_t value);
TiXmlNode* XmlWriteUInt64(TiXmlNode* node, const char* name, uint64_t value);
TiXmlNode* XmlWriteFloat(TiXmlNode* node, const char* name, float value);
TiXmlNode* XmlWriteDateTime(TiXmlNode* node, const char* name, const CDateTime& value, const wchar_t* format);
TiXmlNode* XmlWriteStrings(TiXmlNode* node, const char* name, const TStrings<wchar_t>& values);

// --- field readers ---------------------------------------------------------
// path: '/'-separated element names, or null (the node itself). A leading
// segment naming the node itself is skipped; a path that begins with '/'
// finds nothing.
TiXmlElement* XmlFindElement(TiXmlNode* node, const char* path);
// An element's text as XML reads it, the one reader of an element's text
// that every reader of a document uses (the definitions' fields and list
// items, the XML-RPC values of the server and of its clients): its pieces
// of text and its CDATA sections joined, in order; comments and processing
// instructions are no text, and the text of an element inside it is its
// own. The one piece of nearly every element is taken in place (text points
// into the document); pieces are joined into joined. False when the element
// holds no text (text is then left as it was).
bool XmlElementText(const TiXmlNode* element, const char*& text, std::string& joined);
// The same text as a copy; empty when the element (or null) holds none.
std::string XmlElementText(const TiXmlNode* element);
// With a path: the element found there and its later siblings of the same
// name, in document order. Without a path: the node's first child element
// and every node after it (comments and texts included). The nodes belong to
// the document.
Ref<SimplePtrArray<TiXmlNode>> XmlFindElements(TiXmlNode* node, const char* path);
TString<wchar_t> XmlReadString(TiXmlNode* node, const char* path, const TString<wchar_t>& def);
TString<char> XmlReadUtf8String(TiXmlNode* node, const char* path, const TString<char>& def);
bool XmlReadBool(TiXmlNode* node, const char* path, bool def);
int32_t XmlReadLong(TiXmlNode* node, const char* path, int32_t def);
uint32_t XmlReadULong(TiXmlNode* node, const char* path, uint32_t def);
uint64_t XmlReadUInt64(TiXmlNode* node, const char* path, uint64_t def);
float XmlReadFloat(TiXmlNode* node, const char* path, float def);
CDateTime XmlReadDateTime(TiXmlNode* node, const char* path, const CDateTime& def, const wchar_t* format);
CTime XmlReadTime(TiXmlNode* node, const char* path, const CTime& def, const wchar_t* format);
TStrings<wchar_t> XmlReadStrings(TiXmlNode* node, const char* path, const TStrings<wchar_t>& def);
