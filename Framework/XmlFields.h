// Classes whose XML form is a flat list of fields describe the fields once,
// in the documented order, in a function template that names each with its
// default:
//
//   template <class Fields, class Self> void DriveFields(Fields& f, Self& s) {
//       f.Text("Name", s.Name);
//       f.ULong("Type", s.Type, 0);
//   }
//
// Save hands it an XmlFieldWriter (each field as an attribute, or as a child
// element, in that order); Load hands it an XmlFieldReader (each field read
// by its name, its default when missing). KV_XML_FIELDS defines both.
#pragma once

#include "Framework/Serializable.h"

class XmlFieldWriter {
public:
    enum Form { Attributes, Elements };
    XmlFieldWriter(TiXmlElement* element, Form form) : m_element(element), m_form(form) {}

    void Text(const char* name, const TString<wchar_t>& value, const TString<wchar_t>& = TString<wchar_t>()) {
        if (m_form == Attributes)
            XmlSetAttributeString(m_element, name, value);
        else
            XmlWriteString(m_element, name, value);
    }
    void Bool(const char* name, bool value, bool) {
        if (m_form == Attributes)
            XmlSetAttributeBool(m_element, name, value);
        else
            XmlWriteBool(m_element, name, value);
    }
    void ULong(const char* name, uint32_t value, uint32_t) {
        if (m_form == Attributes)
            XmlSetAttributeULong(m_element, name, value);
        else
            XmlWriteULong(m_element, name, value);
    }
    void UInt64(const char* name, uint64_t value, uint64_t) {
        if (m_form == Attributes)
            XmlSetAttributeUInt64(m_element, name, value);
        else
            XmlWriteUInt64(m_element, name, value);
    }
    void Float(const char* name, float value, float) {
        if (m_form == Attributes)
            XmlSetAttributeFloat(m_element, name, value);
        else
            XmlWriteFloat(m_element, name, value);
    }
    void DateTime(const char* name, const CDateTime& value, const CDateTime&, const wchar_t* format) {
        if (m_form == Attributes)
            XmlSetAttributeDateTime(m_element, name, value, format);
        else
            XmlWriteDateTime(m_element, name, value, format);
    }

private:
    TiXmlElement* m_element;
    Form m_form;
};

class XmlFieldReader {
public:
    explicit XmlFieldReader(TiXmlElement* element) : m_element(element) {}

    void Text(const char* name, TString<wchar_t>& value, const TString<wchar_t>& def = TString<wchar_t>()) {
        value = XmlReadString(m_element, name, def);
    }
    void Bool(const char* name, bool& value, bool def) { value = XmlReadBool(m_element, name, def); }
    void ULong(const char* name, uint32_t& value, uint32_t def) { value = XmlReadULong(m_element, name, def); }
    void UInt64(const char* name, uint64_t& value, uint64_t def) { value = XmlReadUInt64(m_element, name, def); }
    void Float(const char* name, float& value, float def) { value = XmlReadFloat(m_element, name, def); }
    void DateTime(const char* name, CDateTime& value, const CDateTime& def, const wchar_t* format) {
        value = XmlReadDateTime(m_element, name, def, format);
    }

private:
    TiXmlElement* m_element;
};

// Save and Load of Class from its field description: nothing is written to a
// null element, and a null element loads nothing (false).
#define KV_XML_FIELDS(Class, Describe, Form)                         \
    void Class::Save(TiXmlElement* element) {                        \
        if (!element) return;                                        \
        XmlFieldWriter fields(element, XmlFieldWriter::Form);        \
        Describe(fields, *this);                                     \
    }                                                                \
    bool Class::Load(TiXmlElement* element) {                        \
        if (!element) return false;                                  \
        XmlFieldReader fields(element);                              \
        Describe(fields, *this);                                     \
        return true;                                                 \
    }
